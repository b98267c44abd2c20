"""The end-to-end rig: the real app under Xvfb with openbox, driven by WebKitWebDriver, beside
the local stand-in server; and the one runner and the helpers every suite shares.

Run inside dbus-run-session. Every run gets its own HOME and XDG folders, display and ports.
A suite ends with

    if __name__ == "__main__":
        sys.exit(rig.main("NIVORA [unittest args]", prepare))

Every wait here follows an event (a page's answer, a window's state, a file written whole) and
gives up only after DEADLINE_S, a bound meant for a 2-core machine whose every core is busy with
a compile: a wait that passes ends as soon as its condition holds, so the bound costs nothing.
"""

import ctypes
import http.server
import json
import os
import random
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

from webdriver import Session, WebDriverError

SCREEN = (1600, 1000)
SKIP = 77  # ctest's SKIP_RETURN_CODE: the program was built without the front end
NO_FRONT_END = "the program was built without the front end"

# A step that takes a fraction of a second alone (a window mapped, a page loaded, a process
# started) can take many seconds while every core compiles.
DEADLINE_S = 90
POLL_S = 0.05
SUBPROCESS_TIMEOUT_S = 120  # an X client or a short helper program
SCRIPT_TIMEOUT_MS = 60000  # one script in the page, an awaited command included

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN_SCRIPT = os.path.normpath(os.path.join(HERE, "..", "support", "standin", "standin.py"))

# Runs `body` (an async function body with `t` = window.__nivoraTest) in the page and returns
# {"ok": value} or {"err": message}.
CALL = """
const done = arguments[arguments.length - 1];
const t = window.__nivoraTest;
(async () => { %s })().then((ok) => done({ ok: ok === undefined ? null : ok }),
                             (e) => done({ err: e instanceof Error ? e.message : String(e) }));
"""


def in_own_session_bus():
    """A benchmark run by hand: runs this script again inside a D-Bus session of its own, which
    the rig wants, unless it has one already."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and shutil.which("dbus-run-session"):
        script = os.path.abspath(sys.argv[0])
        os.execvp(
            "dbus-run-session", ["dbus-run-session", "--", sys.executable, script] + sys.argv[1:]
        )


def built_app(build):
    """The path of build/nivora, or the end of the run when it has not been built."""
    app_binary = os.path.join(build, "nivora")
    if not os.path.exists(app_binary):
        sys.exit(f"missing {app_binary}: build the app first")
    return app_binary


def wait_until(predicate, timeout_s=DEADLINE_S, what="condition", retry=()):
    """Polls `predicate` until it answers truthy and returns that; fails after the deadline.
    An exception of a type in `retry` counts as "not yet" (the last one is reported)."""
    deadline = time.monotonic() + timeout_s
    last = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except retry as error:
            last = error
        if time.monotonic() > deadline:
            detail = f" (last: {last})" if last else ""
            raise AssertionError(f"timed out after {timeout_s} s waiting for {what}{detail}")
        time.sleep(POLL_S)


# -- the page -------------------------------------------------------------------------------


def run(session, body, *args):
    return session.execute_async(CALL % body, *args)


# Runs a script's body with the page's print rules applied to the screen for a moment: what
# the page would print. This webview never prints for a page that a driver controls.
UNDER_PRINT = """
const rules = [];
for (const sheet of document.styleSheets) {
  for (const rule of sheet.cssRules) {
    if (rule instanceof CSSMediaRule && rule.media.mediaText.includes("print"))
      rules.push(...[...rule.cssRules].map((r) => r.cssText));
  }
}
const style = document.createElement("style");
style.textContent = rules.join("\\n");
document.head.append(style);
try {
  return (function () { BODY }).apply(null, arguments);
} finally {
  style.remove();
}
"""


def under_print(session, body, *args):
    return session.execute(UNDER_PRINT.replace("BODY", body), *args)


def invoke(session, command, args=None):
    return run(session, "return await t.invoke(arguments[0], arguments[1]);", command, args or {})


def wait_core(session, what="the page's core"):
    """Waits for the app's page with its test hooks. The first document is replaced by the
    app's own: a script cut off by that unload only means "not yet"."""
    return wait_until(
        lambda: session.execute("return !!window.__nivoraTest"), what=what, retry=(WebDriverError,)
    )


