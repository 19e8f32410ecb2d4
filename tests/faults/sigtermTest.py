"""SIGTERM while many channels play: the process has stopped every channel and written every
as-run row within 2 s, exits 0, and each channel's record names exactly the whole modules of its
output file (only a module cut off by the stop may be without a row).

Usage: sigtermTest.py STREAMER SCRATCH [TIME_FACTOR] [CHANNELS]
"""

import os

from onair import check_rows_match_stream, modules_on_air, read_bytes
from serveharness import Failure, Serve, check, make_production, note, run_test, script_arguments, wait_until

PACKETS = 4
STOP_BOUND_S = 2.0


def main():
    streamer, folder, factor, more = script_arguments("sigterm")
    count = int(more[0]) if more else 100
    names = [f"ch-{i:03d}" for i in range(count)]
    dirs = {name: make_production(streamer, os.path.join(folder, "content", name), 1) for name in names}
    outputs = {name: os.path.join(folder, f"{name}.ts") for name in names}
    channels = [{"name": name, "backend": "mpeg", "output": f"file:{outputs[name]}",
                 "header_xml": os.path.join(dirs[name], "1.header.xml")} for name in names]

    with Serve(streamer, folder, channels) as serve:
        serve.start()
        for name in names:
            serve.play(name, dirs[name], 1)
        whole = lambda name: [m for m in modules_on_air(read_bytes(outputs[name]), PACKETS)
                              if m.packets == PACKETS]
        wait_until(lambda: all(len(whole(name)) >= 2 for name in names), f"all {count} channels on air", 60 * factor)
        # Control: the load is real; every channel is playing and sent a module just now.
        marks = {name: len(whole(name)) for name in names}
        wait_until(lambda: all(len(whole(name)) > marks[name] for name in names), "a further module on every channel",
                   10 * factor)
        status, answer = serve.request("GET", "/api/channels", token=False)
        check(status == 200, f"GET /api/channels: {status}")
        states = {c["name"]: c["state"] for c in answer["channels"]}
        check(all(states[name] == "RUNNING" for name in names), f"not all RUNNING: {states}")

        code = serve.terminate()
        seconds = serve.stop_seconds
        note(f"{count} channels: exited {code} {seconds:.3f} s after SIGTERM")
        check(code == 0, f"serve exited with {code} after SIGTERM:\n{serve.log_tail()}")
        check(seconds <= STOP_BOUND_S * factor,
              f"serve took {seconds:.3f} s to stop on SIGTERM (bound {STOP_BOUND_S * factor:.1f} s)")

        rows_total = 0
        cut_in_pace = 0
        for name in names:
            rows = serve.asrun_rows(name)
            rows_total += len(rows)
            cut_in_pace += check_rows_match_stream(rows, modules_on_air(read_bytes(outputs[name]), PACKETS),
                                                   PACKETS, name, stopped_at=serve.stopped_at)
        note(f"{rows_total} as-run rows, each matching its output file; {cut_in_pace} channels stopped in "
             f"the pause after a module's last burst, that module on air without a row")

        # Control: the comparison does see a row that is missing.
        rows = serve.asrun_rows(names[0])[:-1]
        try:
            check_rows_match_stream(rows, modules_on_air(read_bytes(outputs[names[0]]), PACKETS), PACKETS,
                                    "control")
        except Failure:
            pass
        else:
            raise Failure("control: a record short of one row passed the comparison")


if __name__ == "__main__":
    run_test(main)
