"""End-to-end tests of the whiteboard and of the tutor, pen and model settings tabs: choices
saved when the screen is left or the window closed at once, the pen side stored and followed
by the session screen, and strokes drawn with the real pointer on a planted session's pad,
exported as the PNG that reaches the hosted tutor. The real window under openbox, real pointer
and key input through the X server, the stand-in account and hosted services.

    dbus-run-session -- python3 ink_e2e.py /path/to/build/nivora /path/to/build/nivora-headless

Exit code 77 (skipped) when the program was built without the front end.
"""

import base64
import json
import os
import struct
import sys
import unittest
import zlib

import account_e2e
import frame_e2e
import rig
import window_e2e
from rig import invoke, wait_until
from window_e2e import App

ACCOUNT = {"email": "aluna@example.org", "password": "senha-forte-1"}
INK_SESSION = "Gráfico da parábola"
OTHER_SESSION = "Sessão para a lixeira"
INK_QUESTION = {"kind": "ink", "prompt": "Esboce o gráfico de y = x² entre -2 e 2."}
SESSIONS = {}  # title -> id, planted once for the run

# What a learner does in the page besides the real keys and clicks.
HELPERS = """
const type = (input, value) => {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value").set;
  setter.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
const pad = () => document.querySelector(".session-screen .ink-pad");
const handle = () => pad()?.querySelector(".ink-handle");
const attach = () => [...document.querySelectorAll(".session-screen .composer-actions .icon-btn")]
  .find((b) => /anexar/i.test(b.title));
const clearButton = () => pad()?.querySelector(".ink-clear");
"""
LEFT_HINT = (
    "À esquerda: para quem escreve com a mão esquerda direto na tela, a mão não cobre a conversa."
)


def headless_ok(command, args=None):
    answer = frame_e2e.headless((command, args or {}))[0]
    if "ok" not in answer:
        raise AssertionError(f"{command} failed: {answer}")
    return answer["ok"]


def mark(app, selector, text, name):
    """Tags the element of `selector` whose text (or accessible name) starts with `text` as
    data-e2e=`name`, for a real click; fails when there is none."""
    found = app.js(
        """
        const el = [...document.querySelectorAll(arguments[0])].find((e) =>
            (e.getAttribute("aria-label") ?? e.textContent).trim().startsWith(arguments[1]));
        if (el) el.dataset.e2e = arguments[2];
        return !!el;
    """,
        selector,
        text,
        name,
    )
    if not found:
        raise AssertionError(f"no {selector} reading {text!r}")
    return f"[data-e2e='{name}']"


def page(app, script, *args):
    return app.js(HELPERS + script, *args)


def wait_page(app, script, what, *args):
    return wait_until(lambda: page(app, script, *args), what=what)


def plant(title, tutor_text):
    created = headless_ok(
        "session_create", {"title": title, "goal": title, "mode": "teach", "docId": None}
    )
    headless_ok(
        "message_add", {"sessionId": created["id"], "role": "user", "body": {"text": title}}
    )
    headless_ok(
        "message_add",
        {"sessionId": created["id"], "role": "assistant", "body": {"text": tutor_text}},
    )
    return created["id"]


def open_session(app, title):
    app.wait_frame()
    selector = mark(app, ".drawer-open", title, "session-" + SESSIONS[title])
    app.click(selector)
    wait_page(app, "return !!handle();", "the session screen with its pad")


def board_stroke(app, start, end, steps=12):
    """A straight stroke with the real mouse between two points of the board's centre frame."""
    x, y = app.point(".session-screen .ink-board")
    moves = [
        (
            "move",
            x + start[0] + (end[0] - start[0]) * i / steps,
            y + start[1] + (end[1] - start[1]) * i / steps,
        )
        for i in range(1, steps + 1)
    ]
    window_e2e.RIG.pointer(
        [("move", x + start[0], y + start[1]), ("press",)] + moves + [("release",)]
    )


def model_requests():
    return [
        json.loads(entry["body"])
        for entry in window_e2e.STANDIN.control("requests")["requests"]
        if entry["method"] == "POST" and entry["path"] == "/v1/messages"
    ]