def front_end_loaded(session):
    """Waits for the app's page; true when it carries the front end (not the fallback page)."""
    wait_until(
        lambda: session.execute(
            "return location.protocol === 'nivora:' && document.readyState === 'complete'"
        ),
        what="the page",
        retry=(WebDriverError,),
    )
    return wait_until(
        lambda: [session.execute("return !!window.__nivoraTest")],
        what="the page's script",
        retry=(WebDriverError,),
    )[0]


def wait_layout(session, width, height):
    """Waits until the page is laid out for a window of this size: after a resize the web
    process catches up later, and until then its boxes are where they were."""
    wait_until(
        lambda: session.execute("return [innerWidth, innerHeight]") == [width, height],
        what=f"the page laid out at {width}x{height}",
    )


def window_id(rig):
    """The app's X window, or None while it has none."""
    tree = rig.x("xwininfo", "-root", "-tree")
    match = re.search(
        r"^\s+(0x[0-9a-f]+) \"Nivora\": \(\"app\.nivora\.desktop\" \"app\.nivora\.desktop\"\)"
        r"\s+(\d+)x(\d+)",
        tree,
        re.M,
    )
    return match.group(1) if match else None


def clicked(target):
    """A page script that clicks the element the expression `target` names and answers true,
    or answers false while there is none yet: a step waits for what it acts on, since a screen
    builds its rows only after its data arrives, however late that is on a busy machine."""
    return f"const target = {target}; if (!target) return false; target.click(); return true;"


def double_press(rig, point):
    """Two clicks at a screen point, sent in one go: the X server stamps them as close together
    as a quick hand would, and the app counts a double press by those stamps however late it
    reads them. (A second click that waited for the page to hear the first, or only for the
    server to take the first, came too late on a busy machine; and a window maximised between
    a press and its release may never show the page that release.) The caller waits for what
    the double press does."""
    click = [("press",), ("release",)]
    rig.pointer([("move", *point)] + click + click, together=True)


def close_app(rig, session, codes_before):
    """Closes the app's window as a user would (so the webview writes its local storage) and
    waits for the process to end; its exit code."""
    try:
        invoke(session, "plugin:window|close", {"label": "main"})
    except WebDriverError:
        pass  # the process may end before the driver hears the answer
    wait_until(lambda: len(rig.exit_codes()) > codes_before, what="the app to exit")
    return rig.exit_codes()[-1]


def headless(rig_, binary, *calls):
    """Runs (command, args) pairs through the headless host `binary` on the rig's folders and
    keyring; their answers in order."""
    lines = "".join(
        json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n"
        for i, (cmd, args) in enumerate(calls)
    )
    done = subprocess.run(
        [binary],
        input=lines,
        env=rig_.env,
        capture_output=True,
        text=True,
        timeout=SUBPROCESS_TIMEOUT_S,
    )
    if done.returncode != 0:
        raise AssertionError(f"nivora-headless exited {done.returncode}: {done.stderr}")
    answers = {}
    for line in done.stdout.splitlines():
        answer = json.loads(line)
        if "channel" not in answer:
            answers[answer["id"]] = answer
    return [answers[i] for i in range(len(calls))]


def sign_in(standin, account, call):
    """An account on the stand-in server, signed in on this machine through `call(command,
    args)`, which answers {"ok"} or {"err"} (the page's invoke, the headless host)."""
    standin.control("account/seed", account)
    answer = call("account_login", account)
    if "ok" not in answer:
        raise AssertionError(f"sign-in failed: {answer}")


class Recorder:
    """An HTTP server on 127.0.0.1 that records the paths asked of it: `with Recorder() as
    recorder:`, then recorder.url and recorder.hits."""

    def __enter__(self):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.end_headers()
                self.wfile.write(b"<p>foreign</p>")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


# -- the stand-in server --------------------------------------------------------------------


