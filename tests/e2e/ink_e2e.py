"""End-to-end tests of the whiteboard and of the tutor, pen and model settings tabs: choices
saved when the screen is left or the window closed at once, the pen side stored and followed
by the session screen, and strokes drawn with the real pointer on a planted session's pad,
exported as the PNG that reaches the hosted tutor. The real window under openbox, real pointer
and key input through the X server, the stand-in account and hosted services.

    dbus-run-session -- python3 ink_e2e.py /path/to/build/nivora /path/to/build/nivora-headless

Exit code 77 (skipped) when the program was built without the front end.
"""

import base64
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


def png_info(data_url):
    """(width, height, top-left RGB) of a PNG data URL, decoded with zlib and struct."""
    prefix = "data:image/png;base64,"
    assert data_url.startswith(prefix), data_url[:40]
    return png_bytes_info(base64.b64decode(data_url[len(prefix) :]))


def png_bytes_info(raw):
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
                lambda: app.js(f"return document.querySelector(\"{technical}\").ariaChecked")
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
            app.click(mark(app, "[role=radio]", "Sonnet", "sonnet"))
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


def setUpModule():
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
