"""End-to-end tests of the desktop shell: the real window, page and bridge.

    dbus-run-session -- python3 shell_e2e.py /path/to/build/nivora

Exit code 77 (skipped) when the program was built without the front end.
"""

import json
import sys
import unittest

import rig
from rig import (
    Recorder,
    SCREEN,
    close_app,
    invoke,
    run,
    wait_core,
    wait_layout,
    wait_until,
    window_id,
)

RIG = None


def raw_fetch(session, command, body, with_key=True):
    """A call made by hand, as a foreign script would: status and answer text."""
    return run(
        session,
        """
        const ipc = window.__NIVORA_IPC__;
        const headers = { "content-type": "application/json" };
        if (arguments[2]) headers[ipc.keyHeader] = ipc.key;
        const response = await fetch(ipc.endpoint + encodeURIComponent(arguments[0]),
                                     { method: "POST", headers, body: arguments[1] });
        return [response.status, await response.text()];
    """,
        command,
        body,
        with_key,
    )["ok"]


class Test1Shell(unittest.TestCase):
    """One running app, shared by the cases that leave it as they found it."""

    @classmethod
    def setUpClass(cls):
        cls.session = RIG.session()
        wait_core(cls.session)

    @classmethod
    def tearDownClass(cls):
        cls.session.quit()

    def test_window_opens_undecorated_at_its_size_with_a_minimum(self):
        rect = self.session.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1320, 860))
        wid = wait_until(lambda: window_id(RIG), what="the X window")
        props = RIG.x(
            "xprop", "-id", wid, "_NET_FRAME_EXTENTS", "WM_NORMAL_HINTS", "WM_CLASS", "_NET_WM_NAME"
        )
        self.assertIn("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0", props)  # no native frame
        self.assertIn("program specified minimum size: 1000 by 600", props)
        self.assertIn('WM_CLASS(STRING) = "app.nivora.desktop", "app.nivora.desktop"', props)
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Nivora"', props)

        self.session.set_window_rect(width=800, height=500)
        try:
            rect = self.session.window_rect()
            self.assertGreaterEqual(rect["width"], 1000)
            self.assertGreaterEqual(rect["height"], 600)
        finally:
            self.session.set_window_rect(width=1320, height=860)
        wait_until(lambda: self.session.window_rect()["width"] == 1320, what="the size restored")

    def test_page_runs_its_modules_under_the_policy(self):
        self.assertEqual(self.session.url(), "nivora://localhost/index.html")
        self.assertEqual(self.session.title(), "Nivora")
        loaded = run(
            self.session,
            """
            const violations = [];
            document.addEventListener("securitypolicyviolation", (e) => violations.push(e.blockedURI));
            const urls = [...document.querySelectorAll("script[src], link[rel=modulepreload]")]
                .map((e) => e.src || e.href);
            for (const url of urls) await import(url);  // served as JavaScript and allowed by 'self'
            return { count: urls.length, violations };
        """,
        )
        self.assertGreater(loaded["ok"]["count"], 1, loaded)
        self.assertEqual(loaded["ok"]["violations"], [])
        state = self.session.execute(
            """
            let evaluated = "ran";
            try { eval("1"); } catch (e) { evaluated = e.name; }
            const inline = document.createElement("script");
            inline.textContent = "window.__inlineRan = true;";
            document.head.appendChild(inline);
            return { evaluated, inline: window.__inlineRan === true,
                     rendered: document.getElementById("root")?.childElementCount ?? -1 };
        """
        )
        self.assertEqual(state["evaluated"], "EvalError")
        self.assertFalse(state["inline"])
        self.assertGreater(state["rendered"], 0)
        wasm = run(
            self.session,
            """
            const bytes = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]);
            await WebAssembly.compile(bytes);
            const worker = new Worker(URL.createObjectURL(new Blob(["postMessage(6 * 7)"])));
            return await new Promise((resolve) => { worker.onmessage = (e) => resolve(e.data); });
        """,
        )
        self.assertEqual(wasm, {"ok": 42})

    def test_command_round_trip_through_the_bridge(self):
        answer = invoke(self.session, "settings_get")
        self.assertIn("ok", answer, answer)
        self.assertIsInstance(answer["ok"]["providers"], list)
        self.assertEqual(invoke(self.session, "plugin:app|version"), {"ok": "0.1.0"})
        self.assertEqual(invoke(self.session, "plugin:app|name"), {"ok": "Nivora"})

    def test_unknown_command_is_rejected_with_its_name(self):
        self.assertEqual(
            invoke(self.session, "no_such_command"), {"err": "Command no_such_command not found"}
        )

    def test_call_without_the_key_is_refused_and_changes_nothing(self):
        before = invoke(self.session, "settings_get")["ok"]
        changed = dict(before, tutor={"area": "enem"})
        status, text = raw_fetch(
            self.session, "settings_save", json.dumps({"settings": changed}), with_key=False
        )
        self.assertEqual((status, text), (403, '"invalid invoke key"'))
        self.assertEqual(invoke(self.session, "settings_get")["ok"], before)
        # The same call with the key does change them, so the refusal above is what kept them.
        self.assertEqual(invoke(self.session, "settings_save", {"settings": changed}), {"ok": None})
        try:
            self.assertEqual(invoke(self.session, "settings_get")["ok"]["tutor"], {"area": "enem"})
        finally:
            invoke(self.session, "settings_save", {"settings": before})

    def test_call_from_another_origin_is_refused_and_changes_nothing(self):
        before = invoke(self.session, "settings_get")["ok"]
        changed = dict(before, tutor={"area": "enem"})
        # A sandboxed frame has an opaque origin; it is handed the right key on purpose.
        self.session.execute(
            """
            const frame = document.createElement("iframe");
            frame.id = "foreign";
            frame.setAttribute("sandbox", "allow-scripts");
            frame.srcdoc = "<p>foreign</p>";
            document.body.appendChild(frame);
        """
        )
        key = self.session.execute("return window.__NIVORA_IPC__.key")
        wait_until(
            lambda: self.session.execute(
                "return document.getElementById('foreign').contentDocument === null"
            ),
            what="the frame",
        )
        self.session.command("POST", "/frame", {"id": 0})
        try:
            result = self.session.execute_async(
                """
                const done = arguments[arguments.length - 1];
                fetch("nivora://localhost/__ipc/settings_save", { method: "POST",
                      headers: { "content-type": "application/json", "x-nivora-invoke-key": arguments[0] },
                      body: JSON.stringify({ settings: arguments[1] }) })
                  .then(async (r) => done([r.status, await r.text()]), (e) => done(["failed", String(e)]));
            """,
                key,
                changed,
            )
        finally:
            self.session.command("POST", "/frame", {"id": None})
            self.session.execute("document.getElementById('foreign').remove()")
        # The answer is a refusal the frame may not even read (no CORS for it).
        self.assertNotEqual(result[0], 200, result)
        self.assertEqual(invoke(self.session, "settings_get")["ok"], before)

    def test_plugin_command_without_a_grant_is_refused(self):
        self.assertEqual(
            invoke(self.session, "plugin:window|set_title", {"label": "main", "value": "x"}),
            {"err": "plugin:window|set_title not allowed by ACL"},
        )
        self.assertEqual(
            invoke(self.session, "plugin:window|title", {"label": "main"}), {"ok": "Nivora"}
        )
        self.assertEqual(
            invoke(self.session, "plugin:notification|notify", {"title": "x"}),
            {"err": "plugin:notification|notify not allowed by ACL"},
        )
        self.assertEqual(
            invoke(self.session, "plugin:image|from_path", {"path": "/etc/passwd"}),
            {"err": "plugin:image|from_path is not supported on this platform"},
        )

    def test_navigation_to_another_address_stays_in_the_app(self):
        with Recorder() as recorder:
            self.session.execute("window.__stayed = true;")
            self.session.navigate(recorder.url + "navigated")
            self.session.execute("location.href = arguments[0];", recorder.url + "assigned")
            self.session.execute("location.href = 'file:///etc/hostname';")
            self.session.execute(
                """
                const link = document.createElement("a");
                link.href = arguments[0]; link.target = "_blank"; link.id = "blank-link";
                document.body.appendChild(link); link.click(); link.remove();
            """,
                recorder.url + "new-window",
            )
            # Round trips through the shell's loop give the refused loads every chance to go on.
            for _ in range(20):
                self.assertIn("ok", invoke(self.session, "plugin:app|name"))
            self.assertEqual(self.session.url(), "nivora://localhost/index.html")
            self.assertTrue(self.session.execute("return window.__stayed === true"))
            self.assertEqual(recorder.hits, [])

    def test_channel_messages_arrive_before_the_answer_settles(self):
        result = run(
            self.session,
            """
            const got = [];
            const channel = new t.Channel((m) => got.push(m.n));
            const answer = await t.invoke("automation:channel", { count: 200, onEvent: channel });
            return { answer, got };
        """,
        )
        self.assertEqual(result["ok"]["answer"], {"sent": 200})
        self.assertEqual(result["ok"]["got"], list(range(1, 201)))

    def test_raw_body_goes_up_and_comes_back_with_its_headers(self):
        result = run(
            self.session,
            """
            const bytes = new Uint8Array(3 * 1024 * 1024);
            for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + 7) & 255;
            const back = new Uint8Array(await t.invoke("automation:echo", bytes, { headers: { "x-doc-id": "d1" } }));
            const same = back.length === bytes.length && back.every((b, i) => b === bytes[i]);
            const seen = await t.invoke("automation:echo", { a: 1 }, { headers: { "X-Doc-Id": "d2" } });
            return { same, header: seen.headers["x-doc-id"], args: seen.args };
        """,
        )
        self.assertEqual(result, {"ok": {"same": True, "header": "d2", "args": {"a": 1}}})

    def test_window_commands_act_on_the_real_window(self):
        self.assertEqual(
            invoke(self.session, "plugin:window|toggle_maximize", {"label": "main"}), {"ok": None}
        )
        wait_until(lambda: self.session.window_rect()["width"] == SCREEN[0], what="maximised")
        self.assertEqual(
            invoke(self.session, "plugin:window|is_maximized", {"label": "main"}), {"ok": True}
        )
        invoke(self.session, "plugin:window|toggle_maximize", {"label": "main"})
        wait_until(lambda: self.session.window_rect()["width"] == 1320, what="restored")

        self.assertEqual(
            invoke(self.session, "plugin:window|minimize", {"label": "main"}), {"ok": None}
        )
        wait_until(
            lambda: invoke(self.session, "plugin:window|is_minimized", {"label": "main"})["ok"],
            what="minimised",
        )
        wid = window_id(RIG)
        self.assertIn("_NET_WM_STATE_HIDDEN", RIG.x("xprop", "-id", wid, "_NET_WM_STATE"))
        RIG.map_window(wid)
        wait_until(
            lambda: not invoke(self.session, "plugin:window|is_minimized", {"label": "main"})["ok"],
            what="shown again",
        )


