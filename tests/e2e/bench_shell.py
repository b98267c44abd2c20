"""Figures of the shell over the real binary (reported, never asserted).

    dbus-run-session -- python3 bench_shell.py /path/to/build/nivora

Cold start (process start to first paint and to the first command answered), the mean round
trip of a small command, a 20 MB raw body up and back, channel delivery rate, the executable's
size and the resident memory at idle.
"""

import json
import os
import sys
import time

from rig import Rig, wait_until

CALL = """
const done = arguments[arguments.length - 1];
const t = window.__nivoraTest;
(async () => { %s })().then(done, (e) => done({ error: String(e) }));
"""


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    found.append(int(entry))
            except (FileNotFoundError, IndexError, ValueError):
                pass
    return found


def main():
    binary = sys.argv[1]
    rig = Rig(binary)
    figures = {"executable_bytes": os.path.getsize(binary)}
    try:
        rig.start()
        started_ns = time.time_ns()
        session = rig.session()
        wait_until(
            lambda: session.execute(
                "return !!window.__nivoraTest && document.readyState === 'complete'"
            ),
            what="the page",
        )
        session.set_script_timeout(120000)
        first = session.execute_async(CALL % "return await t.invoke('settings_get');")
        figures["session_request_to_first_test_command_ms"] = round(
            (time.time_ns() - started_ns) / 1e6, 1
        )
        assert "providers" in first, first
        start = session.execute(
            """
            const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
            const ipc = performance.getEntriesByType("resource").filter((e) => e.name.includes("/__ipc/"));
            const first = ipc.length ? Math.min(...ipc.map((e) => e.responseEnd)) : null;
            return { origin: performance.timeOrigin, paint: paint ? paint.startTime : null, first };
        """
        )
        # The session request starts the process; timeOrigin is when the page's navigation began.
        origin_ms = start["origin"] - started_ns / 1e6
        figures["session_to_navigation_ms"] = round(origin_ms, 1)
        if start["paint"] is not None:
            figures["start_to_first_paint_ms"] = round(origin_ms + start["paint"], 1)
        if start["first"] is not None:
            figures["start_to_first_command_answer_ms"] = round(origin_ms + start["first"], 1)

        # The page's clock is coarse (1 ms), so the figure is the mean of a run of calls.
        for command in ("plugin:app|name", "settings_get"):
            total = session.execute_async(
                CALL
                % """
                const t0 = performance.now();
                for (let i = 0; i < 500; i++) await t.invoke(arguments[0]);
                return performance.now() - t0;
            """,
                command,
            )
            figures[f"round_trip_mean_ms {command}"] = round(total / 500, 3)

        raw = session.execute_async(
            CALL
            % """
            const bytes = new Uint8Array(20 * 1024 * 1024);
            for (let i = 0; i < bytes.length; i += 4096) bytes[i] = i & 255;
            const t0 = performance.now();
            const back = await t.invoke("automation:echo", bytes);
            return { ms: performance.now() - t0, same: back.byteLength === bytes.length };
        """
        )
        figures["raw_20MiB_up_and_back_ms"] = round(raw["ms"], 1)

        rate = session.execute_async(
            CALL
            % """
            const count = 100000;
            let last = 0, ordered = true;
            const channel = new t.Channel((m) => { ordered = ordered && m.n === last + 1; last = m.n; });
            const t0 = performance.now();
            await t.invoke("automation:channel", { count, onEvent: channel });
            const ms = performance.now() - t0;
            return { perSecond: count / (ms / 1000), ordered, last };
        """
        )
        figures["channel_messages_per_second"] = round(rate["perSecond"])
        figures["channel_in_order"] = rate["ordered"] and rate["last"] == 100000

        app = rig.app_pids()[-1]
        helpers = children(app)
        figures["idle_rss_kib_back_end"] = rss_kib(app)
        figures["idle_rss_kib_web_processes"] = sum(rss_kib(pid) for pid in helpers)
        session.quit()
    finally:
        rig.stop()
    print(json.dumps(figures, indent=2))


if __name__ == "__main__":
    main()
