"""End to end: the update flow. An installed copy of this build finds a newer build on the
stand-in, downloads and verifies it, installs it over itself when the badge is clicked and
restarts into it; the new process reports the new version, with the learner's data kept.

    dbus-run-session -- python3 update_e2e.py OLD_NIVORA NEW_NIVORA NEW_VERSION

Both builds must be test builds of the updater (NIVORA_UPDATE_TEST_BUILD), which take the
manifest address and the key from the environment. The app is started here rather than by
WebKitWebDriver, so that the process the restart starts can be driven too: both listen for the
driver on the address in WEBKIT_INSPECTOR_SERVER, which the restart passes on with the rest of
the environment. Exit code 77 (skipped) when the program was built without the front end.
"""

import base64
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import unittest

import rig
from rig import (
    CALL,
    DEADLINE_S,
    NO_FRONT_END,
    WebDriverError,
    free_port,
    front_end_loaded,
    invoke,
    listening,
    wait_core,
    wait_until,
)

RIG = None
STANDIN = None
OLD_BINARY = NEW_BINARY = NEW_VERSION = None

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_PUBLIC_KEY = os.path.join(HERE, "..", "support", "keys", "test.pub")
EMAIL = "ana@exemplo.com"
PASSWORD = "segredo-forte"
BADGE_TEXT = "Atualização pronta · Reiniciar"

CHECK_FAILED = "Não consegui procurar atualizações. Confira a internet e tente de novo."

# The row "Atualizações" of the tab "Sobre", as the learner sees it.
ABOUT = """
const row = [...document.querySelectorAll(".row")]
  .find((r) => r.querySelector(".row-title")?.textContent.trim() === "Atualizações");
const button = row?.querySelector(".row-control button");
const about = row ? { hint: row.querySelector(".row-hint").textContent.trim(),
                      button: button.textContent.trim(), enabled: !button.disabled,
                      version: [...document.querySelectorAll("*")].map((e) => e.textContent.trim())
                                 .find((text) => /^Versão \\S+$/.test(text)) || null } : null;
"""

# A manipulated release or a bad manifest: each must end in the check's message with the
# installed executable untouched. (name, switches, whether the package is fetched)
REFUSED = [
    ("a flipped byte", {"tamper": "flip_byte"}, True),
    ("a signature by another key", {"tamper": "other_key"}, True),
    ("an edited trusted comment", {"tamper": "edit_comment"}, True),
    ("an older signed package under the new number", {"signed_version": "0.1.5"}, True),
    ("a manifest that is not JSON", {"bad_json": True}, False),
    ("an error status", {"manifest_status": 500}, False),
    ("a manifest without a version", {"drop_field": "version"}, False),
]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def processes_running(path):
    """Pids whose executable is the file at `path` now (a replaced file reads "(deleted)")."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == path:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def attach(inspector_port):
    """A WebDriver session on the app that listens on `inspector_port`."""
    wait_until(lambda: listening(inspector_port), what="the app's inspector server")
    return RIG.session({"targetAddress": f"127.0.0.1:{inspector_port}"})


def open_about(session):
    """Goes to the settings' tab "Sobre" the way a click does."""
    wait_until(
        lambda: session.execute(
            """
        const rail = document.querySelector(".rail-btn[aria-label='Configurações']");
        if (!rail) return false;
        rail.click();
        return true;
    """
        ),
        what="the rail",
    )
    wait_until(
        lambda: session.execute(
            """
        const tab = [...document.querySelectorAll("[role=tab]")].find((t) => t.textContent.trim() === "Sobre");
        if (!tab) return false;
        tab.click();
        return true;
    """
        ),
        what="the tab Sobre",
    )
    return wait_until(lambda: session.execute(ABOUT + "return about;"), what="the row Atualizações")


def about(session):
    return session.execute(ABOUT + "return about;")


def release(new_version, new_binary, **switches):
    return dict({"version": new_version, "package_path": new_binary}, **switches)


