"""kill -9 with one channel in the middle of a module's bursts, one paused and one in a live
pause, then a restart: every channel is back where it was, and across the restart its modules
go on from the one after its last as-run row: at most one module twice, none skipped, and the
as-run record names exactly the whole modules of each output file.

Usage: killRestartTest.py STREAMER SCRATCH [TIME_FACTOR]
"""

import os
import time

from onair import check_continuous, check_rows_match_stream, modules_on_air, read_bytes
from serveharness import WAIT_S, Serve, check, make_production, note, run_test, script_arguments, wait_until

BURST_PACKETS = 20   # 10 bursts of 2 packets, 100 ms apart: a module is on its way for a second
SMALL_PACKETS = 4    # the default module of `streamer make`


class Channel:
    def __init__(self, folder, name, playtime, packets):
        self.serve = None
        self.name = name
        self.playtime = playtime
        self.packets = packets
        self.dir = os.path.join(folder, "content", name)
        self.output = os.path.join(folder, f"{name}.ts")

    def config(self):
        return {"name": self.name, "backend": "mpeg", "output": f"file:{self.output}",
                "header_xml": os.path.join(self.dir, f"{self.playtime}.header.xml")}

    def modules(self, stream=None):
        return modules_on_air(read_bytes(self.output) if stream is None else stream, self.packets)

    def whole(self, stream=None):
        return [m for m in self.modules(stream) if m.whole]

    def data_rows(self):
        return [row["module"] for row in self.serve.asrun_rows(self.name) if row["kind"] == "DATA"]


def held_still(channel, reference, timeout):
    """Whether the channel sends no data module while the reference channel, which plays on,
    puts two more whole modules on air: the service's own schedule says that time has passed."""
    before = len(channel.modules())
    reference_before = len(reference.whole())
    wait_until(lambda: len(reference.whole()) >= reference_before + 2, f"{reference.name} on air meanwhile", timeout)
    return len(channel.modules()) == before


def main():
    streamer, folder, factor, _ = script_arguments("killRestart")
    specs = [("burst", 11, BURST_PACKETS), ("paused", 12, SMALL_PACKETS), ("held", 13, SMALL_PACKETS)]
    channels = {name: Channel(folder, name, playtime, packets) for name, playtime, packets in specs}
    for channel in channels.values():
        make_production(streamer, channel.dir, channel.playtime, module_size=channel.packets * 188)
    serve = Serve(streamer, folder, [c.config() for c in channels.values()])
    for channel in channels.values():
        channel.serve = serve
    burst, paused, held = channels["burst"], channels["paused"], channels["held"]

    with serve:
        serve.start()
        for channel in channels.values():
            serve.play(channel.name, channel.dir, channel.playtime)
        for channel in channels.values():
            wait_until(lambda c=channel: len(c.whole()) >= 3, f"{channel.name} on air", 30 * factor)

        serve.operate(paused.name, "pause")
        serve.wait_state(paused.name, "PAUSED")
        serve.operate(held.name, "live-pause", {"hide": True})
        # Control: both really stopped sending before the kill.
        check(held_still(paused, burst, 30 * factor), "the paused channel still sends data modules")
        check(held_still(held, burst, 30 * factor), "the channel in a live pause still sends data modules")

        # kill -9 while a module of the burst channel is partly out: keep the times at which
        # modules were whole, for the rows that must be on record then.
        seen = []
        def partly_out():
            modules = burst.modules()
            seen.append((time.monotonic(), len([m for m in modules if m.packets == BURST_PACKETS])))
            return modules and 0 < modules[-1].packets < BURST_PACKETS
        wait_until(partly_out, "a module of the burst channel partly out", 30 * factor, interval=0.005)
        killed_at = time.monotonic()
        check(serve.kill9() == -9, "serve did not die of SIGKILL")
        before = {name: read_bytes(c.output) for name, c in channels.items()}
        rows_before = {name: serve.asrun_rows(name) for name in channels}

        cut = burst.modules(before["burst"])[-1]
        check(0 < cut.packets < BURST_PACKETS, f"control: the kill did not land inside a module: {cut!r}")
        note(f"killed with {cut.packets} of {BURST_PACKETS} packets of module {cut.module} out")
        # A module whole more than a second before the kill is on record (the write-behind bound).
        whole_then = max([count for at, count in seen if at <= killed_at - 1.2 * factor] or [0])
        for name, channel in channels.items():
            rows, whole = rows_before[name], channel.whole(before[name])
            on_record = [(r["playtime"], r["module"]) for r in rows]
            check(on_record == [(m.playtime, m.module) for m in whole][:len(on_record)],
                  f"{name}: rows before the kill are not the stream's modules in order")
            if name == "burst":
                check(len(rows) >= whole_then, f"burst: {whole_then} modules were whole a second before "
                                               f"the kill but only {len(rows)} are on record")

        restarted_at = time.monotonic()
        serve.start(timeout=WAIT_S)
        wait_until(lambda: len(burst.modules()) > len(burst.modules(before["burst"])),
                   "the burst channel back on air within 5 s of the restart", 5 * factor)
        note(f"burst channel back on air {time.monotonic() - restarted_at:.2f} s after the restart")
        serve.wait_state(paused.name, "PAUSED", timeout=5 * factor)
        check(held_still(paused, burst, 30 * factor), "the paused channel plays after the restart without a resume")

        serve.operate(paused.name, "resume")
        status, answer = serve.request("POST", f"/api/channels/{held.name}/live-resume", body={})
        note(f"live-resume after the restart: {status} {answer}")
        check(status < 300 or status == 409, f"live-resume: {status} {answer}")
        for channel in channels.values():
            count = len(channel.whole())
            wait_until(lambda c=channel, n=count: len(c.whole()) >= n + 3,
                       f"{channel.name} playing on after the restart", 30 * factor)
        for channel in channels.values():
            check(serve.state(channel.name) == "RUNNING", f"{channel.name} is not RUNNING at the end")

        code = serve.terminate()
        check(code == 0, f"serve exited with {code} on SIGTERM:\n{serve.log_tail()}")
        for name, channel in channels.items():
            stream = read_bytes(channel.output)
            rows = serve.asrun_rows(name)
            # A live resume carries the module after its pause: the data module that goes on from there.
            data = [row["module"] for row in rows if row["kind"] in ("DATA", "LIVE_RESUME")]
            repeats = check_continuous(data, f"{name}: as-run data modules")
            check(repeats <= 1, f"{name}: {repeats} modules on record twice")
            # The file either goes on after what was in it at the kill or starts anew.
            kept = stream.startswith(before[name])
            after = stream[len(before[name]):] if kept else stream
            rows_after = rows[len(rows_before[name]):]
            check_rows_match_stream(rows_after, channel.modules(after), channel.packets,
                                    f"{name} after the restart", stopped_at=serve.stopped_at)
            aired = [m.module for m in channel.whole(before[name]) + channel.whole(after)]
            if kept:
                check(check_continuous(aired, f"{name}: modules on air") <= 1,
                      f"{name}: more than one module whole on air twice")
            note(f"{name}: {len(rows)} rows, {repeats} module twice, output "
                 f"{'continued' if kept else 'started anew'} after the restart")


if __name__ == "__main__":
    run_test(main)
