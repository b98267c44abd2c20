"""End-to-end tests of the log-in gate, the home screen and the account panel: the real app
against the local stand-in of the account server.

    dbus-run-session -- python3 account_e2e.py /path/to/build/nivora

Exit code 77 (skipped) when the program was built without the front end. With
NIVORA_E2E_SHOTS set to a folder, each step leaves a screenshot there.
"""

import os
import sys
import unittest

import rig
from rig import wait_core, wait_until

RIG = None
STANDIN = None
CODE = "482913"
EMAIL = "ana@exemplo.com"
PASSWORD = "segredo-forte"

# What the steps do in the page, the way a learner's clicks and keys reach it: values set
# through the input's own setter and an input event, clicks on the elements themselves.
HELPERS = """
const byText = (selector, text) =>
  [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text) || null;
const labelled = (text) => {
  const label = [...document.querySelectorAll("label")].find((el) =>
    el.textContent.trim().startsWith(text));
  if (!label) return null;
  return label.htmlFor ? document.getElementById(label.htmlFor) : label.querySelector("input");
};
const type = (input, value) => {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value").set;
  setter.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
const click = (el) => { if (!el) return false; el.click(); return true; };
const submit = () => click(document.querySelector(".acct-sign form button[type=submit]"));
"""


def page(session, script, *args):
    return session.execute(HELPERS + script, *args)