class StandIn:
    """tests/support/standin as a child process on 127.0.0.1, started the one way the C++
    suites start it too: a port the system picks (or the one it had, for a restart), written
    whole to a file once it listens, and an end with our pipe to its standard input. Model
    calls no test scripted get the one fixed sentence, unless `tutor` asks for the
    demonstration tutor."""

    def __init__(self, folder, code=None, tutor=False):
        self.folder = folder
        self.code = code
        self.tutor = tutor
        self.port = 0
        self.process = None
        self.log = None

    def start(self):
        port_file = os.path.join(self.folder, "standin.port")
        if os.path.exists(port_file):
            os.remove(port_file)
        command = [sys.executable, STANDIN_SCRIPT, "--port", str(self.port)]
        command += ["--port-file", port_file, "--exit-with-stdin"]
        if self.code:
            command += ["--code", self.code]
        if not self.tutor:
            command.append("--fixed-reply")
        self.log = open(os.path.join(self.folder, "standin.log"), "ab")
        self.process = subprocess.Popen(
            command, stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT
        )

        def listening():
            if self.process.poll() is not None:
                raise AssertionError("the stand-in exited at start:\n" + self.output())
            return os.path.exists(port_file)

        wait_until(listening, what="the stand-in server")
        with open(port_file) as text:
            self.port = int(text.read())
        return self

    def stop(self):
        if self.process:
            self.process.stdin.close()
            self.process.terminate()
            self.process.wait(timeout=SUBPROCESS_TIMEOUT_S)
            self.process = None
            self.log.close()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def control(self, path, body=None):
        """One control call under /__standin/ (GET without a body); its JSON answer."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            self.url + "/__standin/" + path,
            data=data,
            method="GET" if body is None else "POST",
            headers={"content-type": "application/json"},
        )
        # Signing an update package runs minisign: seconds on a busy machine.
        with urllib.request.urlopen(request, timeout=SUBPROCESS_TIMEOUT_S) as reply:
            return json.loads(reply.read() or b"null")

    def output(self):
        try:
            with open(os.path.join(self.folder, "standin.log"), errors="replace") as text:
                return text.read()
        except FileNotFoundError:
            return ""


# -- Xvfb, openbox, the driver and the app --------------------------------------------------


def free_port():
    """A port for a server another process opens later. It lies below the kernel's ephemeral
    range: a port from that range may be taken meanwhile by any client's connection (the suites
    that run beside this one make hundreds), and the server then fails to bind."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            ephemeral_from = int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        ephemeral_from = 32768
    chooser = random.Random()
    for _ in range(200):
        port = chooser.randrange(10000, max(ephemeral_from, 10001))
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port below the ephemeral range")


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return True
    except OSError:
        return False


def _xlib():
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return xlib


def _xtst():
    xtst = ctypes.CDLL("libXtst.so.6")
    display, int_, uint, ulong = ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong
    xtst.XTestFakeMotionEvent.argtypes = [display, int_, int_, int_, ulong]
    xtst.XTestFakeButtonEvent.argtypes = [display, uint, int_, ulong]
    xtst.XTestFakeKeyEvent.argtypes = [display, uint, int_, ulong]
    return xtst


def _keycode(xlib, display, name):
    xlib.XStringToKeysym.restype = ctypes.c_ulong
    xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
    xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
    xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    code = xlib.XKeysymToKeycode(display, xlib.XStringToKeysym(name.encode()))
    if not code:
        raise ValueError(f"no key for {name!r} on the rig's display")
    return code


def display_of(read_end):
    """The display ":N" an Xvfb started with -displayfd writes to this pipe, which it closes.
    Xvfb writes the number once it accepts clients: the read waits for that, up to the line's
    end, as a pipe closed before the whole line is written ends Xvfb."""
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return ":" + number.decode().strip()


