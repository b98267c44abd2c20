#!/usr/bin/env python3
"""Times dictation_start with the model already loaded, in the real headless host recording from
a PulseAudio daemon of its own (a null sink's monitor as the default source), against the floor
of the same run: opening and closing a record stream on that source straight through
libpulse-simple, which is what a start cannot do without.

    bench/dictation_start.py build/nivora-headless [--runs 10]

Needs pulseaudio and libpulse-simple (scripts/install-deps). The model is the project's generated
random-weight one under base's file name.
"""
import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL_SCRIPT = os.path.join(HERE, "..", "tests", "support", "standin", "whisper_model.py")


class SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


def stream_floor_seconds(runs):
    """Opening a record stream on the default source, asking its latency, closing it."""
    simple = ctypes.CDLL("libpulse-simple.so.0")
    simple.pa_simple_new.restype = ctypes.c_void_p
    simple.pa_simple_new.argtypes = [
        ctypes.c_char_p,
        ctypes.c_char_p,
        ctypes.c_int,
        ctypes.c_char_p,
        ctypes.c_char_p,
        ctypes.POINTER(SampleSpec),
        ctypes.c_void_p,
        ctypes.c_void_p,
        ctypes.POINTER(ctypes.c_int),
    ]
    simple.pa_simple_get_latency.restype = ctypes.c_uint64
    simple.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    simple.pa_simple_free.argtypes = [ctypes.c_void_p]
    spec = SampleSpec(5, 48000, 2)  # PA_SAMPLE_FLOAT32LE
    times = []
    for _ in range(runs):
        error = ctypes.c_int(0)
        start = time.perf_counter()
        stream = simple.pa_simple_new(
            None, b"bench", 2, None, b"floor", ctypes.byref(spec), None, None, ctypes.byref(error)
        )
        if not stream:
            raise SystemExit("no record stream: error %d" % error.value)
        simple.pa_simple_get_latency(stream, ctypes.byref(error))
        times.append(time.perf_counter() - start)
        simple.pa_simple_free(stream)
    return times


class Host:
    def __init__(self, binary, env):
        self.proc = subprocess.Popen(
            [binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env
        )
        self.next_id = 0

    def call(self, cmd, args):
        self.next_id += 1
        line = json.dumps({"id": self.next_id, "cmd": cmd, "args": args}) + "\n"
        start = time.perf_counter()
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        while True:
            answer = json.loads(self.proc.stdout.readline() or "null")
            if answer is None:
                raise SystemExit("the host ended before answering " + cmd)
            if answer.get("id") == self.next_id and "channel" not in answer:
                break
        if "err" in answer:
            raise SystemExit("%s: %s" % (cmd, answer["err"]))
        return time.perf_counter() - start

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=120)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as root:
        socket = os.path.join(root, "native")
        os.makedirs(os.path.join(root, "run"))
        daemon = subprocess.Popen(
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
            env=dict(os.environ, XDG_RUNTIME_DIR=os.path.join(root, "run"), HOME=root),
        )
        try:
            env = dict(
                os.environ,
                PULSE_SERVER="unix:" + socket,
                XDG_DATA_HOME=os.path.join(root, "data"),
                XDG_CONFIG_HOME=os.path.join(root, "config"),
                NIVORA_KEYRING="file",
            )
            os.environ["PULSE_SERVER"] = env["PULSE_SERVER"]
            for _ in range(100):
                if subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0:
                    break
                time.sleep(0.1)
            subprocess.run(["pactl", "set-default-source", "fake.monitor"], env=env, check=True)
            whisper = os.path.join(env["XDG_DATA_HOME"], "app.nivora.desktop", "whisper")
            os.makedirs(whisper)
            subprocess.run(
                [sys.executable, MODEL_SCRIPT, os.path.join(whisper, "ggml-base-q5_1.bin")],
                check=True,
            )

            host = Host(args.binary, env)
            start = {"model": "base", "language": "pt", "hint": "", "onEvent": {"$channel": True}}
            host.call("dictation_start", start)  # loads the model into the cache
            host.call("dictation_stop", {})
            starts = []
            for _ in range(args.runs):
                starts.append(host.call("dictation_start", start))
                host.call("dictation_stop", {})
            host.close()
            floor = statistics.median(stream_floor_seconds(args.runs))
        finally:
            daemon.terminate()
            daemon.wait()

    median = statistics.median(starts)
    print("record stream floor: median %.1f ms" % (floor * 1000))
    print(
        "dictation_start, model cached: median %.1f ms, max %.1f ms (%.1f x the floor)"
        % (median * 1000, max(starts) * 1000, median / floor)
    )


if __name__ == "__main__":
    main()
