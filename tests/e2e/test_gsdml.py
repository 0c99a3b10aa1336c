"""The sample device's description file for engineering tools, read as a tool
reads it (xml.etree) and held against the device: its identity over DCP and
the endpoint mapper, its slots, subslots and ident numbers in the
RealIdentificationData record, its order number and releases in I&M0, all
read from the running sample in the namespace pair, and a Connect that
expects exactly what it declares; xmllint checks that the file is well
formed."""
import datetime
import json
import glob
import os
import re
import shutil
import struct
import subprocess
import uuid
import xml.etree.ElementTree as ET

from conftest import SAMPLE_BIN
import dcputil as d
import pnio_ctl as ctl
import rpcutil as r
from netutil import DEV_IP
from test_records import answer, read_implicit

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
SAMPLE_DIR = os.path.join(ROOT, "appl", "oxel_pnio", "01_simple_io")
NS = {"g": "http://www.profibus.com/GSDML/2003/11/DeviceProfile"}
NAME_RE = re.compile(r"^GSDML-V2\.4-([A-Za-z0-9]+)-([A-Za-z0-9]+)-(\d{8})\.xml$")


def the_file():
    files = glob.glob(os.path.join(SAMPLE_DIR, "GSDML-*.xml"))
    assert len(files) == 1, files
    return files[0]


def num(text):
    return int(text, 0)


def slots_of(text):
    """A slot list as the file writes it: "1", "0..2", "1 3..4"."""
    out = set()
    for part in text.split():
        lo, _, hi = part.partition("..")
        out.update(range(int(lo), int(hi or lo) + 1))
    return out


def io_lengths(sub):
    """(input bytes, output bytes) of a submodule's IOData."""
    sizes = []
    for direction in ("Input", "Output"):
        items = sub.findall(f"g:IOData/g:{direction}/g:DataItem", NS)
        assert all(i.get("DataType") == "OctetString" for i in items), direction
        sizes.append(sum(int(i.get("Length")) for i in items))
    return tuple(sizes)


def model():
    """What the file declares: identity, the access point, and every
    (slot, subslot) with its module and submodule ident and IO data sizes."""
    root = ET.parse(the_file()).getroot()
    body = root.find("g:ProfileBody", NS)
    ident = body.find("g:DeviceIdentity", NS)
    daps = body.findall("g:ApplicationProcess/g:DeviceAccessPointList/g:DeviceAccessPointItem", NS)
    assert len(daps) == 1
    dap = daps[0]
    info = dap.find("g:ModuleInfo", NS)
    modules = {m.get("ID"): m for m in body.findall("g:ApplicationProcess/g:ModuleList/g:ModuleItem", NS)}
    dap_mod = num(dap.get("ModuleIdentNumber"))
    (dap_slot,) = slots_of(dap.get("FixedInSlots"))
    subslots = {}
    for sub in dap.findall("g:VirtualSubmoduleList/g:VirtualSubmoduleItem", NS):
        subslots[(dap_slot, int(sub.get("FixedInSubslots")))] = (dap_mod, num(sub.get("SubmoduleIdentNumber")),
                                                                 io_lengths(sub))
    for sub in dap.find("g:SystemDefinedSubmoduleList", NS):
        subslots[(dap_slot, int(sub.get("SubslotNumber")))] = (dap_mod, num(sub.get("SubmoduleIdentNumber")),
                                                               (0, 0))
    for ref in dap.findall("g:UseableModules/g:ModuleItemRef", NS):
        mod = modules[ref.get("ModuleItemTarget")]
        # The sample plugs each module at start-up: only fixed modules are real.
        assert ref.get("FixedInSlots") == ref.get("AllowedInSlots"), ref.attrib
        for slot in slots_of(ref.get("FixedInSlots")):
            for sub in mod.findall("g:VirtualSubmoduleList/g:VirtualSubmoduleItem", NS):
                subslots[(slot, int(sub.get("FixedInSubslots")))] = (
                    num(mod.get("ModuleIdentNumber")), num(sub.get("SubmoduleIdentNumber")), io_lengths(sub))
    dap_sub = dap.find("g:VirtualSubmoduleList/g:VirtualSubmoduleItem", NS)
    return {
        "root": root,
        "vendor_id": num(ident.get("VendorID")),
        "device_id": num(ident.get("DeviceID")),
        "vendor": ident.find("g:VendorName", NS).get("Value"),
        "dap": dap,
        "dap_slot": dap_slot,
        "physical": slots_of(dap.get("PhysicalSlots")),
        "station": dap.get("DNS_CompatibleName"),
        "instance": int(dap.get("ObjectUUID_LocalIndex")),
        "order": info.find("g:OrderNumber", NS).get("Value"),
        "hw": info.find("g:HardwareRelease", NS).get("Value"),
        "sw": info.find("g:SoftwareRelease", NS).get("Value"),
        "im_writable": {int(x) for x in dap_sub.get("Writeable_IM_Records", "").split()},
        "subslots": subslots,
    }