class Test1Pointer(unittest.TestCase):
    """Drag regions and edge resizing with real pointer input."""

    @classmethod
    def setUpClass(cls):
        cls.session = RIG.session()
        wait_core(cls.session)
        # Our own region and button, so the cases do not depend on the page's layout.
        cls.session.execute(
            """
            const region = document.createElement("div");
            region.id = "e2e-drag";
            region.setAttribute("data-drag-region", "");
            region.style.cssText = "position:fixed;left:400px;top:300px;width:300px;height:120px;"
                + "z-index:2147483647;background:#345";
            const button = document.createElement("button");
            button.id = "e2e-button";
            button.textContent = "x";
            button.style.cssText = "position:absolute;left:10px;top:10px;width:40px;height:40px";
            button.onmousedown = () => { window.__pressed = (window.__pressed || 0) + 1; };
            region.appendChild(button);
            document.body.appendChild(region);
            window.__releases = 0;
            window.addEventListener("mouseup", () => window.__releases++, true);
        """
        )

    @classmethod
    def tearDownClass(cls):
        cls.session.quit()

    def screen_point(self, element_id, dx, dy):
        rect = self.session.window_rect()
        wait_layout(self.session, rect["width"], rect["height"])
        box = self.session.execute(
            "const r = document.getElementById(arguments[0]).getBoundingClientRect(); return [r.left, r.top];",
            element_id,
        )
        return rect["x"] + box[0] + dx, rect["y"] + box[1] + dy

    def drag(self, start, offsets, until=None):
        """Presses at `start`, moves by each offset in turn and releases. With `until`, it stops
        once that holds; when the moves are over first, it keeps the press until the window
        manager has caught up with them or the deadline passes. Whether `until` held."""
        RIG.pointer([("move", *start), ("press",)])
        try:
            for dx, dy in offsets:
                RIG.pointer([("move", start[0] + dx, start[1] + dy)])
                if until and until():
                    return True
            if until is None:
                return None
            try:
                return bool(wait_until(until, what="the window manager to follow the pointer"))
            except AssertionError:
                return False
        finally:
            RIG.pointer([("release",)])

    def test_pressing_the_region_and_moving_moves_the_window(self):
        before = self.session.window_rect()
        start = self.screen_point("e2e-drag", 200, 80)
        moved = self.drag(
            start,
            [(4 * i, 3 * i) for i in range(1, 60)],
            until=lambda: self.session.window_rect()["x"] != before["x"],
        )
        self.assertTrue(moved, "the window did not follow the pointer")
        after = wait_until(
            lambda: (r := self.session.window_rect()) and r["x"] != before["x"] and r,
            what="the move",
        )
        self.assertGreater(after["x"], before["x"])
        self.assertEqual((after["width"], after["height"]), (1320, 860))

    def test_a_button_inside_the_region_keeps_its_press(self):
        before = self.session.window_rect()
        start = self.screen_point("e2e-button", 20, 20)
        released = self.session.execute("return window.__releases")
        self.drag(start, [(6 * i, 0) for i in range(1, 15)])
        # The page hears of the press and the release later than the X server does.
        wait_until(
            lambda: self.session.execute("return window.__releases") > released,
            what="the page to see the release",
        )
        self.assertEqual(self.session.execute("return window.__pressed"), 1)
        self.assertEqual(self.session.window_rect()["x"], before["x"])

    def double_press(self, point):
        rig.double_press(RIG, point)

    def test_double_press_on_the_region_toggles_maximise(self):
        self.double_press(self.screen_point("e2e-drag", 200, 80))
        wait_until(lambda: self.session.window_rect()["width"] == SCREEN[0], what="maximised")
        self.double_press(self.screen_point("e2e-drag", 200, 80))
        wait_until(lambda: self.session.window_rect()["width"] == 1320, what="restored")

    def test_the_right_edge_resizes_the_undecorated_window(self):
        # Wherever an earlier case dragged it, the window starts with its right edge on screen:
        # on a busy machine the window manager follows a drag's moves late, so far to the right.
        self.session.set_window_rect(x=40, y=40)
        rect = wait_until(
            lambda: (r := self.session.window_rect()) and r["x"] == 40 and r, what="placed"
        )
        edge = (rect["x"] + rect["width"] - 2, rect["y"] + rect["height"] // 2)
        grew = self.drag(
            edge,
            [(10 * i, 0) for i in range(1, 30)],
            until=lambda: self.session.window_rect()["width"] > rect["width"],
        )
        self.assertTrue(grew, "the edge did not resize the window")
        self.session.set_window_rect(width=1320, height=860)


class Test2Lifetime(unittest.TestCase):
    """Cases that end the app."""

    def test_close_ends_the_process_with_zero_and_keeps_local_storage(self):
        session = RIG.session()
        try:
            wait_core(session)
            codes_before = len(RIG.exit_codes())
            value = session.execute(
                """
                const value = "kept-" + Math.random();
                localStorage.setItem("zw.e2e", value);
                return value;
            """
            )
            self.assertEqual(close_app(RIG, session, codes_before), 0)
        finally:
            session.quit()

        again = RIG.session()
        try:
            wait_core(again)
            self.assertEqual(again.execute('return localStorage.getItem("zw.e2e")'), value)
        finally:
            again.quit()


def prepare(rig_, _arguments):
    global RIG
    RIG = rig_


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA [unittest args]", prepare))
