"""The relation's and IOCRs' answer blocks, as a controller's tools read them.

scapy builds a Connect request with an ARBlockReq and IOCRBlockReqs; the
stack (tests/e2e/pn_ar_blocks.cpp, the sample application's device model)
takes those blocks and builds the ARBlockRes and one IOCRBlockRes per
IOCRBlockReq. They go into a Connect answer beside the request in a capture
file, which tshark dissects without a malformed packet or an expert warning.
"""
import os
import re
import uuid

import pytest
from scapy.all import Raw, raw, wrpcap
from scapy.contrib.pnio_rpc import (ARBlockReq, ARBlockRes, IOCRAPI, IOCRAPIObject, IOCRBlockReq, IOCRBlockRes,
                                    PNIOServiceReqPDU, PNIOServiceResPDU)

from blockutil import AR_UUID, OBJECT_UUID, rpc, stack_blocks, udp
from conftest import DEVICE_BIN
from dcputil import tshark_problems

BLOCKS_BIN = os.environ.get(
    "OXEL_AR_BLOCKS_BIN", os.path.join(os.path.dirname(DEVICE_BIN), "tests", "pn_ar_blocks"))

CTRL_MAC = "00:0e:cf:01:02:03"
DEVICE_MAC = "02:00:5e:10:20:30"   # the fake adapter's


def objects(entries):
    return [IOCRAPIObject(SlotNumber=s, SubslotNumber=u, FrameOffset=o) for s, u, o in entries]


def iocr(kind, ref, rt_class, frame_id, data, iocs):
    """An IOCRBlockReq of the sample: 32 x 31.25 us, watchdog 3 cycles, one API."""
    return IOCRBlockReq(IOCRType=kind, IOCRReference=ref, LT=0x8892, IOCRProperties_RTClass=rt_class,
                        DataLength=69, FrameID=frame_id, SendClockFactor=32, ReductionRatio=32, Phase=1,
                        FrameSendOffset=0xFFFFFFFF, WatchdogFactor=3, DataHoldFactor=3,
                        IOCRTagHeader_IOUserPriority=6, IOCRMulticastMACAdd="01:0e:cf:00:00:00",
                        APIs=[IOCRAPI(API=0, IODataObjects=objects(data), IOCSs=objects(iocs))])


def sample_iocrs(rt_class, input_frame_id):
    """The sample's input CR and output CR (whose FrameID the device picks)."""
    return [
        iocr(1, 1, rt_class, input_frame_id, [(0, 1, 0), (0, 0x8000, 1), (0, 0x8001, 2), (1, 1, 3)], [(2, 1, 68)]),
        iocr(2, 2, rt_class, 0xFFFF, [(2, 1, 0)], [(0, 1, 65), (0, 0x8000, 66), (0, 0x8001, 67), (1, 1, 68)]),
    ]


def ar_block(ar_type=1, properties=1):
    return ARBlockReq(ARType=ar_type, ARUUID=AR_UUID, SessionKey=1, CMInitiatorMacAdd=CTRL_MAC,
                      CMInitiatorObjectUUID=OBJECT_UUID, ARProperties_State=properties & 7,
                      ARProperties_DeviceAccess=(properties >> 8) & 1,
                      CMInitiatorActivityTimeoutFactor=100, CMInitiatorUDPRTPort=0x8892,
                      CMInitiatorStationName=b"plc")


def device_answer(tmp_path, req_blocks):
    """What the stack answers to the blocks: (status, answer blocks)."""
    lines = stack_blocks(BLOCKS_BIN, tmp_path, req_blocks, check=False)
    return lines["status"], lines["blocks"]


def capture(path, req_blocks, res_blocks):
    act = str(uuid.uuid4())
    wrpcap(str(path), [
        udp("10.0.0.1", "10.0.0.2", rpc("request", 0, act, 0, PNIOServiceReqPDU(args_max=4000,
                                                                                blocks=[Raw(req_blocks)]))),
        udp("10.0.0.2", "10.0.0.1", rpc("response", 0, act, 0, PNIOServiceResPDU(blocks=[Raw(res_blocks)]))),
    ])


@pytest.mark.parametrize("name, ar, rt_class, input_frame_id, output_frame_id", [
    ("IOCARSingle, RT class 1", ar_block(), 1, 0xC001, 0xC010),
    ("IOCARSingle, RT class 2", ar_block(), 2, 0x8001, 0x8010),
    ("supervisor with device access", ar_block(ar_type=6, properties=0x101), 1, 0xC002, 0xC010),
])
def test_controller_reads_the_blocks(tmp_path, name, ar, rt_class, input_frame_id, output_frame_id):
    crs = sample_iocrs(rt_class, input_frame_id)
    req_blocks = raw(ar) + b"".join(raw(c) for c in crs)
    status, blocks = device_answer(tmp_path, req_blocks)
    assert status == bytes(4), name
    # Exactly what a controller expects, field by field.
    want = raw(ARBlockRes(ARType=ar.ARType, ARUUID=AR_UUID, SessionKey=1, CMResponderMacAdd=DEVICE_MAC,
                          CMResponderUDPRTPort=0x8892))
    want += raw(IOCRBlockRes(IOCRType=1, IOCRReference=1, FrameID=input_frame_id))
    want += raw(IOCRBlockRes(IOCRType=2, IOCRReference=2, FrameID=output_frame_id))
    assert blocks == want, name

    pcap = tmp_path / "connect.pcap"
    capture(pcap, req_blocks, blocks)
    problems, verbose = tshark_problems(str(pcap))
    assert problems == [], verbose
    assert "ARBlockRes" in verbose
    assert re.search(r"CMResponderMacAdd: .*02:00:5e:10:20:30", verbose, re.I), verbose
    crs_seen = re.findall(r"IOCRBlockRes: (\w+) CR, Ref:0x([0-9a-f]+), FrameID:0x([0-9a-f]+)", verbose)
    assert [(k, int(r, 16), int(f, 16)) for k, r, f in crs_seen] == \
        [("Input", 1, input_frame_id), ("Output", 2, output_frame_id)], verbose
    # tshark pairs the answer with its request: the relation's CRs as the controller sees them.
    assert f"InCR:0x{input_frame_id:04x} OutCR=0x{output_frame_id:04x}" in verbose, verbose


def test_refused_block_has_no_answer_blocks(tmp_path):
    crs = sample_iocrs(1, 0xC001)
    crs[0].DataLength = 39
    status, blocks = device_answer(tmp_path, raw(ar_block()) + b"".join(raw(c) for c in crs))
    assert status == bytes([0xDB, 0x81, 0x02, 0x08])
    assert blocks == b""
