"""The device program as an operator meets it: help, banner, start and stop."""
import os
import subprocess
import time

import pytest

from conftest import DEVICE_BIN, SAMPLE_BIN

HELP = (
    "Yelt GmbH - OXEL - Commandline Help\n"
    "***********************************\n"
    "\n"
    "Syntax: {prog} [Options]\n"
    "\n"
    "Options:\n"
    "  -h, --help                this help\n"
    "  -i, --interface name      Ethernet interface (default: eth1)\n"
    "  -b, --button              button simulator\n"
    "  -e, --ethignore           ignore Ethernet errors (debug feature)\n"
    "\n")


def test_help_and_unknown_option_print_help_and_exit_0(tmp_path):
    prog = os.path.abspath(DEVICE_BIN)
    for args in (["-h"], ["--help"], ["-z"], ["--nonsense"]):
        res = subprocess.run([prog, *args], capture_output=True, text=True, timeout=10, cwd=tmp_path)
        assert res.returncode == 0, args
        assert res.stdout == "OXEL Start\n\n" + HELP.format(prog=prog), args
    # Help never starts the framework, so it leaves no files behind.
    assert os.listdir(tmp_path) == []


def test_starts_runs_its_main_loop_and_stops_when_killed(device_factory):
    dev = device_factory()
    dev.wait_for("test application: main loop running")
    out = dev.output()
    assert out.startswith("OXEL Start\n\n")
    assert "target halted" not in out
    assert dev.alive()
    dev.stop()
    assert not dev.alive()


# Without "-e" on a veth (no link modes) no frame can be sent or received:
# the start is not reported as ready, the log says why and how to start on
# such an interface, and the program idles as after any failed set-up.
REFUSED = "Ethernet interface eth1 reports no link modes: no frame can be sent or received on it"
HINT = '"-e" ("--ethignore") starts the device on an interface without link modes'


@pytest.mark.parametrize("binary,ready", [(SAMPLE_BIN, "PROFINET ready"),
                                          (DEVICE_BIN, "test application ready")],
                         ids=["sample", "test-application"])
def test_a_start_without_link_modes_and_without_e_is_not_ready(device_factory, binary, ready):
    dev = device_factory(ethignore=False, binary=binary)
    dev.wait_for("application setup failed", timeout=30)
    lines = dev.output().splitlines()
    refused = [i for i, line in enumerate(lines) if line.endswith("] " + REFUSED)]
    failed = [i for i, line in enumerate(lines) if line.endswith("] application setup failed")]
    hint = [i for i, line in enumerate(lines) if line.endswith("] " + HINT)]
    assert len(refused) == 1 and len(failed) == 1 and refused[0] < failed[0], dev.output()
    assert len(hint) == 1 and refused[0] < hint[0] < failed[0], dev.output()
    assert lines[refused[0]].startswith("[E|"), dev.output()
    time.sleep(2)
    out = dev.output()
    assert ready not in out, out
    assert "target halted" not in out, out
    assert dev.alive()