def test_file_is_well_formed_named_and_self_consistent():
    path = the_file()
    assert shutil.which("xmllint"), "xmllint (libxml2-utils) is not installed"
    res = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
    assert res.returncode == 0, res.stderr
    # GSDML-<schema>-<vendor>-<device>-<date>.xml, with a real date.
    m = NAME_RE.match(os.path.basename(path))
    assert m, os.path.basename(path)
    datetime.datetime.strptime(m.group(3), "%Y%m%d")

    mdl = model()
    assert mdl["vendor"].split()[0] == m.group(1)
    root = mdl["root"]
    assert root.tag == "{%s}ISO15745Profile" % NS["g"]
    assert root.find("g:ProfileHeader/g:ISO15745Reference/g:ProfileTechnology", NS).text == "GSDML"
    assert mdl["dap"].get("RequiredSchemaVersion") == "V2.4"
    # Every ID once; every text and module reference resolves; no graphic
    # is shipped, so none is referenced.
    ids = [e.get("ID") for e in root.iter() if e.get("ID") is not None]
    assert len(ids) == len(set(ids)), ids
    texts = {t.get("TextId") for t in root.findall(".//g:ExternalTextList/g:PrimaryLanguage/g:Text", NS)}
    used = {e.get("TextId") for e in root.iter() if e.get("TextId") is not None and not e.tag.endswith("}Text")}
    assert used <= texts, used - texts
    assert texts <= used, texts - used
    for ref in root.iter("{%s}ModuleItemRef" % NS["g"]):
        assert ref.get("ModuleItemTarget") in ids, ref.attrib
    assert root.find(".//g:GraphicsList", NS) is None and root.find(".//g:GraphicItemRef", NS) is None
    # Every declared slot is one the access point has.
    assert {slot for slot, _ in mdl["subslots"]} <= mdl["physical"]
    assert mdl["dap_slot"] in mdl["physical"]


def source_model():
    """Module ident -> (input bytes, output bytes) as the sample declares its
    submodules in its source. Nothing on the wire gives the sizes before a
    relation is set up, so the source is what the file is held against."""
    src = open(os.path.join(SAMPLE_DIR, "appl_simple_io.cpp")).read()
    hdr = open(os.path.join(SAMPLE_DIR, "appl_simple_io.h")).read()
    consts = {n: int(v, 0) for n, v in re.findall(r"constexpr uint\d+_t (APPL_\w+) = (0x[0-9A-Fa-f]+|\d+)u?;",
                                                     src + hdr)}
    rows = re.findall(r"\{(APPL_MOD_\w+), OXEL_PNIO_MOD_TYPE_(\w+), (\w+), (\w+)\}", src)
    assert rows, "no submodule table in the sample's source"

    def value(tok):
        return consts[tok] if tok in consts else int(tok, 0)

    return {consts[m]: (value(i), value(o)) for m, _, i, o in rows}


def test_io_data_sizes_are_the_samples():
    declared = {mod: sizes for (slot, _), (mod, _, sizes) in model()["subslots"].items() if slot != 0}
    plugged = source_model()
    assert declared, "no IO module declared"
    for mod, sizes in declared.items():
        assert plugged.get(mod) == sizes, (hex(mod), sizes, plugged)


def real_ident(record):
    """(slot, subslot) -> (module ident, submodule ident) of a
    RealIdentificationData block (version 1.1) of API 0."""
    btype, blen, high, low = struct.unpack(">HHBB", record[:6])
    assert (btype, high, low) == (0x0013, 1, 1) and blen + 4 == len(record)
    ofs = 6
    (apis,) = struct.unpack(">H", record[ofs:ofs + 2])
    ofs += 2
    out = {}
    for _ in range(apis):
        api, nslots = struct.unpack(">IH", record[ofs:ofs + 6])
        ofs += 6
        assert api == 0
        for _ in range(nslots):
            slot, mod, nsub = struct.unpack(">HIH", record[ofs:ofs + 8])
            ofs += 8
            for _ in range(nsub):
                subslot, sub = struct.unpack(">HI", record[ofs:ofs + 6])
                ofs += 6
                out[(slot, subslot)] = (mod, sub)
    assert ofs == len(record)
    return out