def shot(session, name):
    folder = os.environ.get("NIVORA_E2E_SHOTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    # The driver's snapshot waits for a painted frame, which a page at rest never makes:
    # keep one invisible pixel changing while it is taken.
    session.execute(
        """
        const dot = document.createElement("div");
        dot.id = "e2e-repaint";
        dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none";
        document.body.append(dot);
        let n = 0;
        window.__e2eRepaint = setInterval(() => { dot.style.opacity = String((++n % 2) / 100); }, 16);
    """
    )
    try:
        session.screenshot(os.path.join(folder, name + ".png"))
    finally:
        session.execute(
            "clearInterval(window.__e2eRepaint); document.getElementById('e2e-repaint').remove();"
        )


def wait_page(session, script, what, *args):
    return wait_until(lambda: page(session, script, *args), what=what)


def open_app():
    session = RIG.session()
    wait_core(session)
    return session


def at_home(session):
    wait_page(
        session, 'return !!document.querySelector(".app .home-screen h1");', "the home screen"
    )


def at_gate(session):
    wait_page(
        session, 'return !!document.querySelector(".login-gate .acct-sign");', "the log-in gate"
    )


def open_account_tab(session):
    wait_page(
        session,
        "return click(document.querySelector(\".rail-btn[aria-label='Configurações']\"));",
        "the rail button Configurações",
    )
    wait_page(
        session,
        'return byText("[role=tab]", "Conta") && click(byText("[role=tab]", "Conta"));',
        "the settings tabs",
    )
    wait_page(session, 'return !!document.querySelector(".acct-panel");', "the account panel")


def go_home(session):
    wait_page(
        session,
        "return click(document.querySelector(\".rail-btn[aria-label='Início (Ctrl+N)']\"));",
        "the rail button Início (Ctrl+N)",
    )
    at_home(session)


class Test1Account(unittest.TestCase):
    """One learner, start to end; each step leaves the app where the next one begins."""

    session = None

    @classmethod
    def tearDownClass(cls):
        if cls.session:
            cls.session.quit()

    def restart(self):
        if Test1Account.session:
            Test1Account.session.quit()
        Test1Account.session = open_app()
        return Test1Account.session

    def test_1_sign_up_with_the_code_reaches_home(self):
        session = self.restart()
        at_gate(session)
        self.assertEqual(
            page(
                session,
                'return byText("[role=radio]", "Criar conta").getAttribute("aria-checked");',
            ),
            "true",
        )
        shot(session, "gate-signup")
        page(
            session,
            """
            type(labelled("Email"), arguments[0]);
            type(labelled("Crie uma senha"), arguments[1]);
            click(document.querySelector(".acct-terms input[type=checkbox]"));
            return submit();
        """,
            "  " + EMAIL + " ",
            PASSWORD,
        )
        wait_page(
            session, 'return !!labelled("Código enviado para ' + EMAIL + '");', "the code step"
        )
        shot(session, "gate-confirm")
        self.assertEqual(STANDIN.control("codes")["codes"], {EMAIL: CODE})
        # A pasted code with a dash, as it comes in the e-mail: the sixth digit confirms it.
        page(
            session,
            'type(labelled("Código enviado"), arguments[0]); return true;',
            CODE[:3] + "-" + CODE[3:],
        )
        at_home(session)
        shot(session, "home")
        accounts = STANDIN.control("state")["account"]["accounts"]
        self.assertTrue(accounts[EMAIL]["verified"])

    def test_2_a_restart_stays_signed_in(self):
        session = self.restart()
        at_home(session)
        self.assertIsNone(page(session, 'return document.querySelector(".login-gate");'))

    def test_3_every_settings_tab_shows_its_description(self):
        session = Test1Account.session
        open_account_tab(session)
        for label, description in [
            ("Conta", "O seu perfil, a senha e os computadores conectados à conta."),
            ("Tutor", "Idioma, nível e jeito de ensinar do tutor."),
            ("Leitura", "Tamanho, fonte e espaçamento do texto das lições."),
            ("Caneta", "Como o quadro e a caneta se comportam."),
            ("Voz", "Ditado: fale e o texto aparece no campo. Tudo roda neste computador."),
            ("Modelo", "Qual modelo dá as aulas nas suas sessões."),
            ("Sobre", "A versão do Nivora, as atualizações, os termos e a privacidade."),
        ]:
            wait_page(
                session, 'return click(byText("[role=tab]", arguments[0]));', "the tab", label
            )
            wait_page(
                session,
                'return document.querySelector(".settings-desc").textContent === arguments[0];',
                "the description of " + label,
                description,
            )
            shot(session, "settings-" + label.lower())
        self.assertEqual(
            page(session, 'return document.querySelector(".save-status").textContent;'), ""
        )
        wait_page(session, 'return click(byText("[role=tab]", "Tutor"));', "the tab Tutor")
        self.assertEqual(
            page(session, 'return document.querySelector(".save-status").textContent;'),
            "Salva sozinho",
        )

    def test_4_a_new_name_greets_with_its_first_word(self):
        session = Test1Account.session
        open_account_tab(session)
        shot(session, "settings-account")
        page(
            session,
            'type(document.querySelector(".acct-name input"), arguments[0]); return true;',
            "  Ana Clara Souza ",
        )
        wait_page(
            session,
            'return byText(".acct-name button", "Salvar") && click(byText(".acct-name button", "Salvar"));',
            "the save button",
        )
        wait_page(
            session,
            'return !!byText(".row-hint", "Salvo. Aparece na tela inicial.");',
            "the saved line",
        )
        self.assertEqual(
            STANDIN.control("state")["account"]["accounts"][EMAIL]["name"], "Ana Clara Souza"
        )
        go_home(session)
        greeting = page(session, 'return document.querySelector(".greet").textContent;')
        self.assertRegex(greeting, r"^(Boa madrugada|Bom dia|Boa tarde|Boa noite), Ana$")

    def test_5_another_computer_can_be_removed(self):
        session = Test1Account.session
        other = STANDIN.control(
            "account/token", {"email": EMAIL, "device": "windows Sala de estudo"}
        )
        go_home(session)  # the list is loaded when the panel is built
        open_account_tab(session)
        wait_page(
            session,
            'return document.querySelectorAll(".acct-devices li").length === 2;',
            "two devices",
        )
        labels = page(
            session,
            'return [...document.querySelectorAll(".acct-devices strong")].map((el) => el.textContent);',
        )
        self.assertIn("Windows · Sala de estudo", labels)
        wait_page(
            session,
            'return click(byText(".acct-devices button", "Tirar da conta"));',
            "the button Tirar da conta",
        )
        wait_page(
            session,
            'return document.querySelectorAll(".acct-devices li").length === 1;',
            "one device",
        )
        tokens = STANDIN.control("state")["account"]["tokens"]
        self.assertNotIn(other["id"], [token["id"] for token in tokens])

    def test_6_without_the_server_the_app_stays_usable(self):
        STANDIN.stop()
        session = self.restart()
        at_home(session)
        open_account_tab(session)
        self.assertTrue(
            page(session, 'return document.querySelector(".acct-name input").disabled;')
        )
        self.assertIsNone(page(session, 'return byText("h3", "Segurança");'))
        self.assertIsNone(page(session, 'return document.querySelector(".acct-delete-link");'))
        shot(session, "settings-account-offline")

    def test_7_a_refused_session_brings_the_gate_back(self):
        # The server is back, but it no longer knows this computer's token: /me answers 401.
        STANDIN.start()
        session = Test1Account.session
        go_home(session)
        page(session, 'window.dispatchEvent(new Event("nivora-used")); return true;')
        at_gate(session)
        # Someone has signed in here before: the forms open on log-in.
        self.assertEqual(
            page(session, 'return byText("[role=radio]", "Entrar").getAttribute("aria-checked");'),
            "true",
        )
        shot(session, "gate-login")

    def test_8_deleting_the_account_brings_the_gate_back(self):
        session = Test1Account.session
        STANDIN.control("account/seed", {"email": EMAIL, "password": PASSWORD, "name": "Ana"})
        page(
            session,
            """
            type(labelled("Email"), arguments[0]);
            type(labelled("Senha"), arguments[1]);
            return submit();
        """,
            EMAIL,
            PASSWORD,
        )
        at_home(session)
        open_account_tab(session)
        wait_page(
            session, 'return click(document.querySelector(".acct-delete-link"));', "the delete link"
        )
        wait_page(
            session,
            """
            const field = labelled("Sua senha, para confirmar");
            if (!field) return false;
            type(field, arguments[0]);
            return click(byText(".acct-danger button[type=submit]", "Apagar a conta"));
        """,
            "the delete form",
            PASSWORD,
        )
        at_gate(session)
        self.assertNotIn(EMAIL, STANDIN.control("state")["account"]["accounts"])
        # And it stays gone after a restart.
        session = self.restart()
        at_gate(session)


def seed_study_area(rig_, app):
    """A study area in the stored settings, so that home shows its greeting rather than the
    first-run questions: this suite is about the account, not the onboarding."""
    headless = os.path.join(os.path.dirname(os.path.abspath(app)), "nivora-headless")

    def call(command, args):
        (answer,) = rig.headless(rig_, headless, (command, args))
        if "ok" not in answer:
            raise AssertionError(f"{command} failed: {answer}")
        return answer["ok"]

    settings = call("settings_get", {})
    for provider in settings["providers"]:
        provider.pop("has_key", None)
    settings["tutor"] = {"area": "Matemática"}
    call("settings_save", {"settings": settings})


def prepare(rig_, arguments):
    global RIG, STANDIN
    RIG = rig_
    STANDIN = RIG.start_standin(code=CODE)
    seed_study_area(rig_, arguments[0])


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA [unittest args]", prepare))
