#!/usr/bin/env python3
"""Times the real headless host from process start to its first answered command, on an empty
data folder and on one holding N messages that have already been migrated.

    bench/setup_time.py build/nivora-headless [--messages 100000] [--runs 5]
"""
import argparse
import json
import os
import sqlite3
import statistics
import subprocess
import tempfile
import time


def first_answer_seconds(binary, env):
    start = time.perf_counter()
    proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    proc.stdin.write(b'{"id":1,"cmd":"settings_get","args":{}}\n')
    proc.stdin.flush()
    line = proc.stdout.readline()
    elapsed = time.perf_counter() - start
    proc.stdin.close()
    proc.wait()
    if b'"ok"' not in line:
        raise SystemExit("unexpected answer: %r" % line)
    return elapsed


def fill_messages(db_path, count):
    conn = sqlite3.connect(db_path)
    now = int(time.time() * 1000)
    conn.execute(
        "INSERT INTO sessions(id, title, goal, mode, phase, plan, created_at, updated_at)"
        " VALUES ('s', 't', 'g', 'teach', 'teach', NULL, ?, ?)", (now, now))
    body = json.dumps({"text": "A derivada mede a taxa de variação instantânea de uma função."})
    conn.executemany(
        "INSERT INTO messages(id, session_id, role, body, created_at) VALUES (?, 's', 'user', ?, ?)",
        ((f"m{i}", body, now + i) for i in range(count)))
    conn.executemany("INSERT INTO msg_fts(text, msg_id) VALUES (?, ?)",
                     ((body, f"m{i}") for i in range(count)))
    conn.commit()
    conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "data"),
                   XDG_CONFIG_HOME=os.path.join(root, "config"), NIVORA_KEYRING="file")
        empty = []
        for _ in range(args.runs):
            subprocess.run(["rm", "-rf", env["XDG_DATA_HOME"]], check=True)
            empty.append(first_answer_seconds(args.binary, env))
        print("empty data folder: median %.1f ms" % (statistics.median(empty) * 1000))

        first_answer_seconds(args.binary, env)
        fill_messages(os.path.join(env["XDG_DATA_HOME"], "app.nivora.desktop", "nivora.db"),
                      args.messages)
        full = [first_answer_seconds(args.binary, env) for _ in range(args.runs)]
        print("%d messages migrated: median %.1f ms" % (args.messages, statistics.median(full) * 1000))


if __name__ == "__main__":
    main()