def sw_release(prefix, enh, bugfix, intchg):
    return f"{chr(prefix)}{enh}.{bugfix}.{intchg}"


def test_declared_ids_are_what_the_device_reports(device_factory, netns, tmp_path):
    mdl = model()
    dev = device_factory(binary=SAMPLE_BIN)
    dev.wait_for("PROFINET ready")
    dev.wait_for("opened RPC UDP port: 49152")

    # DCP: identity, vendor text and role; the proposed station name is one
    # the device takes, and then finds itself by.
    pcap = str(tmp_path / "identify.pcap")
    got = d.exchange(netns, d.DCP_MC, [d.identify()], pcap, answers=1)
    assert len(got) == 1, dev.output()
    blocks = dict(got[0]["blocks"])
    assert struct.unpack(">HH", blocks[(2, 3)][2:6]) == (mdl["vendor_id"], mdl["device_id"])
    assert blocks[(2, 1)][2:].decode() == mdl["vendor"]
    assert blocks[(2, 4)][2] == 0x01  # an IO device
    r.address_by_dcp(netns, tmp_path, dev)
    mac = re.search(r"link/ether ([0-9a-f:]{17})", netns.run_dev("ip", "link", "show", "eth1").stdout).group(1)
    name = mdl["station"].encode()
    pcap = str(tmp_path / "name.pcap")
    got = d.exchange(netns, mac, [d.dcp_set(d.set_block(2, 2, 0, name)),
                                  d.identify(d.block(2, 2, name), xid=0x1003)], pcap, answers=2)
    assert [(a["service"], a["xid"]) for a in got] == [(4, 0x3001), (5, 0x1003)], (got, dev.output())
    assert got[0]["blocks"] == [((5, 4), b"\x02\x02\x00")]
    problems, verbose = d.tshark_problems(pcap)
    assert problems == [], verbose

    # The endpoint mapper: the object UUID carries the instance, device and
    # vendor ids, and the annotation the order number.
    pcap = str(tmp_path / "epm.pcap")
    first = r.exchange(netns, DEV_IP, [{"send": r.lookup(act_id=r.act(1), seqnum=0)}], pcap)
    assert len(first) == 1, dev.output()
    handle = first[0]["body"][4:20]
    pnio = r.exchange(netns, DEV_IP, [{"send": r.lookup(handle, act_id=r.act(1), seqnum=1)}], pcap)
    assert len(pnio) == 1 and len(pnio[0]["body"]) == 216, pnio
    obj = uuid.UUID(f"dea00000-6c97-11d1-8271-{mdl['instance']:04x}{mdl['device_id']:04x}{mdl['vendor_id']:04x}")
    assert pnio[0]["body"][36:52] == obj.bytes_le
    annotation = pnio[0]["body"][64:128].rstrip(b"\x00").decode()
    assert mdl["order"] in annotation.split(), annotation

    # Records: the subslots with their idents, and I&M0.
    steps = [{"send": read_implicit(1, 0xF000)}, {"send": read_implicit(2, 0xAFF0)}]
    pcap = str(tmp_path / "records.pcap")
    got = r.exchange(netns, DEV_IP, steps, pcap)
    by = [r.of_step(got, i) for i in range(len(steps))]
    assert all(len(b) == 1 for b in by), (by, dev.output())
    status, data = answer(by[0][0])
    assert status == 0
    reported = real_ident(data[64:])
    declared = {k: (mod, sub) for k, (mod, sub, _) in mdl["subslots"].items()}
    assert reported == declared

    status, data = answer(by[1][0])
    assert status == 0
    im0 = data[64:]
    assert struct.unpack(">HHBB", im0[:6])[0] == 0x0020
    vendor, order, _serial, hw, prefix, enh, bugfix, intchg, _cnt, _pid, _ptype, _ver, supported = struct.unpack(
        ">H20s16sHBBBBHHHHH", im0[6:])
    assert vendor == mdl["vendor_id"]
    assert order.decode().rstrip(" ") == mdl["order"]
    assert hw == int(mdl["hw"])
    assert sw_release(prefix, enh, bugfix, intchg) == mdl["sw"]
    # IM_Supported: bit n for I&Mn beyond I&M0.
    assert {n for n in range(1, 16) if supported & (1 << n)} == mdl["im_writable"]
    problems, verbose = r.tshark_problems(pcap, DEV_IP)
    assert problems == [], verbose
    assert "target halted" not in dev.output()


