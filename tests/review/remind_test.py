#!/usr/bin/env python3
"""`remind` through the headless host on a private session bus: with a recording notification
service, and with none.

    dbus-run-session -- python3 remind_test.py /path/to/build/nivora-headless
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
SERVICE = HERE.parent / "support" / "standin" / "_notification_service.py"
DEADLINE_S = 60


def wait_for(condition, what):
    end = time.monotonic() + DEADLINE_S
    while not condition():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def run_host(host, home, lines):
    env = dict(
        os.environ,
        HOME=str(home),
        XDG_DATA_HOME=str(home / "data"),
        XDG_CONFIG_HOME=str(home / "config"),
        NIVORA_KEYRING="file",
    )
    done = subprocess.run(
        [host],
        input="".join(json.dumps(line) + "\n" for line in lines),
        env=env,
        capture_output=True,
        text=True,
        timeout=DEADLINE_S,
    )
    assert done.returncode == 0, done.stderr
    answers = {}
    for line in done.stdout.splitlines():
        answer = json.loads(line)
        answers[answer["id"]] = answer
    return answers


def main():
    host = sys.argv[1]
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    with tempfile.TemporaryDirectory() as tmp:
        home = pathlib.Path(tmp)
        call = {
            "id": 1,
            "cmd": "remind",
            "args": {"title": "3 ideias para revisar hoje", "body": "A & B <b>c</b> > d"},
        }

        # No service owns the name: an error text, and the host keeps answering.
        answers = run_host(host, home, [call, {"id": 2, "cmd": "graph_get", "args": {}}])
        check("err" in answers[1] and answers[1]["err"], "no service: " + json.dumps(answers[1]))
        check("ok" in answers[2], "the host still answers: " + json.dumps(answers[2]))

        record, ready = home / "notify.jsonl", home / "ready"
        service = subprocess.Popen([sys.executable, str(SERVICE), str(record), str(ready)])
        try:
            wait_for(ready.exists, "the notification service")
            answers = run_host(host, home, [call])
            check(answers[1] == {"id": 1, "ok": None}, "with a service: " + json.dumps(answers[1]))
            wait_for(record.exists, "the Notify call")
            calls = [json.loads(line) for line in record.read_text(encoding="utf-8").splitlines()]
            check(len(calls) == 1, "one Notify call: " + json.dumps(calls))
            if calls:
                got = calls[0]
                check(got["app_name"] == "Nivora", "app name: " + got["app_name"])
                check(got["summary"] == "3 ideias para revisar hoje", "summary: " + got["summary"])
                check(
                    got["body"] == "A &amp; B &lt;b&gt;c&lt;/b&gt; &gt; d", "body: " + got["body"]
                )
                check(got["replaces_id"] == 0 and got["actions"] == [], "no replace, no actions")
                check(got["desktop_entry"] == "app.nivora.desktop", "desktop entry hint")
        finally:
            service.terminate()
            service.wait(timeout=DEADLINE_S)

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
