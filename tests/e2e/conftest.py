"""End-to-end fixtures: two network namespaces joined by a veth pair.

The device side of the pair is named eth1 and lives in the device namespace;
the controller side ("peer0") lives in the controller namespace. The device
program runs inside the device namespace with its working directory in a
temporary folder. Everything is removed again, whatever a test does.
"""
import os
import signal
import subprocess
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
    """Starts the device program (with -e: a veth reports no link modes)."""
    started = []

    def start(*args, ethignore=True, binary=None):
        argv = (["-e"] if ethignore else []) + list(args)
        dev = Device(netns, str(tmp_path), argv, binary).start()
        started.append(dev)
        return dev

    try:
        yield start
    finally:
        for dev in started:
            dev.stop()
