#!/usr/bin/env python3
"""Resident memory of the real headless host over repeated large answers: 12 graph_get (or any
command) on a copy of a data folder kept by bench_answers (NIVORA_BENCH_KEEP=<folder>).

    bench/answer_memory.py build/nivora-headless <kept>/2000/data [--cmd graph_get] [--calls 12]
"""
import argparse
import json
import os
import shutil
import subprocess
import tempfile


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise SystemExit("no VmRSS for %d" % pid)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("data")
    parser.add_argument("--cmd", default="graph_get")
    parser.add_argument("--calls", type=int, default=12)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as root:
        shutil.copytree(args.data, os.path.join(root, "data"))
        env = dict(
            os.environ,
            XDG_DATA_HOME=os.path.join(root, "data"),
            XDG_CONFIG_HOME=os.path.join(root, "config"),
            NIVORA_KEYRING="file",
        )
        # Buffered pipes: a large answer is one line of many megabytes.
        proc = subprocess.Popen(
            [args.binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, bufsize=1 << 20
        )
        proc.stdin.write(b'{"id":0,"cmd":"settings_get","args":{}}\n')
        proc.stdin.flush()
        proc.stdout.readline()
        figures = {"started_mb": resident_mb(proc.pid), "after_call_mb": []}
        for i in range(1, args.calls + 1):
            proc.stdin.write(json.dumps({"id": i, "cmd": args.cmd, "args": {}}).encode() + b"\n")
            proc.stdin.flush()
            line = proc.stdout.readline()
            if not line.startswith(b'{"id":%d,"ok":' % i):
                raise SystemExit("unexpected answer: %r" % line[:200])
            figures["answer_mb"] = len(line) / 1e6
            figures["after_call_mb"].append(round(resident_mb(proc.pid), 1))
        proc.stdin.close()
        proc.wait()
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
