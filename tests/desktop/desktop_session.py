"""A desktop for tests: an X server (Xvfb) and the accessibility bus of the D-Bus session the test runs
in (start it with dbus-run-session), with programs started on it and their windows read through AT-SPI,
as a screen reader reads them."""

import os
import subprocess
import sys
import tempfile
import time

import pyatspi


class Failure(Exception):
    pass


def Run(main):
    """Runs a test's main: a Failure is printed and ends the process with status 1."""
    try:
        main()
    except Failure as failure:
        print("FAIL:", failure, file=sys.stderr)
        sys.exit(1)


def WaitFor(what, probe, seconds=30.0):
    """The first true result of probe(), tried until seconds have passed."""
    deadline = time.monotonic() + seconds
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.1)


class Desktop:
    """Xvfb on a free display of the given size; ends it and every program started on it."""

    def __init__(self, width=1600, height=1000):
        self._programs = []
        read, write = os.pipe()
        self._server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as displayfd:
            number = displayfd.readline().strip()
        if not number:
            self._server.kill()
            raise Failure("Xvfb did not start")
        self.display = ":" + number
        self.home = tempfile.TemporaryDirectory()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for program in self._programs:
            self.Stop(program)
        self._server.terminate()
        self._server.wait()
        self.home.cleanup()

    def Environment(self, extra=None):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "QT_QPA_PLATFORM": "xcb",
            # Qt exposes its widgets to AT-SPI without asking whether a screen reader runs.
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "HOME": self.home.name,
            "XDG_CONFIG_HOME": os.path.join(self.home.name, "config"),
            "XDG_RUNTIME_DIR": self.home.name,
        })
        env.update(extra or {})
        return env

    def Start(self, command, cwd=None, env=None):
        program = subprocess.Popen(command, cwd=cwd, env=self.Environment(env), stdin=subprocess.DEVNULL)
        self._programs.append(program)
        return program

    def Stop(self, program):
        if program.poll() is None:
            program.terminate()
            try:
                program.wait(timeout=10)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()


def Application(pid, seconds=30.0):
    """The AT-SPI application of process pid once it shows a window."""

    def Probe():
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except Exception:
                continue
        return None

    return WaitFor(f"the window of process {pid}", Probe, seconds)


def Walk(node):
    """Every accessible below node, node first."""
    yield node
    for child in node:
        if child is not None:
            yield from Walk(child)


def Find(root, role, name, seconds=30.0):
    """The first accessible below root with the role (pyatspi.ROLE_...) and name."""

    def Probe():
        for node in Walk(root):
            if node.getRole() == role and node.name == name:
                return node
        return None

    return WaitFor(f"a {role} named {name!r}", Probe, seconds)


def Text(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def Click(desktop, node):
    """Clicks the middle of node with the mouse; a modal dialog it opens would hold a D-Bus action call."""
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    env = desktop.Environment()
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], env=env, check=True)
