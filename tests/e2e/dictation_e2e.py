"""End-to-end tests of dictation in the real window: the microphone button of the home goal box
recording from a PulseAudio null sink (its monitor is the default source) that plays espeak-ng
speech, and the voice tab downloading models from the stand-in's model repository.

    dbus-run-session -- python3 dictation_e2e.py /path/to/build/nivora /path/to/build/nivora-headless

Needs pulseaudio, pactl, paplay, espeak-ng and sox (scripts/install-deps); without them the
recording cases skip. Exit code 77 (skipped) when the program was built without the front end.
With NIVORA_E2E_SHOTS set to a folder, the main states leave screenshots there.
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

import account_e2e
import frame_e2e
import rig
from account_e2e import shot
from rig import SUBPROCESS_TIMEOUT_S, close_app, wait_core, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL_SCRIPT = os.path.normpath(os.path.join(HERE, "..", "support", "standin", "whisper_model.py"))
BASE_FILE = "ggml-base-q5_1.bin"
SMALL_FILE = "ggml-small-q5_1.bin"
TURBO_FILE = "ggml-large-v3-turbo-q5_0.bin"
MODEL_ROUTE = "/models/whisper.cpp/resolve/main/"
SCRIPTED_TEXT = "ditado de teste"  # what the test build's scripted engine hears in any speech
AUDIO_TOOLS = ("pulseaudio", "pactl", "paplay", "espeak-ng", "sox")

IDLE = "Ditar (Ctrl+M)"
STARTING = "Abrindo o microfone…"
LISTENING = "Ouvindo. Clique ou Ctrl+M para parar, Esc cancela"
FINISHING = "Transcrevendo…"
NOTHING_HEARD = "Não ouvi nada. Fale mais perto do microfone."
NO_MODEL = "Para ditar, baixe um modelo de voz. Ele roda neste computador."
DOWNLOADING = re.compile(
    r"^O modelo de voz está baixando \((\d+)%\)\. O ditado funciona assim que terminar\.$"
)

# Decoding speech with the random-weight model runs to the worker's bounds on every segment:
# a while, when the cores are busy with compiles.
DECODE_DEADLINE_S = 300
# About three minutes for base's whole file: still running when a case has looked at it.
PACED = {"transfer": "chunked", "chunk_bytes": 16384, "pace_ms": 50}

RIG = None
STANDIN = None
PULSE = None  # the daemon's folder once it runs, else None
MARK = {"served": 0, "requests": 0}  # the stand-in's log entries from before the current case
CONFIGURED = set()  # the model files whose answers a case changed

HELPERS = """
const byText = (selector, text) =>
  [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text) || null;
const click = (el) => { if (!el) return false; el.click(); return true; };
const box = () => document.querySelector("#goal-input");
const mic = () => document.querySelector(".home-screen .prompt-bar .mic-btn");
const tip = () => document.querySelector(".home-screen .prompt-bar .mic-tip");
const row = (label) => [...document.querySelectorAll(".voice-row")].find((r) =>
  r.querySelector(".voice-label")?.textContent.trim() === label) || null;
"""

# Records, from here on, every state the goal box's button passes through and every value the
# field takes, with the button's title at that moment: the short phases come and go between
# two polls of the driver.
WATCH = """
const btn = mic();
const log = window.__mic = { states: [], values: [], level: 0 };
const state = () => ({
  title: btn.title,
  listening: btn.classList.contains("listening"),
  finishing: btn.classList.contains("finishing"),
  pressed: btn.getAttribute("aria-pressed"),
});
const note = () => {
  const now = state();
  const last = log.states[log.states.length - 1];
  if (!last || JSON.stringify(last) !== JSON.stringify(now)) log.states.push(now);
  log.level = Math.max(log.level, parseFloat(btn.style.getPropertyValue("--lvl")) || 0);
};
note();
window.__micObserver?.disconnect();
window.__micObserver = new MutationObserver(note);
window.__micObserver.observe(btn, { attributes: true });
if (!window.__micInput) {
  window.__micInput = () => window.__mic.values.push({ value: box().value, title: mic().title });
  box().addEventListener("input", () => window.__micInput());
}
return true;
"""


def page(session, script, *args):
    return session.execute(HELPERS + script, *args)


def wait_page(session, script, what, *args, timeout_s=rig.DEADLINE_S):
    return wait_until(lambda: page(session, script, *args), timeout_s=timeout_s, what=what)


def whisper_dir():
    return os.path.join(RIG.env["XDG_DATA_HOME"], "app.nivora.desktop", "whisper")


def clear_models():
    shutil.rmtree(whisper_dir(), ignore_errors=True)


def install_generated_base():
    """The tiny random-weight model under base's file name: it loads and decodes gibberish."""
    clear_models()
    os.makedirs(whisper_dir(), mode=0o700)
    subprocess.run(
        [sys.executable, MODEL_SCRIPT, os.path.join(whisper_dir(), BASE_FILE)],
        check=True,
        timeout=SUBPROCESS_TIMEOUT_S,
    )


