"""The HTTP API fuzzed while channels play: 10,000 random requests (methods, paths, headers,
bodies; some sent slowly, some cut off, some stalled) from 50 connections at once. The service
neither crashes nor hangs, answers nothing with a 5xx, lets no POST through without the token,
and every channel stays on air throughout, as its output file shows, with an unbroken as-run
record.

Usage: apiFuzzTest.py STREAMER SCRATCH [TIME_FACTOR] [SEED]
"""

import collections
import os
import random
import threading
import time

import httpFuzz
from onair import PACKET, check_continuous, check_rows_match_stream, data_packets, modules_on_air, read_bytes
from serveharness import Serve, check, make_production, note, run_test, script_arguments, wait_until

REQUESTS = 10_000
CONNECTIONS = 50
PACKETS = 4
# A module leaves every 2 s; a channel whose output has not grown for this long is off air.
OFF_AIR_S = 5.0


class OnAirWatch:
    """Reads the output files as they grow on a thread of its own and keeps, per channel, the
    longest time without a new data packet (PSI alone is not on air)."""

    def __init__(self, outputs, interval=0.1):
        self.outputs = outputs
        self.interval = interval
        self.longest = {name: 0.0 for name in outputs}
        self._read = {name: 0 for name in outputs}
        self._grown = {name: time.monotonic() for name in outputs}
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=30)

    def _new_data_packets(self, name):
        with open(self.outputs[name], "rb") as stream:
            stream.seek(self._read[name])
            fresh = stream.read()
        fresh = fresh[:len(fresh) - len(fresh) % PACKET]
        self._read[name] += len(fresh)
        return len(data_packets(fresh))

    def _run(self):
        while not self._stop.wait(self.interval):
            now = time.monotonic()
            with self._lock:
                for name in self.outputs:
                    if os.path.exists(self.outputs[name]) and self._new_data_packets(name) > 0:
                        self._grown[name] = now
                    self.longest[name] = max(self.longest[name], now - self._grown[name])

    def off_air(self, bound):
        with self._lock:
            return {name: round(seconds, 2) for name, seconds in self.longest.items() if seconds > bound}


def main():
    streamer, folder, factor, more = script_arguments("apiFuzz")
    seed = int(more[0]) if more else random.SystemRandom().randrange(1 << 32)
    note(f"seed {seed} (give it as the fourth argument to repeat this run)")
    names = ["alpha", "bravo", "charlie"]
    dirs = {name: make_production(streamer, os.path.join(folder, "content", name), 31 + i)
            for i, name in enumerate(names)}
    outputs = {name: os.path.join(folder, f"{name}.ts") for name in names}
    channels = [{"name": name, "backend": "mpeg", "output": f"file:{outputs[name]}",
                 "header_xml": os.path.join(dirs[name], f"{31 + i}.header.xml")}
                for i, name in enumerate(names)]

    with Serve(streamer, folder, channels) as serve:
        serve.start()
        for i, name in enumerate(names):
            serve.play(name, dirs[name], 31 + i)
        for name in names:
            wait_until(lambda n=name: len(modules_on_air(read_bytes(outputs[n]), PACKETS)) >= 1,
                       f"{name} on air", 30 * factor)

        statuses = collections.Counter()
        answer_seconds = []
        troubles = []
        lock = threading.Lock()
        issued = iter(range(REQUESTS))
        timeout = 10.0 * factor

        def worker(index):
            rng = random.Random(seed * 1000 + index)
            while True:
                with lock:
                    if next(issued, None) is None:
                        return
                request = httpFuzz.make_request(rng, names, serve.token, f"127.0.0.1:{serve.port}")
                answer = httpFuzz.send(serve.port, request, timeout, rng)
                with lock:
                    statuses[answer.status if answer.status is not None else request.mode + ": no answer"] += 1
                    if answer.status is not None:
                        answer_seconds.append(answer.seconds)
                    if answer.error:
                        troubles.append(f"no answer within {timeout:.0f} s: {request.text}")
                    elif answer.status is not None and answer.status >= 500:
                        troubles.append(f"{answer.status}: {request.text}")
                    elif request.must_refuse and answer.status is not None and 200 <= answer.status < 300:
                        troubles.append(f"{answer.status} without the token: {request.text}")

        started = time.monotonic()
        with OnAirWatch(outputs) as watch:
            threads = [threading.Thread(target=worker, args=(i,), daemon=True) for i in range(CONNECTIONS)]
            for thread in threads:
                thread.start()
            deadline = started + 300 * factor
            for thread in threads:
                thread.join(timeout=max(0.0, deadline - time.monotonic()))
            check(not any(thread.is_alive() for thread in threads),
                  f"the {REQUESTS} requests did not finish within {300 * factor:.0f} s")
            seconds = time.monotonic() - started
            note(f"{REQUESTS} requests from {CONNECTIONS} connections in {seconds:.1f} s: "
                 f"{dict(sorted(statuses.items(), key=str))}")
            answer_seconds.sort()
            note(f"answers after the request's last byte: p50 {answer_seconds[len(answer_seconds) // 2]:.3f} s, "
                 f"p99 {answer_seconds[len(answer_seconds) * 99 // 100]:.3f} s, max {answer_seconds[-1]:.3f} s")
            check(serve.alive(), f"serve died under the fuzz:\n{serve.log_tail()}")
            check(not troubles, f"{len(troubles)} faults, e.g.:\n" + "\n".join(troubles[:10]))
            # The requests did reach the checks behind the door, not only the parser.
            for code in (400, 401, 404):
                check(statuses[code] > 0, f"no request was answered {code}")
            status, _ = serve.request("GET", "/healthz", token=False)
            check(status == 200, f"/healthz after the fuzz: {status}")
            for name in names:
                check(serve.state(name) == "RUNNING", f"{name} is not RUNNING after the fuzz")
            off = watch.off_air(OFF_AIR_S * factor)
            check(not off, f"channels off air during the fuzz (longest pause, s): {off}")
            note(f"longest pause of any output: {max(watch.longest.values()):.2f} s")

            # Control: the watch does see a channel that goes off air.
            stop_began = time.time()
            serve.operate(names[0], "stop")
            api_stop = (stop_began, time.time())
            wait_until(lambda: names[0] in watch.off_air(OFF_AIR_S * factor),
                       "control: the watch to see the stopped channel off air", 30 * factor)
            check(list(watch.off_air(OFF_AIR_S * factor)) == [names[0]], "control: more than one channel off air")

        code = serve.terminate()
        check(code == 0, f"serve exited with {code} on SIGTERM:\n{serve.log_tail()}")
        for name in names:
            rows = serve.asrun_rows(name)
            check(check_continuous([r["module"] for r in rows if r["kind"] == "DATA"], name) == 0,
                  f"{name}: a module on record twice")
            check_rows_match_stream(rows, modules_on_air(read_bytes(outputs[name]), PACKETS), PACKETS, name,
                                    stopped_at=api_stop if name == names[0] else serve.stopped_at)


if __name__ == "__main__":
    run_test(main)
