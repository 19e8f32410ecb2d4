"""The disk under one channel's output file fills: that channel stops with one failure line, its
status says why and its failure is counted; the other channels play on.

The small disk is a tmpfs that exists only in the service's own mount namespace (unshare -m), so
nothing of the machine's fills; the test looks into it through /proc/PID/root.

Usage: diskFullTest.py STREAMER SCRATCH [TIME_FACTOR]
"""

import errno
import os
import re

from onair import modules_on_air, read_bytes
from serveharness import (Failure, Serve, check, make_production, note, private_tmpfs, run_test, script_arguments,
                          wait_until)

DISK_BYTES = 16 * 1024
FULL_PACKETS = 40   # 7520-byte modules: the disk is full during the third
PACKETS = 4


def main():
    streamer, folder, factor, _ = script_arguments("diskFull")
    disk = os.path.join(folder, "small-disk")
    os.makedirs(disk)
    specs = {"full": (21, FULL_PACKETS, os.path.join(disk, "full.ts")),
             "left": (22, PACKETS, os.path.join(folder, "left.ts")),
             "right": (23, PACKETS, os.path.join(folder, "right.ts"))}
    dirs = {name: make_production(streamer, os.path.join(folder, "content", name), playtime,
                                  module_size=packets * 188)
            for name, (playtime, packets, _) in specs.items()}
    channels = [{"name": name, "backend": "mpeg", "output": f"file:{output}",
                 "header_xml": os.path.join(dirs[name], f"{playtime}.header.xml")}
                for name, (playtime, _, output) in specs.items()]

    with Serve(streamer, folder, channels, wrapper=private_tmpfs(disk, DISK_BYTES)) as serve:
        serve.start()
        inside = lambda path: f"/proc/{serve.pid}/root{path}"
        for name, (playtime, _, _) in specs.items():
            serve.play(name, dirs[name], playtime)
        serve.wait_state("full", "STOPPED", timeout=60 * factor)

        # Control: the disk really is full, in the service's namespace only.
        stats = os.statvfs(inside(disk))
        check(stats.f_bavail == 0, f"control: the small disk has {stats.f_bavail} blocks free")
        try:
            with open(inside(os.path.join(disk, "probe")), "wb") as probe:
                probe.write(b"\0" * 8192)
        except OSError as error:
            check(error.errno == errno.ENOSPC, f"control: writing to the small disk failed with {error}")
        else:
            raise Failure("control: 8 KiB more fitted on the full disk")
        check(not os.listdir(disk), "the small disk is visible outside the service's namespace")
        written = os.path.getsize(inside(specs["full"][2]))
        note(f"the full channel stopped after {written} bytes on a {DISK_BYTES}-byte disk")
        # A write cut short by the full disk is taken back to its last whole packet, so what a
        # later play appends lies on the 188-byte grid too.
        check(written % 188 == 0, f"the full disk left {written % 188} bytes of a torn packet at the end of the file")

        status = serve.status("full")
        check(status["state"] == "STOPPED", f"full channel: {status}")
        check(re.search(r"no space left", str(status), re.IGNORECASE),
              f"the status of the stopped channel does not say why: {status}")
        failures = [line for line in serve.log_text().splitlines()
                    if re.search(r"\bfull\b", line) and re.search(r"\b(FAILURE|ERROR|failure|error)\b", line)]
        check(len(failures) == 1, f"{len(failures)} failure lines for the channel, not one: {failures}")
        note(f"failure line: {failures[0]}")
        metric = re.search(r'^streamer_play_failures_total\{[^}]*channel="full"[^}]*\} (\S+)$',
                           serve.metrics(), re.MULTILINE)
        check(metric and float(metric.group(1)) == 1, f"play failures of the full channel: {metric}")

        # The others play on: each sends further whole modules and still runs.
        for name in ("left", "right"):
            output = specs[name][2]
            count = len(modules_on_air(read_bytes(output), PACKETS))
            wait_until(lambda o=output, n=count: len(modules_on_air(read_bytes(o), PACKETS)) >= n + 2,
                       f"{name} playing on after the disk filled", 30 * factor)
            check(serve.state(name) == "RUNNING", f"{name} is not RUNNING")
            check(serve.status(name)["on_air"], f"{name} is not on air")
        check(not serve.status("full")["on_air"], "the failed channel is called on air")
        # Not ready while a channel's play has failed; ready again once it plays.
        status, ready = serve.request("GET", "/readyz")
        check(status == 503 and ready["reasons"] == [f"channel full: its play failed: {serve.status('full')['failure']}"],
              f"/readyz with a failed channel: {status} {ready}")
        os.remove(inside(specs["full"][2]))
        serve.play("full", dirs["full"], specs["full"][0])
        wait_until(lambda: serve.request("GET", "/readyz")[0] == 200, "/readyz 200 once the failed channel plays again",
                   30 * factor)
        code = serve.terminate()
        check(code == 0, f"serve exited with {code} on SIGTERM:\n{serve.log_tail()}")


if __name__ == "__main__":
    run_test(main)
