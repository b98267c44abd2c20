"""End-to-end tests of the frame around every screen and of what the app does before it:
the move of an older data folder, links handed to the desktop, the rail, the drawer
preference across restarts, the route history and file drops. The real window, page and
bridge, with the stand-in account server.

    dbus-run-session -- python3 frame_e2e.py /path/to/build/nivora /path/to/build/nivora-headless

Exit code 77 (skipped) when the program was built without the front end.
"""

import json
import os
import shutil
import subprocess
import sys
import unittest
import urllib.request

import drops
import rig
from rig import (
    Recorder,
    SCREEN,
    SUBPROCESS_TIMEOUT_S,
    close_app,
    invoke,
    wait_core,
    wait_layout,
    wait_until,
    window_id,
)

HERE = os.path.dirname(os.path.abspath(__file__))

RIG = None
STANDIN = None
HEADLESS = None
OPENER_LOG = None  # one JSON line per run of the fake xdg-open: its arguments

ACCOUNT = {"email": "aluna@example.org", "password": "senha-forte-1"}


# -- the data folder and the headless host ------------------------------------------------


def data_home():
    return RIG.env["XDG_DATA_HOME"]


def clear_data():
    """Removes the app's folders (of every name) from the data and cache folders, as on a
    machine that never ran it. The rig's keyring lives beside them and stays."""
    for folder in (data_home(), RIG.env["XDG_CACHE_HOME"]):
        for entry in os.listdir(folder):
            if entry.startswith("app."):
                shutil.rmtree(os.path.join(folder, entry))


def headless(*calls):
    """Runs (command, args) pairs through build/nivora-headless on the rig's folders and
    keyring; their answers in order."""
    return rig.headless(RIG, HEADLESS, *calls)


def sign_in():
    """An account on the stand-in server, signed in on this machine before the app starts."""
    rig.sign_in(STANDIN, ACCOUNT, lambda command, args: headless((command, args))[0])


# -- the running app ------------------------------------------------------------------------


class App:
    """One run of the app: `with App() as session:`, ended by closing its window."""

    def __enter__(self):
        self.codes_before = len(RIG.exit_codes())
        self.exit_code = None
        self.session = RIG.session()
        wait_core(self.session)
        return self.session

    def __exit__(self, *exc):
        try:
            self.exit_code = close_app(RIG, self.session, self.codes_before)
        finally:
            self.session.quit()


def wait_frame(session):
    # The frame waits for the account's answer from the stand-in server.
    wait_until(
        lambda: session.execute("return !!document.querySelector('.app > nav.rail')"),
        what="the frame",
    )


def rail_state(session):
    """The rail's buttons as the user meets them: label, title, active, icon size."""
    return session.execute(
        """
        return [...document.querySelectorAll("nav.rail > button")].map((b) => ({
            class: b.className.split(" ")[0],
            label: b.getAttribute("aria-label"),
            title: b.getAttribute("title"),
            active: b.classList.contains("active"),
            icon: b.querySelector("svg")?.getAttribute("width") ?? null,
        }));
    """
    )


def drawer_state(session):
    return session.execute(
        """
        const drawer = document.querySelector(".drawer");
        const toggle = document.querySelector("nav.rail .rail-btn");
        return { open: drawer.classList.contains("open"), hidden: drawer.getAttribute("aria-hidden"),
                 label: toggle.getAttribute("aria-label"),
                 stored: localStorage.getItem("zw.drawer.open") };
    """
    )


def screen_point(session, selector):
    """The centre of an element on the screen; the window has no frame of its own."""
    rect = session.window_rect()
    wait_layout(session, rect["width"], rect["height"])
    box = wait_until(
        lambda: session.execute(
            """
        const el = document.querySelector(arguments[0]);
        if (!el) return null;
        const r = el.getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2];
    """,
            selector,
        ),
        what=f"the element {selector}",
    )
    return rect["x"] + box[0], rect["y"] + box[1]


def click(session, selector):
    """A real click through the X server on the element's centre."""
    x, y = screen_point(session, selector)
    RIG.pointer([("move", x, y), ("press",), ("release",)])


def focus_page(session):
    # Keys go to the focused window; a new window gets the focus from openbox.
    wait_until(lambda: session.execute("return document.hasFocus()"), what="the window's focus")