# Runs in the controller namespace with the scripted controller's Controller:
# the Connect of the given blocks; while the relation stands, output frames
# every 5 ms (zero data, every status byte good); the end of
# parameterisation, the device's ApplicationReady answered, a short
# exchange, and the release. Prints what the device answered.
_CONNECT_TOOL = r'''
import json, struct, sys, threading, time
sys.path.insert(0, sys.argv[1])
import pnio_ctl as ctl
import rpcutil
sc = json.loads(sys.argv[2])
c = ctl.Controller(sc["iface"], sc["dev_ip"], sc["dev_mac"], sc["pcap"])
out = {}
stop = threading.Event()

def outputs(fid):
    counter = 0
    data = bytes.fromhex(sc["out_cdsu"])
    while not stop.is_set():
        counter = (counter + 32) & 0xFFFF
        c.raw.send(c.dev_mac + c.mac + struct.pack(">HH", 0x8892, fid) + data + struct.pack(">HBB", counter, 0x35, 0))
        time.sleep(0.005)

sender = None
try:
    status, data = c.call(ctl.CONNECT, bytes.fromhex(sc["blocks"]))
    blocks = ctl.blocks_of(data)
    out["connect"] = {"status": status, "blocks": [[t, b.hex()] for t, b in blocks]}
    if status == 0:
        fid = [struct.unpack(">H", b[10:12])[0] for t, b in blocks
               if t == 0x8102 and struct.unpack(">H", b[6:8])[0] == 2][0]
        sender = threading.Thread(target=outputs, args=(fid,), daemon=True)
        sender.start()
        out["prm_end"] = c.prm_end()[0]
        got = c.wait_call()
        if got is not None:
            _t, raw, addr = got
            out["appready"] = rpcutil.parse(raw)["body"][20:].hex()
            t_answer = time.monotonic()
            c.answer_call(raw, addr)
            # A few input frames of the data exchange.
            end = t_answer + 10
            while sum(f == sc["in_fid"] for _t, f, _d in c.rec.pn_frames(t_answer)) < 3 and time.monotonic() < end:
                time.sleep(0.05)
        out["inputs"] = [d.hex() for _t, f, d in c.rec.pn_frames() if f == sc["in_fid"]][-3:]
        out["release"] = c.release()[0]
finally:
    stop.set()
    if sender is not None:
        sender.join()
    c.close()
    print(json.dumps(out), flush=True)
'''

RT_CLASS_1_INPUT_FRAME_ID = 0xC000


