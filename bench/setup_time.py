#!/usr/bin/env python3
"""Times the real headless host from process start to its first answered command (settings_get),
and counts the shared libraries it has mapped by then, on an empty data folder and on a full one:
N messages filled in here, or a copy of a seeded database (bench_learner --seed-cache keeps one
per size, as <DIR>/<size>.db).

    bench/setup_time.py build/nivora-headless [OLD_BINARY ...] [--messages 100000 | --seed FILE]
                        [--runs 5] [--trash]

Several binaries (say a build of main and the one under work) are taken in turn, and beside them,
in the same loop and on the same file, the floor: the sqlite3 shell reading the settings row.
Figures are the min and median of the runs, and the min as a ratio to the floor's. With --trash,
each start on the full file is timed a second time with one session in the trash, trashed just
before it as session_trash does, so that every such start purges one.
"""
import argparse
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import tempfile
import time


def mapped_libraries(pid):
    with open("/proc/%d/maps" % pid) as maps:
        return {os.path.basename(line.split()[-1]) for line in maps if ".so" in line.split()[-1]}


def first_answer(binary, env):
    start = time.perf_counter()
    proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    proc.stdin.write(b'{"id":1,"cmd":"settings_get","args":{}}\n')
    proc.stdin.flush()
    line = proc.stdout.readline()
    elapsed = time.perf_counter() - start
    libraries = mapped_libraries(proc.pid)
    proc.stdin.close()
    proc.wait()
    if b'"ok"' not in line:
        raise SystemExit("unexpected answer: %r" % line)
    return elapsed, libraries


def floor_answer(db_path):
    start = time.perf_counter()
    proc = subprocess.Popen(
        ["sqlite3", "-readonly", db_path, "SELECT length(value) FROM kv WHERE key = 'settings'"],
        stdout=subprocess.PIPE,
    )
    proc.stdout.readline()
    elapsed = time.perf_counter() - start
    proc.wait()
    return elapsed


def fill_messages(db_path, count):
    conn = sqlite3.connect(db_path)
    now = int(time.time() * 1000)
    conn.execute(
        "INSERT INTO sessions(id, title, goal, mode, phase, plan, created_at, updated_at)"
        " VALUES ('s', 't', 'g', 'teach', 'teach', NULL, ?, ?)",
        (now, now),
    )
    body = json.dumps({"text": "A derivada mede a taxa de variação instantânea de uma função."})
    conn.executemany(
        "INSERT INTO messages(id, session_id, role, body, created_at) VALUES (?, 's', 'user', ?, ?)",
        ((f"m{i}", body, now + i) for i in range(count)),
    )
    conn.executemany(
        "INSERT INTO msg_fts(text, msg_id) VALUES (?, ?)", ((body, f"m{i}") for i in range(count))
    )
    conn.commit()
    conn.close()


def trash_one(db_path):
    conn = sqlite3.connect(db_path)
    conn.execute(
        "UPDATE sessions SET deleted_at = ?1 WHERE id = (SELECT id FROM sessions WHERE deleted_at"
        " IS NULL ORDER BY rowid DESC LIMIT 1)",
        (int(time.time() * 1000),),
    )
    conn.commit()
    conn.close()


def report(label, binaries, runs, measure, floor=None):
    times = {binary: [] for binary in binaries}
    libraries = {}
    floors = []
    for _ in range(runs):
        for binary in binaries:
            elapsed, libraries[binary] = measure(binary)
            times[binary].append(elapsed)
        if floor:
            floors.append(floor())
    for binary in binaries:
        line = "%s, %s: min %.1f ms, median %.1f ms, %d libraries" % (
            label,
            binary,
            min(times[binary]) * 1000,
            statistics.median(times[binary]) * 1000,
            len(libraries[binary]),
        )
        if floors:
            line += ", %.2f x floor" % (min(times[binary]) / min(floors))
        print(line)
    if floors:
        print(
            "%s, floor (sqlite3 shell): min %.1f ms, median %.1f ms"
            % (label, min(floors) * 1000, statistics.median(floors) * 1000)
        )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--seed", help="a database file to start on, copied")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--trash", action="store_true")
    args = parser.parse_args()
    print("load average %.1f %.1f %.1f" % os.getloadavg())

    with tempfile.TemporaryDirectory() as root:
        env = dict(
            os.environ,
            XDG_DATA_HOME=os.path.join(root, "data"),
            XDG_CONFIG_HOME=os.path.join(root, "config"),
            NIVORA_KEYRING="file",
        )
        db_path = os.path.join(env["XDG_DATA_HOME"], "app.nivora.desktop", "nivora.db")

        def from_empty(binary):
            shutil.rmtree(env["XDG_DATA_HOME"], ignore_errors=True)
            return first_answer(binary, env)

        report("empty data folder", args.binaries, args.runs, from_empty)

        first_answer(args.binaries[-1], env)
        if args.seed:
            for suffix in ("-wal", "-shm"):
                if os.path.exists(db_path + suffix):
                    os.remove(db_path + suffix)
            shutil.copyfile(args.seed, db_path)
            label = os.path.basename(args.seed)
        else:
            fill_messages(db_path, args.messages)
            label = "%d messages" % args.messages
        # The first start on the file does what is left to do once: indexes, migrations.
        first_answer(args.binaries[-1], env)
        report(
            label,
            args.binaries,
            args.runs,
            lambda binary: first_answer(binary, env),
            lambda: floor_answer(db_path),
        )
        if args.trash:

            def with_trash(binary):
                trash_one(db_path)
                return first_answer(binary, env)

            report(
                label + " with a trashed session",
                args.binaries,
                args.runs,
                with_trash,
                lambda: floor_answer(db_path),
            )
        print("load average %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
