"""The end-to-end rig: the real app under Xvfb with openbox, driven by WebKitWebDriver.

Run inside dbus-run-session. Every run gets its own HOME and XDG folders, display and ports.
"""

import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time

from webdriver import Session, WebDriverError

SCREEN = (1600, 1000)


def wait_until(predicate, timeout_s=10.0, what="condition"):
    """Polls `predicate` until it answers truthy; fails after the deadline."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def front_end_loaded(session):
    """Waits for the app's page; true when it carries the front end (not the fallback page)."""
    return wait_until(lambda: session.execute(
        "return location.protocol === 'nivora:' && document.readyState === 'complete'"),
        what="the page") and session.execute("return !!window.__nivoraTest")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Rig:
    """Xvfb, openbox and WebKitWebDriver for one test run; start() and stop()."""

    def __init__(self, app_binary):
        self.app_binary = os.path.abspath(app_binary)
        self.root = tempfile.mkdtemp(prefix="nivora-e2e-")
        self.processes = []
        self.env = dict(os.environ)
        for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            path = os.path.join(self.root, name.lower())
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        # Without a GPU under Xvfb; the compositing path only adds noise here.
        self.env.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")
        self.env.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
        self.env["NO_AT_BRIDGE"] = "1"
        # No run reaches a model host: nothing listens on the discard port until a stand-in
        # takes its place (start_standin).
        self.env["NIVORA_MODEL_BASE"] = "http://127.0.0.1:9/models/"
        self.exit_log = os.path.join(self.root, "exit-codes")
        self.pid_log = os.path.join(self.root, "pids")
        self.wrapper = os.path.join(self.root, "nivora-wrapper")
        # The driver starts the "browser" itself; this wrapper records the app's pid and exit
        # code so tests can check how the process ended.
        with open(self.wrapper, "w") as out:
            out.write(
                "#!/bin/sh\n"
                f"'{self.app_binary}' \"$@\" &\n"
                "child=$!\n"
                f"echo $child >> '{self.pid_log}'\n"
                "trap 'kill $child 2>/dev/null' TERM INT\n"
                "wait $child\n"
                "code=$?\n"
                f"echo $code >> '{self.exit_log}'\n"
                "exit $code\n")
        os.chmod(self.wrapper, stat.S_IRWXU)
        self.driver_port = None
        self.display = None

    def _spawn(self, args, log_name, **kwargs):
        log = open(os.path.join(self.root, log_name), "wb")
        process = subprocess.Popen(args, env=self.env, stdout=log, stderr=subprocess.STDOUT, **kwargs)
        self.processes.append(process)
        return process

    def start(self):
        missing = [tool for tool in ("Xvfb", "openbox", "WebKitWebDriver", "xprop", "xwininfo")
                   if not shutil.which(tool)]
        if missing:
            raise RuntimeError("the e2e rig needs " + ", ".join(missing) + " (scripts/install-deps)")
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                     f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"], "xvfb.log", pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display
        # The back end keeps its key in the Secret Service: give it an unlocked keyring of its
        # own in this session bus, so nothing prompts and the user's keyring is never touched.
        if shutil.which("gnome-keyring-daemon"):
            started = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                                     input="pw", env=self.env, capture_output=True, text=True, timeout=30)
            for line in started.stdout.splitlines():
                name, _, value = line.partition("=")
                if name and value:
                    self.env[name] = value
        # A window manager, or iconify, maximise and move would do nothing.
        self._spawn(["openbox", "--sm-disable"], "openbox.log")
        wait_until(lambda: "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                   what="openbox")
        self.driver_port = free_port()
        self._spawn(["WebKitWebDriver", f"--port={self.driver_port}"], "driver.log")

        def driver_up():
            try:
                socket.create_connection(("127.0.0.1", self.driver_port), timeout=1).close()
                return True
            except OSError:
                return False

        wait_until(driver_up, what="WebKitWebDriver")
        return self

    def x(self, *args):
        """Runs an X client (xprop, xwininfo) against the rig's display; its output."""
        done = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=30)
        return done.stdout + done.stderr

    def map_window(self, window_id):
        """Maps (and so de-iconifies) an X window, as a taskbar would."""
        import ctypes
        xlib = ctypes.CDLL("libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        xlib.XFlush.argtypes = [ctypes.c_void_p]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = xlib.XOpenDisplay(self.display.encode())
        if not display:
            raise RuntimeError("cannot open the rig's display")
        xlib.XMapRaised(display, int(window_id, 16))
        xlib.XFlush(display)
        xlib.XCloseDisplay(display)

    def _xlib(self):
        import ctypes
        xlib = ctypes.CDLL("libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XFlush.argtypes = [ctypes.c_void_p]
        xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        return xlib

    def pointer(self, actions):
        """Real pointer input through XTest: [("move", x, y) | ("press",) | ("release",)], in
        screen coordinates, as GTK receives it from the X server."""
        import ctypes
        xlib = self._xlib()
        xtst = ctypes.CDLL("libXtst.so.6")
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        display = xlib.XOpenDisplay(self.display.encode())
        try:
            for action in actions:
                if action[0] == "move":
                    xtst.XTestFakeMotionEvent(display, -1, int(action[1]), int(action[2]), 0)
                else:
                    xtst.XTestFakeButtonEvent(display, 1, 1 if action[0] == "press" else 0, 0)
                xlib.XSync(display, 0)
        finally:
            xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
            xlib.XCloseDisplay(display)

    def keys(self, *names):
        """A real key chord through XTest, to the focused window: each X key name ("Control_L",
        "b", "Left") pressed in order, then released in reverse."""
        import ctypes
        xlib = self._xlib()
        xlib.XStringToKeysym.restype = ctypes.c_ulong
        xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
        xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        xtst = ctypes.CDLL("libXtst.so.6")
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        display = xlib.XOpenDisplay(self.display.encode())
        try:
            codes = []
            for name in names:
                code = xlib.XKeysymToKeycode(display, xlib.XStringToKeysym(name.encode()))
                if not code:
                    raise ValueError(f"no key for {name!r} on the rig's display")
                codes.append(code)
            for code in codes:
                xtst.XTestFakeKeyEvent(display, code, 1, 0)
            for code in reversed(codes):
                xtst.XTestFakeKeyEvent(display, code, 0, 0)
            xlib.XSync(display, 0)
        finally:
            xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
            xlib.XCloseDisplay(display)

    def start_standin(self, script):
        """The stand-in server for the whole run, ending with our standard input's pipe; every
        app started afterwards is pointed at it. Answers its base address."""
        port_file = os.path.join(self.root, "standin.port")
        process = subprocess.Popen([sys.executable, script, "--port-file", port_file, "--exit-with-stdin"],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(process)
        wait_until(lambda: os.path.exists(port_file), what="the stand-in server")
        with open(port_file) as text:
            url = f"http://127.0.0.1:{int(text.read())}"
        self.env["NIVORA_SERVER"] = url
        # The voice settings download a model soon after every start: from the stand-in too.
        self.env["NIVORA_MODEL_BASE"] = url + "/models/"
        return url

    def session(self):
        capabilities = {
            "browserName": "nivora",
            "pageLoadStrategy": "none",  # a refused navigation never loads; don't wait for it
            "webkitgtk:browserOptions": {"binary": self.wrapper, "args": ["--automation"]},
        }
        session = Session(f"http://127.0.0.1:{self.driver_port}", capabilities)
        session.set_script_timeout(20000)
        return session

    def exit_codes(self):
        try:
            with open(self.exit_log) as codes:
                return [int(line) for line in codes if line.strip()]
        except FileNotFoundError:
            return []

    def app_pids(self):
        try:
            with open(self.pid_log) as pids:
                return [int(line) for line in pids if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self):
        for pid in self.app_pids():
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass
        for process in reversed(self.processes):
            process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        if os.environ.get("NIVORA_E2E_KEEP"):
            print("rig folder kept:", self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def log(self, name):
        try:
            with open(os.path.join(self.root, name), errors="replace") as text:
                return text.read()
        except FileNotFoundError:
            return ""


__all__ = ["Rig", "Session", "WebDriverError", "wait_until", "SCREEN"]
