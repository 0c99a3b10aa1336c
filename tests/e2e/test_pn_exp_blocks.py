"""The expected configuration's answer blocks, as a controller's tools read them.

scapy builds a Connect request with an ExpectedSubmoduleBlockReq; the stack
(tests/e2e/pn_exp_blocks.cpp, the sample application's device model) takes
that block and builds the ModuleDiffBlock and the ExpectedIdentificationData
of the relation. They go into a Connect answer and a Read answer beside their
requests in a capture file, which tshark dissects without a malformed packet
or an expert warning.
"""
import os
import re
import uuid

import pytest
from scapy.all import Raw, raw, wrpcap
from scapy.contrib.pnio_rpc import (ARBlockReq, ARBlockRes, ExpectedSubmodule, ExpectedSubmoduleAPI,
                                    ExpectedSubmoduleBlockReq, ExpectedSubmoduleDataDescription, IODReadReq,
                                    IODReadRes, PNIOServiceReqPDU, PNIOServiceResPDU)

from blockutil import AR_UUID, OBJECT_UUID, rpc, stack_blocks, udp
from conftest import DEVICE_BIN
from dcputil import tshark_problems

BLOCKS_BIN = os.environ.get(
    "OXEL_EXP_BLOCKS_BIN", os.path.join(os.path.dirname(DEVICE_BIN), "tests", "pn_exp_blocks"))


def submodule(subslot, ident, kind, descs):
    return ExpectedSubmodule(
        SubslotNumber=subslot, SubmoduleIdentNumber=ident, SubmoduleProperties_Type=kind,
        DataDescription=[ExpectedSubmoduleDataDescription(DataDescription=d, SubmoduleDataLength=n,
                                                          LengthIOCS=1, LengthIOPS=1) for d, n in descs])


def expected(slot1_module=0x30, slot1_kind=1, slot2_submodule=1):
    """The sample's configuration as a controller expects it, slot 1 and 2 as given."""
    slot1_descs = [(1, 64)] if slot1_kind == 1 else [(1, 64), (2, 64)]
    return ExpectedSubmoduleBlockReq(APIs=[
        ExpectedSubmoduleAPI(API=0, SlotNumber=0, ModuleIdentNumber=1, Submodules=[
            submodule(1, 1, 0, [(1, 0)]), submodule(0x8000, 0x8000, 0, [(1, 0)]),
            submodule(0x8001, 0x8001, 0, [(1, 0)])]),
        ExpectedSubmoduleAPI(API=0, SlotNumber=1, ModuleIdentNumber=slot1_module,
                             Submodules=[submodule(1, 1, slot1_kind, slot1_descs)]),
        ExpectedSubmoduleAPI(API=0, SlotNumber=2, ModuleIdentNumber=0x31,
                             Submodules=[submodule(1, slot2_submodule, 2, [(2, 64)])]),
    ])


def device_blocks(tmp_path, exp_block, substitutes=()):
    """What the stack answers to the block: {name: bytes}. substitutes: the
    (slot, subslot) pairs whose submodules the application marks substitutes."""
    return stack_blocks(BLOCKS_BIN, tmp_path, exp_block, args=[f"{s}:{u}" for s, u in substitutes])


def capture(path, exp_block, blocks):
    """Connect request and answer, then a Read of record 0xE000 and its answer."""
    act = str(uuid.uuid4())
    ar_req = ARBlockReq(ARType=1, ARUUID=AR_UUID, SessionKey=1, CMInitiatorMacAdd="00:0e:cf:01:02:03",
                        CMInitiatorObjectUUID=OBJECT_UUID, ARProperties_State=1,
                        CMInitiatorActivityTimeoutFactor=100, CMInitiatorUDPRTPort=0x8892,
                        CMInitiatorStationName=b"plc")
    ar_res = ARBlockRes(ARType=1, ARUUID=AR_UUID, SessionKey=1, CMResponderMacAdd="02:00:00:00:00:01",
                        CMResponderUDPRTPort=0x8892)
    ident = blocks["ExpectedIdentificationData"]
    frames = [
        udp("10.0.0.1", "10.0.0.2",
            rpc("request", 0, act, 0, PNIOServiceReqPDU(args_max=4000, blocks=[Raw(raw(ar_req) + exp_block)]))),
        udp("10.0.0.2", "10.0.0.1",
            rpc("response", 0, act, 0,
                PNIOServiceResPDU(blocks=[Raw(raw(ar_res) + blocks["ModuleDiffBlock"])]))),
        udp("10.0.0.1", "10.0.0.2",
            rpc("request", 2, act, 1, PNIOServiceReqPDU(args_max=4000, blocks=[
                IODReadReq(seqNum=1, ARUUID=AR_UUID, index=0xE000, recordDataLength=4000)]))),
        udp("10.0.0.2", "10.0.0.1",
            rpc("response", 2, act, 1, PNIOServiceResPDU(blocks=[
                IODReadRes(seqNum=1, ARUUID=AR_UUID, index=0xE000, recordDataLength=len(ident)), Raw(ident)]))),
    ]
    wrpcap(str(path), frames)


@pytest.mark.parametrize("name, exp, substitutes, modules, texts", [
    ("matching", expected(), [], [], []),
    ("io module in the input slot", expected(slot1_module=0x32, slot1_kind=3), [],
     [("0x1", "0x30", "wrong module", ["0x9000"])],
     ["IdentInfo: Wrong (WR) (0x2)"]),
    ("io module in the input slot, marked a substitute", expected(slot1_module=0x32, slot1_kind=3), [(1, 1)],
     [("0x1", "0x30", "substitute", ["0x8800"])],
     ["IdentInfo: Substitute (SU) (0x1)"]),
    ("and a wrong output submodule", expected(slot1_module=0x32, slot1_kind=3, slot2_submodule=2), [],
     [("0x1", "0x30", "wrong module", ["0x9000"]), ("0x2", "0x31", "proper module", ["0x9000"])],
     []),
])
def test_controller_reads_the_blocks(tmp_path, name, exp, substitutes, modules, texts):
    exp_block = raw(exp)
    blocks = device_blocks(tmp_path, exp_block, substitutes)
    assert blocks["status"] == bytes(4), name
    pcap = tmp_path / "exp.pcap"
    capture(pcap, exp_block, blocks)

    problems, verbose = tshark_problems(str(pcap))
    assert problems == [], verbose
    assert "ExpectedSubmoduleBlockReq: APIs:3" in verbose
    seen = re.findall(r"Module: Slot (\S+), Ident: (\S+) State: (.+?) Submodules: \d+", verbose)
    assert [m[:3] for m in modules] == seen
    states = re.findall(r"Submodule: Subslot \S+, IdentNumber: \S+, State: (\S+)", verbose)
    assert [s for m in modules for s in m[3]] == states
    assert ("ModuleDiffBlock:" in verbose) == bool(modules)
    for text in texts:
        assert text in verbose
    # The relation's expected idents, as expected.
    assert "ExpectedIdentificationData: APIs:1, Slots:3" in verbose
    assert f"Slot: SlotNr:1 Ident:0x{exp.APIs[1].ModuleIdentNumber:x} Subslots:1" in verbose