def served_records():
    """What the model repository served since the last reset_models()."""
    return STANDIN.control("state")["models"]["served"][MARK["served"] :]


def served():
    """The model files asked of the stand-in since the last reset_models(), scripted or not."""
    paths = [r["path"] for r in STANDIN.control("requests")["requests"][MARK["requests"] :]]
    return [p[len(MODEL_ROUTE) :] for p in paths if p.startswith(MODEL_ROUTE)]


def configure(name, **switches):
    STANDIN.control("models/configure", {"file": name, **switches})
    CONFIGURED.add(name)


def script(name, **rule):
    STANDIN.control("script", {"path": MODEL_ROUTE + name, **rule})


def reset_models():
    """The repository's files back to plain whole answers, no scripted rules, and a fresh start
    of the logs. (The stand-in's own reset would also forget the signed-in account.)"""
    for name in CONFIGURED:
        STANDIN.control("models/configure", {"file": name})
    CONFIGURED.clear()
    STANDIN.control("script/clear", {})
    MARK["served"] = len(STANDIN.control("state")["models"]["served"])
    MARK["requests"] = len(STANDIN.control("requests")["requests"])


class App:
    """One run of the app with extra environment for it alone: `with App(NAME=value) as s:`."""

    def __init__(self, **env):
        self.env = env

    def __enter__(self):
        self.codes_before = len(RIG.exit_codes())
        options = None
        if self.env:
            # The driver starts every app with the rig's environment: add ours in front of the
            # rig's wrapper, which still records the pid and the exit code.
            wrapper = os.path.join(RIG.root, "dictation-wrapper")
            assignments = " ".join(f"{name}='{value}'" for name, value in self.env.items())
            with open(wrapper, "w") as out:
                out.write(f"#!/bin/sh\nexec env {assignments} '{RIG.wrapper}' \"$@\"\n")
            os.chmod(wrapper, 0o700)
            options = {"binary": wrapper, "args": ["--automation"]}
        self.session = RIG.session(options)
        wait_core(self.session)
        account_e2e.at_home(self.session)
        return self.session

    def __exit__(self, *exc):
        try:
            close_app(RIG, self.session, self.codes_before)
        finally:
            self.session.quit()


def open_voice_tab(session):
    wait_page(
        session,
        "return click(document.querySelector(\".rail-btn[aria-label='Configurações']\"));",
        "the rail button Configurações",
    )
    wait_page(
        session,
        'return byText("[role=tab]", "Voz") && click(byText("[role=tab]", "Voz"));',
        "the settings tabs",
    )
    wait_page(session, "return !!row('Rápido');", "the voice tab")


def go_home(session):
    account_e2e.go_home(session)
    wait_page(session, "return !!mic();", "the goal box's microphone")


def row_state(session, label):
    """What a voice tab row shows: its size, badge, progress and buttons."""
    return page(
        session,
        """
        const r = row(arguments[0]);
        if (!r) return null;
        const progress = r.querySelector("[aria-label='Baixando']");
        return {
          on: r.classList.contains("on"),
          size: r.querySelector(".voice-size")?.textContent.trim() ?? null,
          badge: r.querySelector(".badge")?.textContent.trim() ?? null,
          progress: progress ? progress.textContent.trim() : null,
          done: r.querySelector(".voice-done")?.textContent.trim() ?? null,
          download: [...r.querySelectorAll(".voice-state button")].some(
            (b) => b.textContent.trim() === "Baixar"),
          trash: r.querySelector("[title='Apagar do computador']")?.getAttribute("aria-label")
            ?? null,
        };
    """,
        label,
    )


