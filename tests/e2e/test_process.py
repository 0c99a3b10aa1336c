"""The device program as an operator meets it: help, banner, start and stop."""
import os
import subprocess

from conftest import DEVICE_BIN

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