def expected_config(mdl):
    """The IOCRBlockReqs and the ExpectedSubmoduleBlockReq of a controller
    that expects exactly what the file declares, and the input and output
    C_SDU lengths they lead to."""
    slots = {}
    for (slot, subslot), (mod, sub, sizes) in sorted(mdl["subslots"].items()):
        slots.setdefault((slot, mod), []).append((subslot, sub, sizes))
    exp = b""
    in_objs, out_objs, in_ofs, out_ofs = [], [], 0, 0
    consumers_in, consumers_out = [], []
    for (slot, mod), subs in slots.items():
        exp += struct.pack(">IHIHH", 0, slot, mod, 0, len(subs))
        for subslot, sub, (n_in, n_out) in subs:
            kind = (1 if n_in else 0) | (2 if n_out else 0)
            exp += struct.pack(">HIH", subslot, sub, kind)
            # A submodule without IO data has one input description of length 0.
            if kind in (0, 1, 3):
                exp += struct.pack(">HHBB", 1, n_in, 1, 1)
            if kind in (2, 3):
                exp += struct.pack(">HHBB", 2, n_out, 1, 1)
            if kind != 2:  # data (or IOPS only) to the controller, its IOCS back
                in_objs.append((slot, subslot, in_ofs))
                in_ofs += n_in + 1
                consumers_out.append((slot, subslot))
            if kind & 2:
                out_objs.append((slot, subslot, out_ofs))
                out_ofs += n_out + 1
                consumers_in.append((slot, subslot))
    in_iocs = []
    for slot, subslot in consumers_in:
        in_iocs.append((slot, subslot, in_ofs))
        in_ofs += 1
    out_iocs = []
    for slot, subslot in consumers_out:
        out_iocs.append((slot, subslot, out_ofs))
        out_ofs += 1
    in_len, out_len = max(in_ofs, 40), max(out_ofs, 40)
    dap, iface = mdl["dap"], mdl["dap"].find("g:SystemDefinedSubmoduleList/g:InterfaceSubmoduleItem", NS)
    timing = iface.find("g:ApplicationRelations/g:TimingProperties", NS)
    scf = int(timing.get("SendClock"))
    rr = int(dap.get("MinDeviceInterval")) // scf
    assert rr in [int(x) for x in timing.get("ReductionRatio").split()]
    # A watchdog of 320 ms: the sender below runs every 5 ms, on a machine
    # that stalls for up to 30 ms at times.
    dhf = max(10, 320 // rr)

    def iocr(cr_type, ref, fid, length, objs, iocs):
        body = struct.pack(">HHHIHHHHHHIHHH", cr_type, ref, 0x8892, 1, length, fid, scf, rr, 1, 0, 0xFFFFFFFF,
                           dhf, dhf, 0xC000) + bytes.fromhex("010ecf000000")
        body += struct.pack(">HIH", 1, 0, len(objs)) + b"".join(struct.pack(">HHH", *o) for o in objs)
        body += struct.pack(">H", len(iocs)) + b"".join(struct.pack(">HHH", *o) for o in iocs)
        return ctl.blk(0x0102, body)

    crs = (iocr(1, 1, RT_CLASS_1_INPUT_FRAME_ID, in_len, in_objs, in_iocs)
           + iocr(2, 2, 0xFFFF, out_len, out_objs, out_iocs))
    return crs, ctl.blk(0x0104, struct.pack(">H", len(slots)) + exp), in_len, out_len


def test_a_connect_expecting_the_file_is_taken_without_difference(device_factory, netns, tmp_path):
    mdl = model()
    dev = device_factory(binary=SAMPLE_BIN)
    dev.wait_for("PROFINET ready")
    dev.wait_for("opened RPC UDP port: 49152")
    r.address_by_dcp(netns, tmp_path, dev)
    mac = re.search(r"link/ether ([0-9a-f:]{17})", netns.run_dev("ip", "link", "show", "eth1").stdout).group(1)
    got = d.exchange(netns, mac, [d.dcp_set(d.set_block(2, 2, 0, mdl["station"].encode()))],
                     str(tmp_path / "name.pcap"), answers=1)
    assert [a["blocks"] for a in got] == [[((5, 4), b"\x02\x02\x00")]], dev.output()

    ctl_mac = bytes.fromhex(re.search(r"link/ether ([0-9a-f:]{17})", netns.run_ctl(
        "ip", "link", "show", netns.peer).stdout).group(1).replace(":", ""))
    crs, expected, in_len, out_len = expected_config(mdl)
    blocks = ctl.ar_block(ctl_mac) + crs + ctl.alarm_cr_block() + expected
    # Outputs zero, each IOPS and IOCS good.
    out_cdsu = bytearray(out_len)
    pcap = str(tmp_path / "connect.pcap")
    sc = {"iface": netns.peer, "dev_ip": DEV_IP, "dev_mac": mac, "pcap": pcap, "blocks": blocks.hex(),
          "in_fid": RT_CLASS_1_INPUT_FRAME_ID, "out_cdsu": out_cdsu.hex()}
    res = netns.run_ctl("/usr/bin/python3", "-c", _CONNECT_TOOL, os.path.dirname(os.path.abspath(__file__)),
                        json.dumps(sc), timeout=60)
    out = json.loads(res.stdout.strip().splitlines()[-1])
    assert out["connect"]["status"] == 0, (out, dev.output())
    # ARBlockRes, both IOCRBlockRes, AlarmCRBlockRes: no ModuleDiffBlock (0x8104).
    assert [t for t, _b in out["connect"]["blocks"]] == [0x8101, 0x8102, 0x8102, 0x8103], out
    assert out["prm_end"] == 0, out
    # The ApplicationReady carries its control block only, no ModuleDiffBlock.
    ready = bytes.fromhex(out["appready"])
    assert ready[:2] == b"\x01\x12" and len(ready) == 32, out
    # The input frames carry the C_SDU the file's sizes give, then the cycle
    # counter, data status and transfer status.
    assert out["inputs"], (out, dev.output())
    assert {len(bytes.fromhex(f)) for f in out["inputs"]} == {in_len + 4}, out
    assert out["release"] == 0, (out, dev.output())
    problems, verbose = d.tshark_problems(pcap)
    assert problems == [], problems
    assert "target halted" not in dev.output()