def mic_state(session):
    return page(
        session,
        """
        const b = mic();
        return { title: b.title, disabled: b.disabled, pressed: b.getAttribute("aria-pressed"),
                 listening: b.classList.contains("listening"),
                 tip: tip()?.querySelector("span")?.textContent ?? null,
                 download: !!tip()?.querySelector("button.link"),
                 field: box().value };
    """,
    )


def wait_title(session, title, timeout_s=rig.DEADLINE_S):
    wait_page(
        session,
        "return mic().title === arguments[0];",
        f"the button titled {title!r}",
        title,
        timeout_s=timeout_s,
    )


def set_field(session, text):
    """The goal box holding `text`, focused, with the cursor at its end."""
    page(
        session,
        """
        const b = box();
        const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
        setter.call(b, arguments[0]);
        b.dispatchEvent(new Event("input", { bubbles: true }));
        b.focus();
        b.setSelectionRange(b.value.length, b.value.length);
        return true;
    """,
        text,
    )


def focus_field(session):
    """The goal box focused in a focused window, so that real keys reach it."""
    page(session, "box().focus(); return true;")
    frame_e2e.focus_page(session)
    wait_page(session, "return document.activeElement === box();", "the goal box's focus")


def watch(session):
    page(session, WATCH)


def watched(session):
    return session.execute("return window.__mic;")


def phases_in_order(states, titles):
    """True when the button showed these titles in this order (others may lie between)."""
    seen = [s["title"] for s in states]
    at = 0
    for title in seen:
        if at < len(titles) and title == titles[at]:
            at += 1
    return at == len(titles)


# -- the audio -------------------------------------------------------------------------------


def audio_env():
    return dict(RIG.env, PULSE_SERVER="unix:" + os.path.join(PULSE, "native"))


def play_speech():
    """Plays the speech, and its trailing second and a half of silence, into the null sink."""
    subprocess.run(
        ["paplay", "-d", "fake", os.path.join(PULSE, "fala-pausa.wav")],
        env=audio_env(),
        check=True,
        timeout=SUBPROCESS_TIMEOUT_S,
    )


def start_pulse(rig_):
    """The PulseAudio daemon as the rig's child, ended by its pid with the rig; its folder."""
    if any(not shutil.which(tool) for tool in AUDIO_TOOLS):
        return None
    folder = os.path.join(rig_.root, "pulse")
    os.makedirs(os.path.join(folder, "run"))
    socket = os.path.join(folder, "native")
    env = dict(rig_.env, XDG_RUNTIME_DIR=os.path.join(folder, "run"), HOME=folder)
    process = subprocess.Popen(
        [
            "pulseaudio",
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--use-pid-file=no",
            "--log-target=stderr",
            "--log-level=error",
            f"--load=module-native-protocol-unix socket={socket} auth-anonymous=1",
            "--load=module-null-sink sink_name=fake rate=48000 channels=2 format=s16le",
        ],
        env=env,
        stdout=open(os.path.join(rig_.root, "pulse.log"), "wb"),
        stderr=subprocess.STDOUT,
    )
    rig_.processes.append(process)
    env["PULSE_SERVER"] = "unix:" + socket

    def run(*args):
        return subprocess.run(args, env=env, capture_output=True, timeout=SUBPROCESS_TIMEOUT_S)

    wait_until(lambda: run("pactl", "info").returncode == 0, what="the PulseAudio daemon")
    run("pactl", "set-default-source", "fake.monitor").check_returncode()
    speech = os.path.join(folder, "fala.wav")
    run("espeak-ng", "-v", "pt-br", "-w", speech, "Olá, este é um teste do ditado por voz.")
    run("sox", speech, os.path.join(folder, "fala-pausa.wav"), "pad", "0", "1.5")
    if not os.path.exists(os.path.join(folder, "fala-pausa.wav")):
        raise AssertionError("espeak-ng and sox made no speech file")
    # Every app records from this daemon's default source.
    rig_.env["PULSE_SERVER"] = env["PULSE_SERVER"]
    return folder


def need_audio():
    if PULSE is None:
        raise unittest.SkipTest("needs " + ", ".join(AUDIO_TOOLS) + " (scripts/install-deps)")


# -- the cases -------------------------------------------------------------------------------


