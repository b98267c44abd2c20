"""End-to-end tests of the window's own controls in the signed-in frame: the top bar's window
buttons and drag regions acting on the real window, and a close from the window manager
(Alt+F4) that waits for the page's pending work. The real window under openbox, with real
pointer and key input through the X server, and the stand-in account server.

    dbus-run-session -- python3 window_e2e.py /path/to/build/nivora

Exit code 77 (skipped) when the program was built without the front end.
"""

import re
import sys
import unittest

import rig
from rig import SCREEN, close_app, invoke, run, wait_core, wait_layout, wait_until, window_id

SIZE = (1320, 860)  # the window's size as it opens

RIG = None
STANDIN = None
ACCOUNT = {"email": "aluna@example.org", "password": "senha-forte-1"}


# -- the real window, as the X server and the window manager see it ---------------------------


def geometry(wid):
    """The window's (x, y, width, height) on the screen; it has no frame of its own."""
    info = RIG.x("xwininfo", "-id", wid)

    def field(name):
        return int(re.search(rf"^\s*{name}:\s+(-?\d+)", info, re.M).group(1))

    return (
        field("Absolute upper-left X"),
        field("Absolute upper-left Y"),
        field("Width"),
        field("Height"),
    )


def wm_state(wid):
    return RIG.x("xprop", "-id", wid, "_NET_WM_STATE")


def maximized(wid):
    state = wm_state(wid)
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


# -- the running app --------------------------------------------------------------------------

# Whether any CSS transition still runs: panels slide in and out.
SLIDING = """
return document.getAnimations().some(
  (a) => a instanceof CSSTransition && a.playState === "running");
"""

# How long a click may take to reach a page that still runs scripts before it counts as lost.
LOST_CLICK_S = 15

# Follows the next press and release of the pointer on the page: whether each landed on the
# element `arguments[0]` names, and what the press landed on. Each listener ends with the
# event it heard; one left from an earlier press writes to its own record, not this one.
LISTEN_PRESS = """
const el = document.querySelector(arguments[0]);
const heard = (window.__e2ePress = { released: false });
const within = (event) => !!el && el.contains(event.target);
addEventListener("mousedown", (event) => {
  heard.down = within(event);
  heard.target = event.target.getAttribute?.("class") || event.target.nodeName;
}, { capture: true, once: true });
addEventListener("mouseup", (event) => {
  heard.up = within(event);
  heard.released = true;
}, { capture: true, once: true });
"""