def reply(text):
    events = [
        {"type": "message_start", "message": {"usage": {"input_tokens": 10, "output_tokens": 1}}},
        {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
        {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": text}},
        {"type": "content_block_stop", "index": 0},
        {
            "type": "message_delta",
            "delta": {"stop_reason": "end_turn"},
            "usage": {"output_tokens": 5},
        },
        {"type": "message_stop"},
    ]
    window_e2e.STANDIN.control("hosted/stream", {"events": events})


def png_bytes_info(raw):
    """(width, height, top-left RGB) of a PNG, decoded with zlib and struct."""
    assert raw[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks = 8, {}
    idat = b""
    while at < len(raw):
        (length,) = struct.unpack(">I", raw[at : at + 4])
        kind = raw[at + 4 : at + 8]
        body = raw[at + 8 : at + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks.setdefault(kind, body)
        at += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert depth == 8 and colour in (2, 6), (depth, colour)
    channels = 4 if colour == 6 else 3
    pixels = zlib.decompress(idat)
    # The first row's filter byte, then its first pixel; filters 0, 1 and 4 (no row above)
    # leave the first pixel as it is, filter 2 too on the first row, 3 halves it.
    row_filter, first = pixels[0], pixels[1 : 1 + channels]
    assert row_filter in (0, 1, 2, 4), row_filter
    return width, height, tuple(first[:3])


def store_settings(**fields):
    """Stores fields over the settings record through the headless host (app not running)."""
    settings = headless_ok("settings_get")
    for provider in settings["providers"]:
        provider.pop("has_key", None)
    settings.update(fields)
    headless_ok("settings_save", {"settings": settings})


def wait_loaded(app, selector, text):
    # The screen saves nothing it has not loaded: wait for a stored value to show.
    wait_until(
        lambda: app.js(
            "return [...document.querySelectorAll(arguments[0])].some((e) =>"
            " e.textContent.includes(arguments[1]))",
            selector,
            text,
        ),
        what=f"{text!r} in {selector}",
    )


class Test1SettingsSaved(unittest.TestCase):
    def test_1_tutor_level_saved_when_leaving_at_once(self):
        store_settings(tutor={"area": "faculdade", "language": "en"})
        with App() as app:
            app.wait_frame()
            app.open_settings("Tutor")
            wait_loaded(app, ".lang-trigger", "English")
            technical = mark(app, "[role=radio]", "Técnico", "technical")
            home = "nav.rail button[aria-label^='Início']"
            first, second = app.point(technical), app.point(home)
            account_e2e.shot(app.session, "tutor-tab")
            # Início pressed as soon as the choice shows: well within the save's 500 ms.
            pointer = window_e2e.RIG.pointer
            pointer([("move", *first), ("press",), ("release",)])
            wait_until(
                lambda: app.js(f'return document.querySelector("{technical}").ariaChecked')
                == "true",
                what="Técnico chosen",
            )
            pointer([("move", *second), ("press",), ("release",)])
            wait_until(
                lambda: not app.js("return !!document.querySelector('.settings-screen')"),
                what="the home screen",
            )
        tutor = headless_ok("settings_get")["tutor"]
        self.assertEqual((tutor["level"], tutor["language"]), ("technical", "en"))

    def test_2_model_saved_when_the_window_closes_at_once(self):
        store_settings(teacher={"provider_id": "nivora", "model": "claude-haiku-5-5"})
        with App() as app:
            app.wait_frame()
            app.open_settings("Modelo")
            wait_loaded(app, "[role=radio][aria-checked=true]", "Haiku")
            account_e2e.shot(app.session, "model-tab")
            app.focus()
            sonnet = mark(app, "[role=radio]", "Sonnet", "sonnet")
            app.click_until(
                sonnet,
                lambda: app.js(f'return document.querySelector("{sonnet}").ariaChecked') == "true",
                what="Sonnet chosen",
            )
            # Closed as soon as the choice shows: well within the save's 500 ms.
            window_e2e.RIG.keys("Alt_L", "F4")
            app.wait_exit()
        self.assertEqual(
            headless_ok("settings_get")["teacher"],
            {"provider_id": "nivora", "model": "claude-sonnet-5-5"},
        )
        with App() as app:
            app.wait_frame()
            chip = wait_until(
                lambda: app.js(
                    "return document.querySelector(\"button[title='Trocar o modelo do tutor']\")"
                    "?.textContent"
                ),
                what="the model chip",
            )
            self.assertEqual(chip.strip(), "Sonnet")

    def test_3_pen_side_stored_at_once_and_hint_follows(self):
        with App() as app:
            app.wait_frame()
            app.open_settings("Caneta")
            account_e2e.shot(app.session, "pen-tab")
            app.click(mark(app, "[role=radio]", "Esquerda", "left"))
            wait_until(
                lambda: app.js("return localStorage.getItem('zw.ink.side')") == '"left"',
                what="the stored side",
            )
            hints = app.js(
                "return [...document.querySelectorAll('.row-hint')].map((h) => h.textContent)"
            )
            self.assertIn(LEFT_HINT, hints)
            open_session(app, INK_SESSION)
            self.assertTrue(page(app, "return pad().classList.contains('left');"))
            self.assertLess(
                page(app, "return pad().getBoundingClientRect().left;"),
                page(
                    app, "return document.querySelector('.chat-col').getBoundingClientRect().left;"
                ),
            )
            # Back to the right for the cases that follow.
            app.js("localStorage.setItem('zw.ink.side', JSON.stringify('right'));")


class Test2Pad(unittest.TestCase):
    """One run of the app on the planted ink question, pad closed and opened by its handle."""

    @classmethod
    def setUpClass(cls):
        cls.app = App().__enter__()
        app = cls.app
        app.wait_frame()
        # The pad must stay closed on the ink question: auto-open off, through the pen tab.
        app.open_settings("Caneta")
        wait_page(
            app,
            """
            const sw = document.querySelector("[role=switch][aria-label='Abrir sozinho']");
            if (!sw) return false;
            if (sw.ariaChecked === "true") sw.click();
            return true;
        """,
            "the switch Abrir sozinho",
        )
        open_session(app, INK_SESSION)
        # Room for the conversation beside the pad: the focus layout, without the map.
        wait_page(
            app,
            """
            const focus = [...document.querySelectorAll('.session-bar button')].find((b) =>
                b.textContent.trim() === 'Foco');
            if (!focus || !pad()) return false;
            focus.click();
            if (pad().classList.contains('open')) handle().click();
            return true;
        """,
            "the session bar and the pad",
        )
        wait_page(app, "return !pad().classList.contains('open');", "the closed pad")

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def test_1_handle_opens_the_pad_after_its_attention_highlight(self):
        app = self.app
        state = page(
            app,
            "return {open: pad().classList.contains('open'), attention:"
            " pad().classList.contains('attention'), title: handle().title,"
            " attach: attach()?.title, disabled: attach()?.disabled};",
        )
        self.assertEqual(
            state,
            {
                "open": False,
                "attention": True,
                "title": "Abrir quadro (caneta)",
                "attach": "Desenhe no quadro para anexar",
                "disabled": True,
            },
        )

        # The handle slides with the pad: each click waits for it to rest.
        def toggle(opens, what):
            app.click_until(
                ".session-screen .ink-handle",
                lambda: page(app, "return pad().classList.contains('open');") == opens,
                what=what,
            )

        toggle(True, "the open pad")
        self.assertEqual(page(app, "return handle().title;"), "Recolher quadro")
        self.assertEqual(page(app, "return localStorage.getItem('zw.ink.open');"), "true")
        self.assertFalse(page(app, "return pad().classList.contains('attention');"))
        # And closed again by the same handle, the choice stored each time.
        toggle(False, "the closed pad")
        self.assertEqual(page(app, "return localStorage.getItem('zw.ink.open');"), "false")
        toggle(True, "the pad open again")
        # Its width settles once the panel has opened.
        wait_page(
            app,
            "return document.querySelector('.ink-board').getBoundingClientRect().width > 300;",
            "the board's width",
        )

    def test_2_stroke_attached_and_sent_reaches_the_tutor_as_a_png(self):
        app = self.app
        board_stroke(app, (-150, -50), (150, 50))
        wait_page(app, "return !pad().querySelector('.ink-empty');", "the first stroke")
        wait_page(app, "return attach()?.title === 'Anexar o quadro à resposta';", "attach on")
        self.assertFalse(page(app, "return attach().disabled;"))
        account_e2e.shot(app.session, "pad-stroke")
        # The ink question turned the drawing's attachment on with the first stroke.
        self.assertTrue(page(app, "return attach().classList.contains('on');"))
        before = len(model_requests())
        reply("Boa! É uma parábola com vértice na origem.")
        page(
            app,
            "type(document.querySelector('.session-screen .answer-field'), 'Aqui está o gráfico');",
        )
        app.click(".session-screen .send-btn")
        wait_until(lambda: len(model_requests()) > before, what="the tutor's request")
        parts = model_requests()[-1]["messages"][-1]["content"]
        kinds = [part["type"] for part in parts]
        image_at = kinds.index("image")
        self.assertGreater(image_at, 0, kinds)
        self.assertEqual(kinds[image_at - 1], "text")
        self.assertIn("Aqui está o gráfico", parts[image_at - 1]["text"])
        self.assertLess(image_at, len(parts) - 1, kinds)
        image = parts[image_at].get("source", parts[image_at])
        self.assertEqual(image["media_type"], "image/png")
        width, height, corner = png_bytes_info(base64.b64decode(image["data"]))
        self.assertEqual((width, height), (752, 352))
        self.assertLessEqual(max(width, height), 1600)
        self.assertEqual(corner, (255, 255, 255))
        wait_page(app, "return !!pad().querySelector('.ink-empty');", "the pad cleared")
        self.assertTrue(page(app, "return clearButton().disabled;"))
        stored = [
            m["body"].get("ink")
            for m in headless_ok("session_get", {"id": SESSIONS[INK_SESSION]})["messages"]
            if m["role"] == "user" and m["body"].get("ink")
        ]
        self.assertEqual(stored, ["data:image/png;base64," + image["data"]])

    def test_3_each_tool_draws_and_the_eraser_removes(self):
        app = self.app

        def tool(title):
            app.click(f".session-screen .ink-btn[title='{title}']")

        def draw(start, end, count):
            board_stroke(app, start, end)
            wait_page(
                app,
                "return pad().dataset.strokes === arguments[0];",
                f"{count} strokes",
                str(count),
            )

        draw((-120, -90), (100, -60), 1)
        tool("Marca-texto (M)")
        app.click(".session-screen .ink-swatch[title='Azul (2)']")
        draw((-120, -20), (100, -20), 2)
        tool("Caneta (P ou B)")
        app.click(".session-screen .ink-swatch[title='Vermelho (3)']")
        draw((-120, 40), (100, 80), 3)
        draw((-120, 110), (100, 110), 4)
        account_e2e.shot(app.session, "pad-tools")
        tool("Borracha (E)")
        # Through the last stroke's first point: the eraser takes strokes by their points, and
        # the X server's motion between a press and a release may arrive as one event.
        draw((-120, 100), (-120, 120), 3)
        account_e2e.shot(app.session, "pad-erased")
        tool("Desfazer (Ctrl+Z)")
        wait_page(app, "return pad().dataset.strokes === '4';", "the erased stroke back")
        self.assertFalse(page(app, "return clearButton().disabled;"))
        tool("Caneta (P ou B)")

    def test_4_ctrl_z_restores_a_trashed_session_and_keeps_the_strokes(self):
        app = self.app
        if page(app, "return clearButton().disabled;"):
            board_stroke(app, (-50, 0), (50, 0))
        wait_page(
            app,
            rig.clicked(
                'document.querySelector(".row-trash[aria-label=\'Apagar " + arguments[0] + "\']")'
            ),
            "the session's trash button",
            OTHER_SESSION,
        )
        wait_page(
            app,
            "return ![...document.querySelectorAll('.drawer-title')].some((t) => t.textContent === arguments[0]);",
            "the trashed session gone from the drawer",
            OTHER_SESSION,
        )
        page(app, "document.activeElement?.blur();")
        app.focus()
        window_e2e.RIG.keys("Control_L", "z")
        wait_page(
            app,
            "return [...document.querySelectorAll('.drawer-title')].some((t) => t.textContent === arguments[0]);",
            "the restored session back in the drawer",
            OTHER_SESSION,
        )
        self.assertFalse(page(app, "return clearButton().disabled;"))


def setUpModule():
    SESSIONS[INK_SESSION] = plant(
        INK_SESSION, "Vamos ver no quadro.\n\n```zw-question\n" + json.dumps(INK_QUESTION) + "\n```"
    )
    SESSIONS[OTHER_SESSION] = plant(OTHER_SESSION, "Tudo certo por aqui.")
    with App() as app:
        rig.sign_in(
            window_e2e.STANDIN, ACCOUNT, lambda command, args: invoke(app.session, command, args)
        )


def prepare(rig_, arguments):
    window_e2e.RIG = frame_e2e.RIG = rig_
    frame_e2e.HEADLESS = os.path.abspath(arguments[1])
    window_e2e.STANDIN = frame_e2e.STANDIN = rig_.start_standin()
    account_e2e.seed_study_area(rig_, arguments[0])


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA NIVORA_HEADLESS [unittest args]", prepare))