class Test1NoModelWhileDownloading(unittest.TestCase):
    """No model on disk: the background preparation fetches base, slowly."""

    @classmethod
    def setUpClass(cls):
        clear_models()
        reset_models()
        # About three minutes for the whole file: it is still running when these cases end.
        configure(BASE_FILE, **PACED)
        cls.app = App()
        cls.session = cls.app.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def test_1_preparation_fetches_base_alone(self):
        language = self.session.execute("return navigator.language;")
        print(f"\nnavigator.language in this webview: {language!r}", flush=True)
        wait_until(served, what="the background download")
        self.assertEqual(served(), [BASE_FILE])

    def test_2_button_says_the_model_is_downloading(self):
        session = self.session
        wait_until(
            lambda: served_records()[0]["sent"] > 2 * 1048576,
            what="two megabytes of base sent",
        )
        wait_page(session, "return click(mic());", "the microphone button")
        wait_page(session, "return !!tip();", "the tip")
        state = mic_state(session)
        match = DOWNLOADING.match(state["tip"])
        self.assertIsNotNone(match, state["tip"])
        self.assertLess(int(match.group(1)), 100)
        self.assertFalse(state["download"])
        self.assertEqual(state["title"], IDLE)
        self.assertEqual(state["field"], "")

    def test_3_voice_tab_shows_sizes_and_progress(self):
        session = self.session
        open_voice_tab(session)
        wait_page(session, "return !!row('Preciso').querySelector('.voice-size');", "the sizes")
        fast, middle, precise = (
            row_state(session, n) for n in ("Rápido", "Equilibrado", "Preciso")
        )
        self.assertEqual(
            [fast["size"], middle["size"], precise["size"]], ["60 MB", "190 MB", "574 MB"]
        )
        self.assertEqual(
            [fast["badge"], middle["badge"], precise["badge"]], ["Recomendado aqui", None, None]
        )
        self.assertTrue(fast["on"])
        self.assertRegex(fast["progress"], r"^\d+%$")
        self.assertTrue(middle["download"] and precise["download"])
        shot(session, "voice-tab-downloading")
        self.assertEqual(served(), [BASE_FILE])