class Rig:
    """Xvfb, openbox and WebKitWebDriver for one test run; start() and stop()."""

    def __init__(self, app_binary):
        self.app_binary = os.path.abspath(app_binary)
        self.root = tempfile.mkdtemp(prefix="nivora-e2e-")
        self.processes = []
        self.standin = None
        self.env = dict(os.environ)
        for name in (
            "HOME",
            "XDG_DATA_HOME",
            "XDG_CONFIG_HOME",
            "XDG_CACHE_HOME",
            "XDG_RUNTIME_DIR",
        ):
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
                "exit $code\n"
            )
        os.chmod(self.wrapper, stat.S_IRWXU)
        self.driver_port = None
        self.display = None

    def _spawn(self, args, log_name, **kwargs):
        log = open(os.path.join(self.root, log_name), "wb")
        process = subprocess.Popen(
            args, env=self.env, stdout=log, stderr=subprocess.STDOUT, **kwargs
        )
        self.processes.append(process)
        return process

    def start(self):
        tools = ("Xvfb", "openbox", "WebKitWebDriver", "xprop", "xwininfo")
        missing = [tool for tool in tools if not shutil.which(tool)]
        if missing:
            raise RuntimeError(
                "the e2e rig needs " + ", ".join(missing) + " (scripts/install-deps)"
            )
        read_end, write_end = os.pipe()
        self._spawn(
            [
                "Xvfb",
                "-displayfd",
                str(write_end),
                "-screen",
                "0",
                f"{SCREEN[0]}x{SCREEN[1]}x24",
                "-nolisten",
                "tcp",
            ],
            "xvfb.log",
            pass_fds=(write_end,),
        )
        os.close(write_end)
        self.display = display_of(read_end)
        self.env["DISPLAY"] = self.display
        # The back end keeps its key in the Secret Service: give it an unlocked keyring of its
        # own in this session bus, so nothing prompts and the user's keyring is never touched.
        if shutil.which("gnome-keyring-daemon"):
            started = subprocess.run(
                ["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                input="pw",
                env=self.env,
                capture_output=True,
                text=True,
                timeout=SUBPROCESS_TIMEOUT_S,
            )
            for line in started.stdout.splitlines():
                name, _, value = line.partition("=")
                if name and value:
                    self.env[name] = value
        # A window manager, or iconify, maximise and move would do nothing. One that ends
        # before it has taken the screen is started once more; its log tells why.
        for attempt in range(2):
            manager = self._spawn(["openbox", "--sm-disable"], f"openbox-{attempt}.log")
            wait_until(
                lambda: manager.poll() is not None
                or "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                what="openbox",
            )
            if manager.poll() is None:
                break
        else:
            raise RuntimeError(f"openbox ended: {self.log('openbox-1.log')}")
        self.driver_port = free_port()
        self._spawn(["WebKitWebDriver", f"--port={self.driver_port}"], "driver.log")
        wait_until(lambda: listening(self.driver_port), what="WebKitWebDriver")
        return self

    def start_standin(self, code=None, tutor=False):
        """The stand-in server for the whole run; every app started afterwards is pointed at
        it (the driver hands its environment to the apps it starts, so call this before
        start())."""
        self.standin = StandIn(self.root, code, tutor).start()
        self.env["NIVORA_SERVER"] = self.standin.url
        # The voice settings fetch a model soon after every start: from the stand-in too.
        self.env["NIVORA_MODEL_BASE"] = self.standin.url + "/models/"
        return self.standin

    def x(self, *args):
        """Runs an X client (xprop, xwininfo) against the rig's display; its output."""
        done = subprocess.run(
            args, env=self.env, capture_output=True, text=True, timeout=SUBPROCESS_TIMEOUT_S
        )
        return done.stdout + done.stderr

    def _open_display(self, xlib):
        display = xlib.XOpenDisplay(self.display.encode())
        if not display:
            raise RuntimeError("cannot open the rig's display")
        return display

    def map_window(self, window_id):
        """Maps (and so de-iconifies) an X window, as a taskbar would."""
        xlib = _xlib()
        xlib.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        display = self._open_display(xlib)
        try:
            xlib.XMapRaised(display, int(window_id, 16))
            xlib.XFlush(display)
        finally:
            xlib.XCloseDisplay(display)

    def pointer(self, actions, together=False):
        """Real pointer input through XTest: [("move", x, y) | ("press",) | ("release",)], in
        screen coordinates, as GTK receives it from the X server. Each action is waited for
        before the next goes, so the app sees every move; `together` sends them all before one
        wait, so the server stamps them back to back however long this process is kept from
        running between them."""
        xlib = _xlib()
        xtst = _xtst()
        display = self._open_display(xlib)
        try:
            for action in actions:
                if action[0] == "move":
                    xtst.XTestFakeMotionEvent(display, -1, int(action[1]), int(action[2]), 0)
                else:
                    xtst.XTestFakeButtonEvent(display, 1, 1 if action[0] == "press" else 0, 0)
                if not together:
                    xlib.XSync(display, 0)
            xlib.XSync(display, 0)
        finally:
            xlib.XCloseDisplay(display)

    def wheel(self, point, clicks, down=True, per_s=30):
        """Real wheel clicks through XTest (buttons 5 down, 4 up) at `point`, `per_s` a second."""
        self.pointer([("move", *point)])
        xlib = _xlib()
        xtst = _xtst()
        display = self._open_display(xlib)
        button = 5 if down else 4
        try:
            for _ in range(clicks):
                xtst.XTestFakeButtonEvent(display, button, 1, 0)
                xtst.XTestFakeButtonEvent(display, button, 0, 0)
                xlib.XSync(display, 0)
                time.sleep(1 / per_s)
        finally:
            xlib.XCloseDisplay(display)

    def keys(self, *names):
        """A real key chord through XTest, to the focused window: each X key name ("Control_L",
        "b", "Left") pressed in order, then released in reverse."""
        xlib = _xlib()
        xtst = _xtst()
        display = self._open_display(xlib)
        try:
            codes = [_keycode(xlib, display, name) for name in names]
            for code in codes:
                xtst.XTestFakeKeyEvent(display, code, 1, 0)
            for code in reversed(codes):
                xtst.XTestFakeKeyEvent(display, code, 0, 0)
            xlib.XSync(display, 0)
        finally:
            xlib.XCloseDisplay(display)

    def shift_click(self, point):
        """A real click at `point` with Shift held, which extends the selection to it."""
        xlib = _xlib()
        xtst = _xtst()
        display = self._open_display(xlib)
        try:
            shift = _keycode(xlib, display, "Shift_L")
            xtst.XTestFakeMotionEvent(display, -1, int(point[0]), int(point[1]), 0)
            xtst.XTestFakeKeyEvent(display, shift, 1, 0)
            xlib.XSync(display, 0)
            xtst.XTestFakeButtonEvent(display, 1, 1, 0)
            xtst.XTestFakeButtonEvent(display, 1, 0, 0)
            xtst.XTestFakeKeyEvent(display, shift, 0, 0)
            xlib.XSync(display, 0)
        finally:
            xlib.XCloseDisplay(display)

    def clipboard(self, timeout_s=DEADLINE_S):
        """The text the CLIPBOARD selection's owner hands over as UTF-8, as a paste would get
        it; None when nobody owns the selection."""
        xlib = _xlib()
        ulong, pointer = ctypes.c_ulong, ctypes.POINTER
        xlib.XInternAtom.restype = ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XDefaultRootWindow.restype = ulong
        xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        xlib.XGetSelectionOwner.restype = ulong
        xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ulong]
        xlib.XCreateSimpleWindow.restype = ulong
        xlib.XCreateSimpleWindow.argtypes = (
            [ctypes.c_void_p, ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ulong] * 2
        )
        xlib.XConvertSelection.argtypes = [ctypes.c_void_p] + [ulong] * 5
        xlib.XCheckTypedWindowEvent.argtypes = [
            ctypes.c_void_p,
            ulong,
            ctypes.c_int,
            ctypes.c_void_p,
        ]
        xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ulong, ulong, ctypes.c_long] + [
            ctypes.c_long,
            ctypes.c_int,
            ulong,
            pointer(ulong),
            pointer(ctypes.c_int),
            pointer(ulong),
            pointer(ulong),
            pointer(ctypes.c_void_p),
        ]
        xlib.XFree.argtypes = [ctypes.c_void_p]
        xlib.XDestroyWindow.argtypes = [ctypes.c_void_p, ulong]
        display = self._open_display(xlib)
        try:

            def atom(name):
                return xlib.XInternAtom(display, name.encode(), 0)

            clipboard, utf8, into = atom("CLIPBOARD"), atom("UTF8_STRING"), atom("NIVORA_PASTE")
            if not xlib.XGetSelectionOwner(display, clipboard):
                return None
            window = xlib.XCreateSimpleWindow(
                display, xlib.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0
            )
            xlib.XConvertSelection(display, clipboard, utf8, into, window, 0)
            xlib.XFlush(display)
            event = ctypes.create_string_buffer(192)  # sizeof(XEvent)
            selection_notify = 31
            # The owner answers from its own main loop: wait for its answer, or give up.
            wait_until(
                lambda: xlib.XCheckTypedWindowEvent(display, window, selection_notify, event),
                timeout_s,
                what="the clipboard's owner to answer",
            )
            # XSelectionEvent: type, serial, send_event, display, requestor, selection, target,
            # then the property, which is None when the owner refused.
            fields = ctypes.cast(event, pointer(ulong))
            if fields[7] == 0:
                return None
            kind, size, left, data = ulong(), ctypes.c_int(), ulong(), ctypes.c_void_p()
            count = ulong()
            xlib.XGetWindowProperty(
                display,
                window,
                into,
                0,
                1 << 26,
                1,
                0,
                ctypes.byref(kind),
                ctypes.byref(size),
                ctypes.byref(count),
                ctypes.byref(left),
                ctypes.byref(data),
            )
            try:
                if kind.value == atom("INCR"):
                    raise RuntimeError("the clipboard's text came in parts, which this reads not")
                text = ctypes.string_at(data, count.value).decode() if data else ""
            finally:
                if data:
                    xlib.XFree(data)
            xlib.XDestroyWindow(display, window)
            return text
        finally:
            xlib.XCloseDisplay(display)

    def session(self, browser_options=None):
        """A WebDriver session on a new app the driver starts; or, with `browser_options`
        (e.g. {"targetAddress": ...}), on an app that is already running."""
        options = browser_options or {"binary": self.wrapper, "args": ["--automation"]}
        capabilities = {
            "browserName": "nivora",
            "pageLoadStrategy": "none",  # a refused navigation never loads; don't wait for it
            "webkitgtk:browserOptions": options,
        }
        session = Session(f"http://127.0.0.1:{self.driver_port}", capabilities)
        session.set_script_timeout(SCRIPT_TIMEOUT_MS)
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
                process.wait(timeout=SUBPROCESS_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                process.kill()
        if self.standin:
            self.standin.stop()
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


# -- the runner -----------------------------------------------------------------------------


def probe_front_end(rig):
    """Starts the app once: true when it carries the front end. The app is closed and has
    ended before this returns, so no later case mistakes its exit or its window for its own."""
    probe = rig.session()
    try:
        has_core = front_end_loaded(probe)
        if has_core:
            close_app(rig, probe, len(rig.exit_codes()))
        return has_core
    finally:
        probe.quit()


def main(usage, prepare=None, probe=True):
    """The runner of a suite: the unittest cases of the calling script in one rig.

    `usage` names the suite's arguments before any unittest ones ("NIVORA NIVORA_HEADLESS");
    the first is the app. `prepare(rig, arguments)` runs before the rig starts (the driver
    hands its environment to every app). Unless `probe` is false, the app is started once
    first and the suite is skipped (exit code SKIP) when it has no front end; a case may also
    skip itself with NO_FRONT_END as the reason. Exit code 0 when every case passed, 1 if not.
    """
    count = len(usage.split("[")[0].split())
    if len(sys.argv) < 1 + count:
        print(f"usage: {os.path.basename(sys.argv[0])} {usage}", file=sys.stderr)
        return 2
    arguments = sys.argv[1 : 1 + count]
    started = time.monotonic()
    rig = Rig(arguments[0])
    try:
        if prepare:
            prepare(rig, arguments)
        rig.start()
        if probe and not probe_front_end(rig):
            print("skipped:", NO_FRONT_END)
            return SKIP
        program = unittest.main(argv=[sys.argv[0]] + sys.argv[1 + count :], exit=False, verbosity=2)
        result = program.result
        failed = len(result.failures) + len(result.errors)
        skipped = len(result.skipped)
        print(
            f"{result.testsRun - failed - skipped} passed, {failed} failed, {skipped} skipped"
            f" in {time.monotonic() - started:.1f} s"
        )
        if failed:
            print(rig.log("driver.log")[-4000:])
        reasons = {reason for _, reason in result.skipped}
        if (
            not failed
            and result.testsRun
            and skipped == result.testsRun
            and reasons == {NO_FRONT_END}
        ):
            return SKIP
        return 0 if result.wasSuccessful() else 1
    finally:
        rig.stop()


__all__ = [
    "CALL",
    "DEADLINE_S",
    "NO_FRONT_END",
    "Recorder",
    "SCREEN",
    "SKIP",
    "Rig",
    "Session",
    "StandIn",
    "WebDriverError",
    "close_app",
    "double_press",
    "free_port",
    "front_end_loaded",
    "invoke",
    "listening",
    "main",
    "run",
    "sign_in",
    "wait_core",
    "wait_layout",
    "wait_until",
    "window_id",
]
