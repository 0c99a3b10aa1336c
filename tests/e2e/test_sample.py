"""The sample device (appl/oxel_pnio/01_simple_io) as an operator meets it.

It starts in the device namespace, brings up its stack, plugs its input
module in slot 1 and its output module in slot 2, keeps running and ends
when it is killed. Its LED class is a folder of the test, so what the device
writes to its LED can be read here.
"""
import os
import re
import signal
import threading
import time

import pytest

from conftest import LED_BRIGHTNESS, LED_TRIGGER, SAMPLE_BIN, led_folder
import dcputil as d

# Whole lines of text, in this order, each once.
START_LINES = [
    r"OXEL Start",
    r"OXEL initialized",
    r"PROFINET stack ready",
    r"Initializing device structure",
    r"PROFINET ready",
    r"fixed memory usage: \d+/262144 bytes",
]

# What a veth gives: the Ethernet driver finds no link modes, and the port
# settings that the start-up applies (auto-negotiation and MDI mode, as no
# stored port parameters force a MAU type) cannot be written.
VETH_ERRORS = ("no supported speed found", "enabling auto-negotiation is not supported on interface 0",
               "setting MDI mode to auto is not supported on interface 0")


def veth_error(line):
    return any(text in line for text in VETH_ERRORS)


def led_files(leds):
    """The LED state as the device left it: (brightness, trigger)."""
    led0 = leds / "led0"
    return (led0 / "brightness").read_text(), (led0 / "trigger").read_text()


def led_on(leds):
    """Whether the device has switched its activity LED on (DCP signal)."""
    return led_files(leds)[0].startswith("1")


def log_text(line):
    """The text of a log line, without its "[L|function:line] " prefix."""
    m = re.match(r"\[[EWIUD]\|[^\]]*\] (.*)", line)
    return m.group(1) if m else line


@pytest.fixture
def sample(device_factory, tmp_path):
    leds = led_folder(tmp_path / "sysclass")
    dev = device_factory(binary=SAMPLE_BIN, leds=str(leds))
    dev.wait_for("[I|oxel_memInitDone")
    dev.leds = leds
    return dev


def test_starts_logs_in_order_and_plugs_without_errors(sample):
    lines = sample.output().splitlines()
    texts = [log_text(line) for line in lines]
    pos = []
    for want in START_LINES:
        found = [i for i, t in enumerate(texts) if re.fullmatch(want, t)]
        assert len(found) == 1, (want, sample.output())
        pos.append(found[0])
    assert pos == sorted(pos), sample.output()
    assert pos[0] == 0

    errors = [line for line in lines if line.startswith(("[E|", "[W|")) and not veth_error(line)]
    assert errors == [], sample.output()
    assert "failed" not in sample.output()
    assert "target halted" not in sample.output()


def test_keeps_running_and_stops_when_killed(sample):
    # Its main loop and threads go on: still there a while later, silently.
    time.sleep(1.5)
    assert sample.alive()
    out = sample.output()
    assert "target halted" not in out
    assert [line for line in out.splitlines() if line.startswith("[E|") and not veth_error(line)] == []

    # No signal handling: a plain kill ends it at once.
    os.kill(sample.proc.pid, signal.SIGTERM)
    assert sample.proc.wait(timeout=5) == -signal.SIGTERM
    assert "OXEL Shutdown" not in sample.output()


def test_led_follows_the_dcp_signal(sample, netns, tmp_path):
    sample.wait_for("PROFINET ready")
    mac = re.search(r"link/ether ([0-9a-f:]{17})", netns.run_dev("ip", "link", "show", "eth1").stdout).group(1)
    # Watched from before the request: on a loaded machine the tool's own
    # start and end can take as long as the blinking.
    seen = []

    def watch():
        # Until the LED stayed off three toggle periods (0.5 s) after blinking.
        deadline = time.monotonic() + 15.0
        changed = time.monotonic()
        while time.monotonic() < deadline:
            on = led_on(sample.leds)
            if not seen or seen[-1] != on:
                seen.append(on)
                changed = time.monotonic()
            elif seen.count(True) >= 2 and not on and time.monotonic() - changed > 1.5:
                break
            time.sleep(0.05)

    watcher = threading.Thread(target=watch)
    watcher.start()
    got = d.exchange(netns, mac, [d.dcp_set(d.set_block(5, 3, 1, b"\x01\x00"))], str(tmp_path / "signal.pcap"),
                     answers=1)
    watcher.join()
    assert len(got) == 1 and got[0]["service"] == 4, got
    # The signal blinks the LED at 1 Hz for a few seconds and leaves it off.
    assert seen[0] is True or seen[:2] == [False, True], seen
    assert seen.count(True) >= 2 and seen[-1] is False, seen
    assert "target halted" not in sample.output()


def test_leaves_the_led_to_the_kernel_until_asked(sample):
    # The device sees the test's folder as its LED class.
    inside = os.stat(f"/proc/{sample.proc.pid}/root/sys/class/leds/led0/brightness")
    assert inside.st_ino == os.stat(sample.leds / "led0" / "brightness").st_ino
    # The generic board's start-up does not take the LED from its trigger:
    # both files are as the kernel left them, and nothing complained.
    assert led_files(sample.leds) == (LED_BRIGHTNESS, LED_TRIGGER)
    assert not led_on(sample.leds)
    assert "LED file" not in sample.output()