class Test2VoiceTab(unittest.TestCase):
    """Downloads from the voice tab, after a background preparation that failed."""

    @classmethod
    def setUpClass(cls):
        clear_models()
        reset_models()
        # A prefix of the model: the preparation's download fails its check at once.
        configure(BASE_FILE, size=4096)
        cls.app = App()
        cls.session = cls.app.__enter__()
        wait_until(
            lambda: [s for s in served_records() if s["complete"]],
            what="the failed background download",
        )
        open_voice_tab(cls.session)
        wait_until(lambda: row_state(cls.session, "Rápido")["download"], what="base's Baixar")

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def test_1_missing_model_tip_opens_the_voice_tab(self):
        session = self.session
        go_home(session)
        wait_page(session, "return click(mic());", "the microphone button")
        wait_page(session, "return !!tip();", "the tip")
        state = mic_state(session)
        self.assertEqual(state["tip"], NO_MODEL)
        self.assertTrue(state["download"])
        self.assertEqual(state["title"], IDLE)
        shot(session, "mic-tip-no-model")
        wait_page(session, "return click(tip().querySelector('button.link'));", "the tip's link")
        wait_page(session, "return !!row('Rápido');", "the voice tab")
        self.assertEqual(
            page(session, "return byText('[role=tab]', 'Voz').getAttribute('aria-selected');"),
            "true",
        )

    def test_1b_the_tip_leaves_the_typed_goal_readable(self):
        """The tip opened over the goal box and covered what the learner had typed."""
        session = self.session
        go_home(session)
        try:
            for width, height in ((1320, 860), (1000, 600)):
                with self.subTest(size=(width, height)):
                    session.set_window_rect(width=width, height=height)
                    wait_until(
                        lambda: page(session, "return window.innerWidth;") == width,
                        what=f"the window at {width}x{height}",
                    )
                    set_field(session, "Entender frações\nDepois praticar equações")
                    page(session, "return click(mic());")
                    wait_page(session, "return !!tip();", "the tip")
                    # The page scrolls the tip into sight when the box is near the foot.
                    wait_page(
                        session,
                        """
                        const t = tip().getBoundingClientRect();
                        return t.top >= 0 && t.left >= 0 && t.bottom <= window.innerHeight &&
                               t.right <= window.innerWidth;
                        """,
                        "the whole tip in sight",
                    )
                    apart = page(
                        session,
                        """
                        const t = tip().getBoundingClientRect();
                        const b = box().getBoundingClientRect();
                        return t.bottom <= b.top || t.top >= b.bottom ||
                               t.right <= b.left || t.left >= b.right;
                        """,
                    )
                    self.assertTrue(apart)
                    shot(session, f"mic-tip-home-{width}x{height}")
                    page(session, "return click(tip().querySelector('[aria-label=Fechar]'));")
                    wait_page(session, "return !tip();", "the tip closed")
        finally:
            session.set_window_rect(width=1320, height=860)
            set_field(session, "")
            open_voice_tab(session)  # where the next cases start

    def test_2_finished_download_then_removal(self):
        session = self.session
        reset_models()
        wait_page(
            session,
            "return click(row('Rápido').querySelector('.voice-state button'));",
            "the download button of Rápido",
        )
        wait_until(
            lambda: row_state(session, "Rápido")["done"] == "Baixado",
            what="base downloaded",
        )
        state = row_state(session, "Rápido")
        self.assertEqual(state["trash"], "Apagar o modelo Rápido")
        self.assertIsNone(state["progress"])
        self.assertTrue(os.path.exists(os.path.join(whisper_dir(), BASE_FILE)))
        wait_page(
            session,
            "return click(row('Rápido').querySelector(\"[title='Apagar do computador']\"));",
            "the delete button of Rápido",
        )
        wait_until(lambda: row_state(session, "Rápido")["download"], what="Baixar back")
        self.assertIsNone(row_state(session, "Rápido")["done"])
        self.assertFalse(os.path.exists(os.path.join(whisper_dir(), BASE_FILE)))

    def test_3_a_404_is_the_tabs_warning(self):
        session = self.session
        reset_models()
        script(SMALL_FILE, status=404, body="not here", content_type="text/plain")
        wait_page(
            session,
            "return click(row('Equilibrado').querySelector('.voice-state button'));",
            "the download button of Equilibrado",
        )
        warning = wait_page(
            session,
            "return document.querySelector('.voice-models ~ .warn')?.textContent.trim();",
            "the warning",
        )
        self.assertEqual(warning, "Não consegui baixar o modelo (HTTP 404).")
        wait_until(lambda: row_state(session, "Equilibrado")["download"], what="Baixar back")
        self.assertEqual(served(), [SMALL_FILE])

    def test_4_choosing_precise_fetches_turbo_and_base_together(self):
        session = self.session
        reset_models()
        configure(BASE_FILE, **PACED)
        # Turbo's request stays open, answered by nothing, until the app closes.
        script(TURBO_FILE, hang=True)
        wait_page(
            session,
            "return click(row('Preciso').querySelector('.voice-pick'));",
            "the choice Preciso",
        )
        # Both run side by side: each row shows its progress while the other's does too.
        wait_until(
            lambda: row_state(session, "Preciso")["progress"]
            and row_state(session, "Rápido")["progress"],
            what="both downloads running",
        )
        wait_until(lambda: len(served()) >= 2, what="both requests")
        self.assertEqual(sorted(served()), sorted([BASE_FILE, TURBO_FILE]))
        self.assertTrue(row_state(session, "Preciso")["on"])
        shot(session, "voice-tab-two-downloads")
        # Back to the recommended choice for the later runs; base is already on its way.
        wait_page(
            session,
            "return click(row('Rápido').querySelector('.voice-pick'));",
            "the choice Rápido",
        )
        wait_until(lambda: row_state(session, "Rápido")["on"], what="Rápido chosen")
        self.assertEqual(sorted(served()), sorted([BASE_FILE, TURBO_FILE]))