def save_screenshot(session, name):
    folder = os.environ.get("NIVORA_E2E_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        session.screenshot(os.path.join(folder, name))


# -- cases ------------------------------------------------------------------------------------


class Test1LegacyData(unittest.TestCase):
    """The data folder of an earlier name is moved before the window's first call."""

    def test_older_data_folder_is_moved_and_its_settings_answer_through_the_window(self):
        clear_data()
        (defaults,) = headless(("settings_get", {}))
        changed = dict(
            defaults["ok"],
            teacher={"model": "claude-legado-3", "provider_id": "nivora"},
            tutor={"area": "enem", "level": "deep"},
        )
        # Separate runs: the host runs the lines of one run at the same time.
        (saved,) = headless(("settings_save", {"settings": changed}))
        self.assertEqual(saved, {"id": 0, "ok": None})
        (read,) = headless(("settings_get", {}))
        self.assertEqual(read["ok"]["teacher"]["model"], "claude-legado-3")

        # The tree an earlier version left: its folder and database names, with the -wal and
        # -shm companions as the last run left them (committed pages may live only there).
        current = os.path.join(data_home(), "app.nivora.desktop")
        legacy = os.path.join(data_home(), "app.tansilo.desktop")
        os.rename(current, legacy)
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(os.path.join(legacy, "nivora.db" + suffix)):
                os.rename(
                    os.path.join(legacy, "nivora.db" + suffix),
                    os.path.join(legacy, "tansilo.db" + suffix),
                )

        with App() as session:
            wait_until(lambda: window_id(RIG), what="the X window")
            self.assertEqual(invoke(session, "settings_get"), {"ok": read["ok"]})

        self.assertFalse(os.path.lexists(legacy))
        names = sorted(os.listdir(current))
        self.assertIn("nivora.db", names)
        self.assertEqual([name for name in names if name.startswith("tansilo")], [])


def opener_ran():
    """True once the fake opener has written its line whole."""
    try:
        with open(OPENER_LOG) as log:
            return log.read().endswith("\n")
    except FileNotFoundError:
        return False


class Test2Links(unittest.TestCase):
    """open_url hands only https addresses to the desktop's opener."""

    def test_only_https_reaches_the_opener_as_one_argument(self):
        clear_data()
        if os.path.exists(OPENER_LOG):
            os.unlink(OPENER_LOG)
        with App() as session:
            for url in ("http://x", "file:///etc/hostname", "javascript:alert(1)"):
                with self.subTest(url=url):
                    self.assertEqual(
                        invoke(session, "open_url", {"url": url}), {"err": "Só endereços https."}
                    )
            self.assertEqual(
                invoke(session, "open_url", {"url": "https://example.org/a b"}), {"ok": None}
            )
            wait_until(opener_ran, what="the opener to run")
            with open(OPENER_LOG) as log:
                runs = [json.loads(line) for line in log]
            # The refused addresses were answered before this one was asked: none of them ran.
            self.assertEqual(runs, [["https://example.org/a b"]])


class Test3Frame(unittest.TestCase):
    """The frame for a signed-in learner: rail, drawer, stage and route history."""

    def test_frame_shows_the_rail_the_stage_and_the_dark_theme(self):
        clear_data()
        sign_in()
        with App() as session:
            wait_frame(session)
            expected = [
                ("rail-logo", "Nivora, novo objetivo", None, False, None),
                ("rail-btn", "Recolher sessões (Ctrl+B)", "Recolher sessões (Ctrl+B)", True, "18"),
                ("rail-btn", "Início (Ctrl+N)", "Início (Ctrl+N)", True, "18"),
                ("rail-btn", "Biblioteca de PDFs", "Biblioteca de PDFs", False, "18"),
                ("rail-btn", "Revisar", "Revisar", False, "18"),  # nothing due on a new machine
                ("rail-btn", "Grafo de conhecimento", "Grafo de conhecimento", False, "18"),
                ("rail-btn", "Configurações", "Configurações", False, "18"),
            ]
            got = [
                (b["class"], b["label"], b["title"], b["active"], b["icon"])
                for b in rail_state(session)
            ]
            self.assertEqual(got, expected)
            look = session.execute_async(
                """
                const done = arguments[arguments.length - 1];
                const logo = document.querySelector(".rail-logo img");
                const body = getComputedStyle(document.body);
                document.fonts.load('500 14px "Manrope Variable"').then((faces) => done({
                    logo: [new URL(logo.src).pathname, logo.getAttribute("alt")],
                    stage: !!document.querySelector(".app > main.stage .topbar"),
                    drawer: !!document.querySelector(".app > .drawer.open"),
                    badge: !!document.querySelector(".rail-badge"),
                    background: body.backgroundColor,
                    font: body.fontFamily,
                    loaded: faces.map((face) => face.status),
                }), (e) => done({ error: String(e) }));
            """
            )
            self.assertNotIn("error", look)
            self.assertEqual(look["logo"], ["/mark.svg", ""])
            self.assertTrue(look["stage"])
            self.assertTrue(look["drawer"])
            self.assertFalse(look["badge"])
            self.assertEqual(look["background"], "rgb(12, 12, 13)")
            self.assertTrue(look["font"].startswith('"Manrope Variable"'), look["font"])
            # The face's file came through the app's own scheme.
            self.assertTrue(look["loaded"] and set(look["loaded"]) == {"loaded"}, look)
            save_screenshot(session, "frame.png")

    def test_ctrl_b_hides_the_drawer_and_the_choice_survives_a_restart(self):
        clear_data()
        sign_in()
        app = App()
        with app as session:
            wait_frame(session)
            self.assertEqual(
                drawer_state(session),
                {
                    "open": True,
                    "hidden": "false",
                    "label": "Recolher sessões (Ctrl+B)",
                    "stored": None,
                },
            )
            focus_page(session)
            RIG.keys("Control_L", "b")
            closed = {
                "open": False,
                "hidden": "true",
                "label": "Mostrar sessões (Ctrl+B)",
                "stored": "false",
            }
            wait_until(lambda: drawer_state(session) == closed, what="the drawer to close")
            # As the reading tab stores them; they are read once, at the next start.
            session.execute(
                """
                const prefs = { "read.size": 120, "read.font": "serif", "read.width": "wide",
                                "read.spacing": "airy", "read.motion": "reduce" };
                for (const [key, value] of Object.entries(prefs))
                    localStorage.setItem("zw." + key, JSON.stringify(value));
            """
            )
        self.assertEqual(app.exit_code, 0)

        with App() as session:
            wait_frame(session)
            self.assertEqual(drawer_state(session), closed)
            reading = session.execute(
                """
                const root = document.documentElement;
                const css = (name) => root.style.getPropertyValue(name);
                return { scale: css("--read-scale"), font: css("--read-font"), width: css("--read-w"),
                         spacing: css("--read-lh"), still: root.hasAttribute("data-reduce-motion") };
            """
            )
            self.assertEqual(
                reading,
                {
                    "scale": "1.2",
                    "font": '"Literata Variable", Georgia, serif',
                    "width": "880px",
                    "spacing": "1.95",
                    "still": True,
                },
            )
            focus_page(session)
            RIG.keys("Control_L", "b")
            wait_until(lambda: drawer_state(session)["stored"] == "true", what="the drawer to open")
            self.assertEqual(
                drawer_state(session),
                {
                    "open": True,
                    "hidden": "false",
                    "label": "Recolher sessões (Ctrl+B)",
                    "stored": "true",
                },
            )

    def test_rail_arrows_and_ctrl_n_walk_the_route_history(self):
        clear_data()
        sign_in()
        with App() as session:
            wait_frame(session)

            def where():
                # The rail button of the route (the drawer toggle aside) and the arrows' states.
                return session.execute(
                    """
                    const active = [...document.querySelectorAll("nav.rail .rail-btn.active")]
                        .map((b) => b.getAttribute("aria-label")).filter((l) => !l.includes("Ctrl+B"));
                    const arrow = (label) => {
                        const b = document.querySelector(`main.stage .topbar button[aria-label="${label}"]`);
                        return b ? !b.disabled : null;
                    };
                    return [active, arrow("Voltar"), arrow("Avançar")];
                """
                )

            def go(action, expected):
                action()
                wait_until(lambda: where() == expected, what=f"the route and arrows {expected}")

            home, library, graph = "Início (Ctrl+N)", "Biblioteca de PDFs", "Grafo de conhecimento"
            self.assertEqual(where(), [[home], False, False])
            go(
                lambda: click(session, f'nav.rail button[aria-label="{library}"]'),
                [[library], True, False],
            )
            go(
                lambda: click(session, f'nav.rail button[aria-label="{graph}"]'),
                [[graph], True, False],
            )
            back = 'main.stage .topbar button[aria-label="Voltar"]'
            forward = 'main.stage .topbar button[aria-label="Avançar"]'
            go(lambda: click(session, back), [[library], True, True])
            go(lambda: click(session, back), [[home], False, True])
            go(lambda: click(session, forward), [[library], True, True])
            # Ctrl+N goes home as a new step: the way forward is dropped, the way back kept.
            focus_page(session)
            go(lambda: RIG.keys("Control_L", "n"), [[home], True, False])
            go(lambda: click(session, back), [[library], True, True])
            self.assertEqual(session.url(), "nivora://localhost/index.html")


class Test4Drop(unittest.TestCase):
    """Drags from another program onto the window, through the X server's drag protocol."""

    @classmethod
    def setUpClass(cls):
        cls.python = drops.gtk_python()
        if not cls.python:
            raise unittest.SkipTest(
                "no python3 with PyGObject and GTK 3 (python3-gi, gir1.2-gtk-3.0) "
                "for a drag source"
            )

    def drag_onto_window(self, session, kind, items):
        return drops.drag_onto_window(RIG, session, self.python, kind, items, SCREEN)

    def test_dragged_text_and_links_show_no_overlay_and_stay_in_the_app(self):
        clear_data()
        sign_in()
        with Recorder() as recorder, App() as session:
            wait_frame(session)
            for kind, items in (
                ("uris", [recorder.url + "dropped"]),
                ("text", ["um trecho de texto"]),
            ):
                with self.subTest(kind=kind, items=items):
                    seen = self.drag_onto_window(session, kind, items)
                    self.assertIsNotNone(seen["types"], seen)
                    self.assertNotIn("Files", seen["types"])
                    self.assertEqual(seen["overlays"], [])
                    if kind == "uris":
                        self.assertEqual(seen["ended"], "ok", "the link was not dropped")
            # Round trips through the shell's loop give a refused load every chance to go on.
            for _ in range(20):
                self.assertIn("ok", invoke(session, "plugin:app|name"))
            self.assertEqual(recorder.hits, [])

    def test_dragged_pdf_shows_the_overlay_until_it_is_dropped(self):
        clear_data()
        sign_in()
        maker = drops.python_with("import reportlab")
        if not maker:
            self.skipTest("no python3 with reportlab (python3-reportlab) to make a PDF")
        pdf = os.path.join(RIG.root, "apostila de física.pdf")
        subprocess.run(
            [maker, os.path.join(HERE, "study_pdf.py"), pdf],
            check=True,
            timeout=SUBPROCESS_TIMEOUT_S,
        )
        uri = "file://" + urllib.request.pathname2url(pdf)
        with App() as session:
            wait_frame(session)
            seen = self.drag_onto_window(session, "uris", [uri])
            # The shell takes a drag of local files: the page hears of it from the shell only.
            self.assertIsNone(seen["types"], seen)
            self.assertEqual(seen["drops"], 0)
            self.assertEqual([e["type"] for e in seen["shell"]].count("drop"), 1, seen)
            self.assertEqual(seen["ended"], "ok")
            self.assertTrue(seen["overlays"], seen)
            text, icon = seen["overlays"][0]
            self.assertEqual(
                text.split("\n"),
                ["Solte para importar", "PDFs vão para a Biblioteca, prontos para estudar."],
            )
            self.assertEqual(icon, "26")
            # The import ends on the home screen; the library then lists the file.
            wait_until(
                lambda: invoke(session, "docs_list")["ok"]
                and session.execute("return !document.querySelector('.import-toast')"),
                what="the import to end",
            )
            wait_until(
                lambda: session.execute(
                    rig.clicked(
                        "document.querySelector('nav.rail [aria-label=\"Biblioteca de PDFs\"]')"
                    )
                ),
                what="the library's button",
            )
            wait_until(
                lambda: session.execute(
                    "return [...document.querySelectorAll('.library-row .library-title')]"
                    ".map((t) => t.textContent).join()"
                )
                == "Cálculo Diferencial: uma introdução",
                what="the dropped PDF's row in the library",
            )


# -- the run ----------------------------------------------------------------------------------


def install_fake_opener(rig):
    """A stand-in for xdg-open first on PATH, so no browser opens and its arguments can be read."""
    global OPENER_LOG
    folder = os.path.join(rig.root, "bin")
    os.makedirs(folder)
    OPENER_LOG = os.path.join(rig.root, "opened.jsonl")
    opener = os.path.join(folder, "xdg-open")
    with open(opener, "w") as out:
        out.write(
            f"#!{sys.executable}\n"
            "import json, sys\n"
            f"with open({OPENER_LOG!r}, 'a') as log:\n"
            "    log.write(json.dumps(sys.argv[1:]) + '\\n')\n"
        )
    os.chmod(opener, 0o700)
    rig.env["PATH"] = folder + os.pathsep + rig.env.get("PATH", "")


def prepare(rig_, arguments):
    global RIG, STANDIN, HEADLESS
    RIG = rig_
    HEADLESS = os.path.abspath(arguments[1])
    install_fake_opener(RIG)
    STANDIN = RIG.start_standin()


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA NIVORA_HEADLESS [unittest args]", prepare))