class App:
    """One run of the app: `with App() as app:`; closed through its window at the end unless a
    case ended it already."""

    def __enter__(self):
        self.codes_before = len(RIG.exit_codes())
        self.session = RIG.session()
        try:
            wait_core(self.session)
            self.wid = wait_until(lambda: window_id(RIG), what="the X window")
        except BaseException:
            self.session.quit()
            raise
        return self

    def exited(self):
        return len(RIG.exit_codes()) > self.codes_before

    def wait_exit(self):
        """The exit code, once the process has ended."""
        wait_until(self.exited, what="the app to exit")
        return RIG.exit_codes()[-1]

    def __exit__(self, *exc):
        try:
            if not self.exited():
                close_app(RIG, self.session, self.codes_before)
        finally:
            self.session.quit()

    def js(self, script, *args):
        return self.session.execute(script, *args)

    def wait_frame(self):
        # The frame waits for the account's answer from the stand-in server.
        wait_until(
            lambda: self.js("return !!document.querySelector('.app > main.stage .topbar')"),
            what="the signed-in frame",
        )

    def point(self, selector, at="centre"):
        """A point of an element on the screen: its centre, or (at="background") a point of its
        own box that no child covers."""
        x, y, width, height = geometry(self.wid)
        # After a maximise or a restore the page is laid out anew later than the X window
        # changes: until then its boxes are where they were, outside a smaller window.
        wait_layout(self.session, width, height)
        box = self.js(
            """
            const el = document.querySelector(arguments[0]);
            if (!el) return null;
            const r = el.getBoundingClientRect();
            if (arguments[1] === "centre") return [r.left + r.width / 2, r.top + r.height / 2];
            for (let px = r.left + 1; px < r.right; px += 2) {
                const py = r.top + r.height / 2;
                if (document.elementFromPoint(px, py) === el) return [px, py];
            }
            return null;
        """,
            selector,
            at,
        )
        if box is None:
            raise AssertionError(f"no point of {selector} ({at}) on the page")
        return round(x + box[0]), round(y + box[1])

    def click(self, selector):
        """A real click through the X server on the element's centre, scrolled into view; it
        waits for the element, which a screen may build only after its data arrives."""

        def shown():
            self.js(
                "document.querySelector(arguments[0])?.scrollIntoView({ block: 'center' })",
                selector,
            )
            return self.point(selector)

        point = wait_until(shown, what=f"{selector} on the page", retry=(AssertionError,))
        RIG.pointer([("move", *point), ("press",), ("release",)])

    def click_at_rest(self, selector, unless=lambda: False):
        """A real click on an element once it has stopped moving (a click aimed at where a
        sliding panel's handle was misses it), followed until the page has heard it; what the
        page heard, a record marked lost when it heard nothing, or None when `unless()` came to
        hold first. At rest means no transition
        runs and two reads of its place agree: a starved page may not have begun the slide."""
        last = [None]

        def still():
            if unless():
                return "unless"
            point = self.point(selector)
            settled = point == last[0] and not self.js(SLIDING)
            last[0] = point
            return settled

        if wait_until(still, what=f"{selector} at rest", retry=(AssertionError,)) == "unless":
            return None
        self.js(LISTEN_PRESS, selector)
        self.click(selector)

        # The page handles a release, and the click it makes, in one task: once the release is
        # heard, what the click did is there for the next script to see.
        def heard():
            press = self.js("return window.__e2ePress")
            return press if press["released"] else None

        try:
            return wait_until(heard, timeout_s=LOST_CLICK_S, what="the click")
        except AssertionError:
            # The page runs scripts but heard nothing: the click went to a window over the spot,
            # such as the tooltip of the button the pointer last rested on.
            return heard() or {"released": False, "lost": True}

    def click_until(self, selector, done, what):
        """Real clicks on an element at rest until `done()` holds. No click goes while an
        earlier one may still be on its way; one that landed elsewhere (a panel still settling)
        or whose effect a later render undid is sent again."""
        heard = []

        def attempt():
            if done():
                return True
            heard.append(self.click_at_rest(selector, unless=done))
            return done()

        try:
            wait_until(attempt, what=what)
        except AssertionError as error:
            raise AssertionError(f"{error}; the clicks as the page heard them: {heard}") from None

    def focus(self):
        # Keys go to the focused window; a new window gets the focus from openbox.
        wait_until(lambda: self.js("return document.hasFocus()"), what="the window's focus")

    def open_settings(self, tab=None):
        if not self.js("return !!document.querySelector('.settings-screen')"):
            self.click("nav.rail button[aria-label='Configurações']")
            wait_until(
                lambda: self.js("return !!document.querySelector('.settings-screen')"),
                what="the settings screen",
            )
        if tab:
            wait_until(
                lambda: self.js(
                    rig.clicked(
                        '[...document.querySelectorAll("[role=tab]")].find((b) => b.textContent === arguments[0])'
                    ),
                    tab,
                ),
                what=f"the tab {tab}",
            )
            wait_until(
                lambda: self.js(
                    "return document.querySelector('[role=tab][aria-selected=true]')"
                    "?.textContent === arguments[0]",
                    tab,
                ),
                what=f"the {tab} tab",
            )


def setUpModule():
    """An account on the stand-in server, signed in through the page once; later runs start
    signed in."""
    with App() as app:
        rig.sign_in(STANDIN, ACCOUNT, lambda command, args: invoke(app.session, command, args))


# -- cases ------------------------------------------------------------------------------------