class Test4ScriptedDictation(unittest.TestCase):
    """The test build's scripted engine: any speech is heard as SCRIPTED_TEXT."""

    @classmethod
    def setUpClass(cls):
        need_audio()
        install_generated_base()
        reset_models()
        cls.app = App(NIVORA_DICTATION_ENGINE="scripted")
        cls.session = cls.app.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def setUp(self):
        go_home(self.session)
        page(
            self.session,
            "const t = tip(); if (t) click(t.querySelector('[aria-label=Fechar]')); return true;",
        )

    def test_1_silence_goes_through_every_phase_and_hears_nothing(self):
        session = self.session
        set_field(session, "Equações")
        watch(session)
        self.assertEqual(mic_state(session)["pressed"], "false")
        shot(session, "mic-idle")
        wait_page(session, "return click(mic());", "the microphone button")
        wait_title(session, LISTENING)
        self.assertTrue(mic_state(session)["listening"])
        self.assertEqual(mic_state(session)["pressed"], "true")
        shot(session, "mic-listening")
        wait_page(session, "return click(mic());", "the microphone button")
        wait_title(session, IDLE)
        wait_page(session, "return !!tip();", "the tip")
        state = mic_state(session)
        self.assertEqual(state["tip"], NOTHING_HEARD)
        self.assertEqual(state["field"], "Equações")
        shot(session, "mic-tip-nothing-heard")
        states = watched(session)["states"]
        self.assertTrue(
            phases_in_order(states, [IDLE, STARTING, LISTENING, FINISHING, IDLE]), states
        )
        self.assertTrue(any(s["title"] == LISTENING and s["listening"] for s in states))
        self.assertTrue(any(s["title"] == FINISHING and s["finishing"] for s in states))
        # Writes of empty texts may come, but nothing lands in the field.
        self.assertEqual({v["value"] for v in watched(session)["values"]} - {"Equações"}, set())

    def test_2_speech_writes_live_text_and_ctrl_m_stops(self):
        session = self.session
        set_field(session, "Revisar")
        watch(session)
        wait_page(session, "return click(mic());", "the microphone button")
        wait_title(session, LISTENING)
        play_speech()
        wait_until(
            lambda: any(v["title"] == LISTENING for v in watched(session)["values"]),
            what="text written while listening",
        )
        self.assertGreater(watched(session)["level"], 0.05)
        # Ctrl+M reaches the window as keys, with the cursor in the field.
        focus_field(session)
        RIG.keys("Control_L", "m")
        wait_title(session, IDLE)
        state = mic_state(session)
        self.assertIsNone(state["tip"])
        self.assertEqual(state["field"], "Revisar " + SCRIPTED_TEXT)
        self.assertTrue(phases_in_order(watched(session)["states"], [LISTENING, FINISHING, IDLE]))

    def test_3_escape_cancels_and_keeps_the_written_text(self):
        session = self.session
        set_field(session, "")
        watch(session)
        wait_page(session, "return click(mic());", "the microphone button")
        wait_title(session, LISTENING)
        play_speech()
        wait_until(lambda: watched(session)["values"], what="text written while listening")
        focus_field(session)
        RIG.keys("Escape")
        wait_title(session, IDLE)
        state = mic_state(session)
        self.assertIsNone(state["tip"])
        # What was written stays, and nothing the cancelled recording still sends is written.
        values = watched(session)["values"]
        self.assertIn(SCRIPTED_TEXT, state["field"])
        self.assertEqual(state["field"], values[-1]["value"])
        self.assertNotIn(IDLE, [v["title"] for v in values])
        titles = [s["title"] for s in watched(session)["states"]]
        self.assertNotIn(FINISHING, titles)


class Test5GeneratedModel(unittest.TestCase):
    def test_speech_through_random_weights_returns_to_idle(self):
        need_audio()
        install_generated_base()
        reset_models()
        with App() as session:
            set_field(session, "")
            watch(session)
            wait_page(session, "return click(mic());", "the microphone button")
            wait_title(session, LISTENING)
            play_speech()
            wait_page(session, "return click(mic());", "the microphone button")
            wait_until(
                lambda: FINISHING in [s["title"] for s in watched(session)["states"]],
                what="the button finishing",
            )
            shot(session, "mic-finishing")
            # The words are whatever the noise weights make: only the flow is checked.
            wait_title(session, IDLE, timeout_s=DECODE_DEADLINE_S)
            self.assertTrue(
                phases_in_order(watched(session)["states"], [STARTING, LISTENING, FINISHING, IDLE])
            )
            self.assertEqual(served(), [])


def prepare(rig_, arguments):
    global RIG, STANDIN, PULSE
    RIG = rig_
    frame_e2e.RIG = rig_
    frame_e2e.HEADLESS = os.path.abspath(arguments[1])
    STANDIN = frame_e2e.STANDIN = rig_.start_standin()
    frame_e2e.sign_in()
    account_e2e.seed_study_area(rig_, arguments[0])
    PULSE = start_pulse(rig_)


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA NIVORA_HEADLESS [unittest args]", prepare))
