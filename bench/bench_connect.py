#!/usr/bin/env python3
"""Connect benchmark (run as root).

Starts the sample device (or the program given) in a device namespace on a
veth named eth1, gives it an address by DCP, then runs the scripted
controller of tests/e2e/pnio_ctl.py from the peer namespace, once per run:
Connect, end of parameterisation, the answer to the device's
ApplicationReady, output frames every 10 ms until the device's input frames
carry them back with IOPS good, Release. It measures the time from sending
the Connect to the first input frame with the looped-back data (median and
p99 over the runs). The sample copies its outputs once a second and the
ApplicationReady leaves 500 ms after the end of parameterisation, so most of
the time is those two waits.

  sudo /usr/bin/python3 bench/bench_connect.py [build/oxel_sample_device] [runs]
"""
import json
import os
import pathlib
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import netutil  # noqa: E402
import rpcutil  # noqa: E402
from benchutil import device_in_namespace, device_mac, percentile  # noqa: E402

CTL = os.path.join(os.path.dirname(__file__), "..", "tests", "e2e", "pnio_ctl.py")


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else None
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    with device_in_namespace(binary) as (ns, dev), tempfile.TemporaryDirectory() as tmp:
        rpcutil.address_by_dcp(ns, pathlib.Path(tmp), dev)
        mac = device_mac(ns)
        lat = []
        for i in range(runs):
            sc = {"iface": ns.peer, "dev_ip": netutil.DEV_IP, "dev_mac": mac, "pcap": os.path.join(tmp, "c.pcap"),
                  "cyclic": 5.0, "until_looped": True, "fill": 0x10 + i}
            path = os.path.join(tmp, "sc.json")
            with open(path, "w") as f:
                json.dump(sc, f)
            out = json.loads(ns.run_ctl("/usr/bin/python3", CTL, path).stdout.strip().splitlines()[-1])
            at = (out.get("cyclic") or {}).get("looped_at")
            if at is not None:
                lat.append((at - out["t_connect"]) * 1e3)
        lat.sort()
        if not lat:
            print("no run reached looped-back data")
            return
        print(f"Connect to looped-back input data (ms): median {statistics.median(lat):.0f}, "
              f"p99 {percentile(lat, 0.99):.0f}, max {lat[-1]:.0f} ({len(lat)}/{runs} runs)")


if __name__ == "__main__":
    main()