class Test1Bar(unittest.TestCase):
    """The top bar of one signed-in run: window buttons and drag regions."""

    @classmethod
    def setUpClass(cls):
        cls.app = App().__enter__()
        try:
            cls.app.wait_frame()
            # What the page saw of the pointer: mouse-ups, and the elements pressed.
            cls.app.js(
                """
                window.__releases = 0;
                window.__pressed = [];
                window.addEventListener("mouseup", () => window.__releases++, true);
                window.addEventListener("mousedown", (e) => window.__pressed.push(e.target), true);
            """
            )
        except BaseException:
            cls.app.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def tearDown(self):
        # Each case starts from the window as it opens: restored, at its size.
        app = self.app
        if maximized(app.wid):
            invoke(app.session, "plugin:window|toggle_maximize", {"label": "main"})
            wait_until(lambda: not maximized(app.wid), what="restored")
        wait_until(lambda: geometry(app.wid)[2:] == SIZE, what="the size restored")

    def press_and_move(self, start, steps, moves=True):
        """Presses at `start` and moves right and down a step at a time; the window's position
        after each step (stopping once it moved), then releases. When the window should move
        (`moves`) and the steps are over first, the press is kept until the window manager has
        caught up with them (or the deadline passes), and the position it came to is the last
        one seen."""
        wid = self.app.wid
        before = geometry(wid)[:2]
        seen = []
        released = self.app.js("return window.__releases")
        RIG.pointer([("move", *start), ("press",)])
        try:
            for i in range(1, steps + 1):
                RIG.pointer([("move", start[0] + 5 * i, start[1] + 3 * i)])
                seen.append(geometry(wid)[:2])
                if seen[-1] != before:
                    break
            if moves and seen[-1] == before:
                try:
                    wait_until(lambda: geometry(wid)[:2] != before, what="the window to follow")
                except AssertionError:
                    pass
                seen[-1] = geometry(wid)[:2]
        finally:
            RIG.pointer([("release",)])
        if not moves:
            # What the page saw of the press is read after it has heard of the release (a
            # window move takes the pointer away from it).
            wait_until(
                lambda: self.app.js("return window.__releases") > released,
                what="the page to see the release",
            )
        return before, seen

    def double_press(self, point):
        rig.double_press(RIG, point)

    def test_window_buttons_act_on_the_real_window(self):
        app = self.app
        app.click(".topbar .traffic .max")
        wait_until(
            lambda: maximized(app.wid) and geometry(app.wid)[2] == SCREEN[0], what="maximised"
        )
        app.click(".topbar .traffic .max")
        wait_until(
            lambda: not maximized(app.wid) and geometry(app.wid)[2:] == SIZE, what="restored"
        )

        app.click(".topbar .traffic .min")
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in wm_state(app.wid), what="minimised")
        # The app hears of its new state from the X server later than the window manager set it.
        wait_until(
            lambda: invoke(app.session, "plugin:window|is_minimized", {"label": "main"})["ok"],
            what="the app to see itself minimised",
        )
        self.assertEqual(
            invoke(app.session, "plugin:window|is_minimized", {"label": "main"}), {"ok": True}
        )
        RIG.map_window(app.wid)
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in wm_state(app.wid), what="shown again")

    def test_a_drag_on_the_bar_background_moves_the_window(self):
        app = self.app
        for name, selector, at in (
            ("the bar itself", ".stage .topbar", "background"),
            ("the spacer", ".stage .topbar .grow", "centre"),
        ):
            with self.subTest(name):
                home = geometry(app.wid)[:2]
                before, seen = self.press_and_move(app.point(selector, at), 60)
                self.assertNotEqual(seen[-1], before, "the window did not follow the pointer")
                after = wait_until(
                    lambda: (g := geometry(app.wid)) and g[:2] != before and g, what="the move"
                )
                self.assertGreater(after[0], before[0])
                self.assertEqual(after[2:], SIZE)
                self.app.session.set_window_rect(x=home[0], y=home[1])
                wait_until(lambda: geometry(app.wid)[:2] == home, what="the window back in place")

    def test_a_double_press_on_the_bar_toggles_maximise(self):
        app = self.app
        app.js(
            "window.__presses = [];"
            "addEventListener('mousedown', (e) => __presses.push(e.detail), true);"
        )
        self.double_press(app.point(".stage .topbar .grow"))
        wait_until(
            lambda: maximized(app.wid) and geometry(app.wid)[2] == SCREEN[0], what="maximised"
        )
        self.double_press(app.point(".stage .topbar .grow"))
        try:
            wait_until(
                lambda: not maximized(app.wid) and geometry(app.wid)[2:] == SIZE, what="restored"
            )
        except AssertionError as failure:
            state = f"maximised {maximized(app.wid)}, geometry {geometry(app.wid)}"
            state += f", the presses' counts {app.js('return window.__presses')}"
            raise AssertionError(f"{failure}; {state}") from None

    def test_a_press_on_a_crumb_or_an_arrow_does_not_drag(self):
        app = self.app
        for name, selector in (
            ("the home crumb", ".topbar .crumbs button.crumb"),
            ("the current crumb", ".topbar .crumbs .crumb.current"),
            ("the back arrow", ".topbar .nav-arrows button[aria-label='Voltar']"),
        ):
            with self.subTest(name):
                app.open_settings()  # two crumbs, and a way back
                self.assertFalse(
                    app.js(
                        "return document.querySelector(arguments[0]).disabled === true", selector
                    )
                )
                app.js("window.__pressed = [];")
                before, seen = self.press_and_move(app.point(selector), 15, moves=False)
                pressed = app.js(
                    """
                    const el = document.querySelector(arguments[0]);
                    return window.__pressed.map((t) => el === t || el.contains(t));
                """,
                    selector,
                )
                # The press reached the element, and the pointer went on far enough for a drag.
                self.assertEqual(pressed, [True])
                self.assertEqual(len(seen), 15)
                self.assertEqual(set(seen), {before})
                self.assertEqual(geometry(app.wid)[:2], before)