class Test1Update(unittest.TestCase):
    def test_an_installed_copy_updates_itself_and_keeps_the_learners_data(self):
        rig, standin = RIG, STANDIN
        old_binary, new_binary, new_version = OLD_BINARY, NEW_BINARY, NEW_VERSION
        app = None
        restarted = []
        try:
            # The check that runs by itself 8 s after start meets a tampered package first.
            standin.control(
                "update/configure", release(new_version, new_binary, tamper="flip_byte")
            )
            standin.control("account/seed", {"email": EMAIL, "password": PASSWORD, "name": "Ana"})

            # "Installed": a copy of this build in a folder of its own, which the update replaces.
            folder = os.path.join(rig.root, "opt", "nivora")
            os.makedirs(folder)
            installed = os.path.join(folder, "nivora")
            shutil.copyfile(old_binary, installed)
            os.chmod(installed, 0o755)
            old_hash = sha256(installed)

            inspector_port = free_port()
            with open(TEST_PUBLIC_KEY, "rb") as f:
                pubkey = base64.b64encode(f.read()).decode("ascii")
            env = dict(
                rig.env,
                NIVORA_SERVER=standin.url,
                NIVORA_UPDATE_ENDPOINT=standin.url + "/update/latest.json",
                NIVORA_UPDATE_PUBKEY=pubkey,
                WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector_port}",
            )
            log = open(os.path.join(rig.root, "app.log"), "wb")
            app = subprocess.Popen(
                [installed, "--automation"],
                env=env,
                stdout=log,
                stderr=subprocess.STDOUT,
                cwd=rig.root,
            )

            session = attach(inspector_port)
            if not front_end_loaded(session):
                session.quit()
                self.skipTest(NO_FRONT_END)
            old_version = invoke(session, "plugin:app|version")["ok"]
            assert old_version != new_version, old_version

            # The learner's data: signed in, and a setting changed from its default.
            settings = invoke(session, "settings_get")["ok"]
            settings["tutor"] = {"area": "enem"}
            assert invoke(session, "settings_save", {"settings": settings}) == {"ok": None}
            assert "ok" in invoke(session, "account_login", {"email": EMAIL, "password": PASSWORD})
            session.execute("location.reload();")

            shown = open_about(session)
            assert shown["version"] == f"Versão {old_version}", shown
            wait_until(
                lambda: about(session)
                == dict(shown, hint=CHECK_FAILED, button="Procurar atualizações", enabled=True),
                what="the first check to refuse the tampered package",
            )
            for name, switches, fetched in REFUSED:
                before = standin.control("state")["update"]["served"]
                standin.control("update/configure", release(new_version, new_binary, **switches))
                session.execute(ABOUT + "button.click();")
                wait_until(
                    lambda: standin.control("state")["update"]["served"]["manifest"]
                    > before["manifest"]
                    and about(session)["enabled"],
                    what=f"the check with {name}",
                )
                assert about(session)["hint"] == CHECK_FAILED, (name, about(session))
                served = standin.control("state")["update"]["served"]
                assert (served["package"] > before["package"]) == fetched, (name, served)
                assert sha256(installed) == old_hash, name

            # The real release. The page holds a found update by number until it closes it.
            standin.control("update/configure", release(new_version, new_binary))
            found = invoke(session, "plugin:updater|check", {"timeout": 30000})["ok"]
            assert found["version"] == new_version and found["currentVersion"] == old_version, found
            assert invoke(session, "plugin:resources|close", {"rid": found["rid"]}) == {"ok": None}
            refused = session.execute_async(
                CALL
                % """
                return await t.invoke("plugin:updater|download",
                                      { rid: arguments[0], onEvent: new t.Channel(() => {}) });
            """,
                found["rid"],
            )
            assert refused == {"err": f"resource id {found['rid']} is invalid"}, refused
            assert invoke(session, "plugin:updater|check", {"timeout": "soon"}) == {
                "err": 'invalid args `timeout` for command `check`: invalid type: string "soon", expected milliseconds'
            }

            # Found by the page's own check, downloaded, verified, and offered in the tab and the top bar.
            session.execute(ABOUT + "button.click();")
            wait_until(
                lambda: about(session)["button"] == "Reiniciar e atualizar",
                what="the update to be ready",
            )
            assert sha256(installed) == old_hash  # nothing is written before the learner asks
            badge = f"""[...document.querySelectorAll("button.update-badge")]
                         .find((b) => b.textContent.trim() === {json.dumps(BADGE_TEXT)})"""
            assert session.execute(f"return !!{badge};"), "the top bar offers the restart"
            try:
                session.execute(f"{badge}.click();")
            except WebDriverError:
                pass  # the window may go before the driver hears back
            code = app.wait(timeout=DEADLINE_S)
            assert code == 0, f"the old process should end with 0, not {code}"
            session.quit()

            assert sha256(installed) == sha256(new_binary), "the executable is the new build"
            assert stat.S_IMODE(os.stat(installed).st_mode) == 0o755
            assert os.listdir(folder) == ["nivora"], os.listdir(folder)  # no temporary file left
            restarted = wait_until(lambda: processes_running(installed), what="the restarted app")

            again = attach(inspector_port)
            try:
                # The new page may still be loading or reloading.
                wait_core(again, what="the new page's core")
                assert invoke(again, "plugin:app|version") == {"ok": new_version}
                assert invoke(again, "settings_get")["ok"]["tutor"] == {"area": "enem"}
                account = invoke(again, "account_get")["ok"]
                assert account and account["email"] == EMAIL, account
                shown = open_about(again)  # behind the log-in gate, so still signed in
                assert shown["version"] == f"Versão {new_version}", shown
            finally:
                again.quit()
            print(f"updated {old_version} -> {new_version}; restarted as pid {restarted}")
        except unittest.SkipTest:
            raise
        except Exception:
            print(rig.log("app.log")[-4000:])
            raise
        finally:
            for pid in restarted:
                try:
                    os.kill(pid, 15)
                except ProcessLookupError:
                    pass
            for pid in restarted:
                wait_until(lambda: not alive(pid), what="the restarted app to end")
            if app and app.poll() is None:
                app.kill()
                app.wait()


def prepare(rig_, arguments):
    global RIG, STANDIN, OLD_BINARY, NEW_BINARY, NEW_VERSION
    RIG = rig_
    OLD_BINARY, NEW_BINARY = os.path.abspath(arguments[0]), os.path.abspath(arguments[1])
    NEW_VERSION = arguments[2]
    STANDIN = RIG.start_standin()


if __name__ == "__main__":
    # The app is started by the case itself, which skips when it has no front end.
    sys.exit(rig.main("OLD_NIVORA NEW_NIVORA NEW_VERSION [unittest args]", prepare, probe=False))
