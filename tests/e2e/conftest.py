"""End-to-end fixtures: two network namespaces joined by a veth pair.

The device side of the pair is named eth1 and lives in the device namespace;
the controller side ("peer0") lives in the controller namespace. The device
program runs inside the device namespace with its working directory in a
temporary folder. Everything is removed again, whatever a test does.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import uuid

import pytest

DEVICE_BIN = os.environ.get(
    "OXEL_DEVICE_BIN",
    os.path.join(os.path.dirname(__file__), "..", "..", "build", "oxel_device"))
# The stack's test program: one stack instance on the framework.
STACK_TEST_BIN = os.environ.get(
    "OXEL_STACK_TEST_BIN",
    os.path.join(os.path.dirname(DEVICE_BIN), "oxel_stack_test_device"))
# The sample application: a simple IO device.
SAMPLE_BIN = os.environ.get(
    "OXEL_SAMPLE_BIN",
    os.path.join(os.path.dirname(DEVICE_BIN), "oxel_sample_device"))


# What the kernel's LED class holds before the device starts.
LED_BRIGHTNESS = "0\n"
LED_TRIGGER = "none [mmc0] timer heartbeat\n"


def led_folder(base):
    """A stand-in for /sys/class/leds with the activity LED led0, made once
    (a restarted device finds it as it was left)."""
    led0 = base / "leds" / "led0"
    if not led0.exists():
        led0.mkdir(parents=True)
        (led0 / "brightness").write_text(LED_BRIGHTNESS)
        (led0 / "trigger").write_text(LED_TRIGGER)
    return base / "leds"


def sh(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, capture_output=True, text=True, **kw)


class Netns:
    def __init__(self):
        tag = uuid.uuid4().hex[:8]
        self.dev = f"oxdev-{tag}"
        self.ctl = f"oxctl-{tag}"
        self.peer = "peer0"

    def up(self):
        sh("ip", "netns", "add", self.dev)
        sh("ip", "netns", "add", self.ctl)
        sh("ip", "link", "add", "eth1", "netns", self.dev, "type", "veth",
           "peer", "name", self.peer, "netns", self.ctl)
        for ns, ifname in ((self.dev, "eth1"), (self.ctl, self.peer)):
            sh("ip", "netns", "exec", ns, "ip", "link", "set", "lo", "up")
            sh("ip", "netns", "exec", ns, "ip", "link", "set", ifname, "up")

    def down(self):
        for ns in (self.dev, self.ctl):
            sh("ip", "netns", "del", ns, check=False)

    def run_dev(self, *args, **kw):
        return sh("ip", "netns", "exec", self.dev, *args, **kw)

    def run_ctl(self, *args, **kw):
        return sh("ip", "netns", "exec", self.ctl, *args, **kw)


class Device:
    """The device program inside the device namespace, output in a file."""

    def __init__(self, netns, workdir, args, binary=None):
        self.binary = os.path.abspath(binary or DEVICE_BIN)
        self.netns = netns
        self.workdir = workdir
        self.args = list(args)
        self.out_path = os.path.join(workdir, "device.out")
        self.proc = None

    def start(self):
        self.out = open(self.out_path, "wb")
        # ip netns exec execs the program itself, so this PID is the device's.
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", self.netns.dev, self.binary, *self.args],
            cwd=self.workdir, stdout=self.out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        return self

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_for(self, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.output():
                return True
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"device never printed {text!r}; output:\n{self.output()}")

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.alive():
            os.kill(self.proc.pid, signal.SIGKILL)
        if self.proc is not None:
            self.proc.wait(timeout=10)
            self.out.close()


# Runs as "sh -c SCRIPT sh CLASSDIR LEDSDIR PROGRAM ARGS..." in a mount
# namespace of its own, so that LEDSDIR is /sys/class/leds. sysfs cannot hold
# a folder of ours, and this machine may have no LED class to bind over, so
# /sys/class is rebuilt in the empty CLASSDIR from binds of its entries (the
# device reads /sys/class/net) and laid over the original.
LED_MOUNT_SCRIPT = r'''set -e
cls=$1 leds=$2; shift 2
for e in /sys/class/*; do
  n=${e##*/}
  [ "$n" = leds ] && continue
  mkdir "$cls/$n"
  mount --bind "$e" "$cls/$n"
done
mkdir "$cls/leds"
mount --bind "$leds" "$cls/leds"
mount --rbind "$cls" /sys/class
exec "$@"
'''


class LedDevice(Device):
    """The device program with a folder of the test as its LED class."""

    def __init__(self, netns, workdir, args, binary, leds):
        super().__init__(netns, workdir, args, binary)
        self.leds = os.path.abspath(leds)
        self.classdir = None

    def start(self):
        self.out = open(self.out_path, "wb")
        # Only mount points, empty outside the device's mount namespace.
        self.classdir = tempfile.mkdtemp(prefix="oxel-sysclass-")
        # unshare and sh exec in turn, so this PID is still the device's.
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", self.netns.dev, "unshare", "-m", "--propagation", "private",
             "sh", "-c", LED_MOUNT_SCRIPT, "sh", self.classdir, self.leds, self.binary, *self.args],
            cwd=self.workdir, stdout=self.out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        return self

    def stop(self):
        super().stop()
        if self.classdir is not None:
            shutil.rmtree(self.classdir, ignore_errors=True)
            self.classdir = None


@pytest.fixture
def netns():
    if os.geteuid() != 0:
        pytest.skip("network namespaces need root")
    ns = Netns()
    try:
        ns.up()
        yield ns
    finally:
        ns.down()


@pytest.fixture
def device_factory(netns, tmp_path):
    """Starts the device program (with -e: a veth reports no link modes).

    leds: a folder that the program sees as /sys/class/leds.
    """
    started = []

    def start(*args, ethignore=True, binary=None, leds=None):
        argv = (["-e"] if ethignore else []) + list(args)
        if leds is None:
            dev = Device(netns, str(tmp_path), argv, binary).start()
        else:
            dev = LedDevice(netns, str(tmp_path), argv, binary, leds).start()
        started.append(dev)
        return dev

    try:
        yield start
    finally:
        for dev in started:
            dev.stop()