class Test2Close(unittest.TestCase):
    """Cases that end the app."""

    def test_the_close_button_ends_the_process_with_zero(self):
        with App() as app:
            app.wait_frame()
            app.click(".topbar .traffic .close")
            self.assertEqual(app.wait_exit(), 0)
            self.assertIsNone(window_id(RIG))

    # Alt+F4 went around the page's pending save: a change made just before it was lost.
    def test_a_change_followed_at_once_by_alt_f4_is_still_stored_after_a_restart(self):
        with App() as app:
            app.wait_frame()
            before = invoke(app.session, "settings_get")["ok"]
            changed = dict(before, tutor=dict(before.get("tutor") or {}, area="enem"))
            self.assertNotEqual(changed, before)
            # A reading preference, chosen with a real click...
            app.open_settings("Leitura")
            app.click(".settings-body [role=radiogroup][aria-label='Animações'] button:last-child")
            wait_until(
                lambda: app.js("return localStorage.getItem('zw.read.motion')") == '"reduce"',
                what="the preference stored",
            )
            # ...and a save still waiting, as the settings screen's autosave does for 500 ms.
            registered = run(
                app.session,
                """
                const settings = arguments[0];
                t.onCloseRequested(async () => {
                    window.__closeAsked = true;
                    await new Promise((resolve) => setTimeout(resolve, 500));
                    await t.invoke("settings_save", { settings });
                });
            """,
                changed,
            )
            self.assertEqual(registered, {"ok": None})
            app.focus()
            RIG.keys("Alt_L", "F4")
            self.assertEqual(app.wait_exit(), 0)

        with App() as app:
            self.assertEqual(invoke(app.session, "settings_get")["ok"]["tutor"], changed["tutor"])
            self.assertEqual(app.js("return localStorage.getItem('zw.read.motion')"), '"reduce"')
            self.assertTrue(
                app.js("return document.documentElement.hasAttribute('data-reduce-motion')")
            )

    def test_a_page_that_never_answers_is_closed_all_the_same(self):
        with App() as app:
            app.wait_frame()
            registered = run(
                app.session,
                """
                t.onCloseRequested(() => { window.__closeAsked = true; return new Promise(() => {}); });
            """,
            )
            self.assertEqual(registered, {"ok": None})
            app.focus()
            RIG.keys("Alt_L", "F4")
            # The window stays open while the shell waits for the page...
            wait_until(
                lambda: app.js("return window.__closeAsked === true"), what="the page to be asked"
            )
            self.assertIsNotNone(window_id(RIG))
            # ...and no longer than its limit.
            self.assertEqual(app.wait_exit(), 0)


# -- the run ----------------------------------------------------------------------------------


def prepare(rig_, _arguments):
    global RIG, STANDIN
    RIG = rig_
    STANDIN = RIG.start_standin()


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA [unittest args]", prepare))
