"""The as-run database refuses writes while channels play: every channel plays on, the rows wait
in memory (counted as pending, the refusals counted and logged), and once the database takes
writes again every row is written, none lost: each channel's record names exactly the modules of
its output file.

The database lies on a small tmpfs in the service's own mount namespace; filling that disk makes
SQLite refuse every write (SQLITE_FULL), and removing the filler ends the outage.

Usage: databaseOutageTest.py STREAMER SCRATCH [TIME_FACTOR]
"""

import errno
import os
import time

from onair import check_rows_match_stream, modules_on_air, read_bytes
from serveharness import (Serve, check, make_production, note, private_tmpfs, run_test, script_arguments,
                          wait_until)

DISK_BYTES = 4 * 1024 * 1024
PACKETS = 4
OUTAGE_MODULES = 3


def fill(path):
    """Writes to path until the disk is full; the bytes it took."""
    written = 0
    block = b"\0" * 65536
    with open(path, "wb", buffering=0) as filler:
        while True:
            try:
                written += filler.write(block)
            except OSError as error:
                check(error.errno == errno.ENOSPC, f"filling the database's disk: {error}")
                return written


def main():
    streamer, folder, factor, _ = script_arguments("databaseOutage")
    disk = os.path.join(folder, "db-disk")
    os.makedirs(disk)
    names = ["one", "two", "three"]
    dirs = {name: make_production(streamer, os.path.join(folder, "content", name), 41 + i)
            for i, name in enumerate(names)}
    outputs = {name: os.path.join(folder, f"{name}.ts") for name in names}
    channels = [{"name": name, "backend": "mpeg", "output": f"file:{outputs[name]}",
                 "header_xml": os.path.join(dirs[name], f"{41 + i}.header.xml")} for i, name in enumerate(names)]
    whole = lambda name: [m for m in modules_on_air(read_bytes(outputs[name]), PACKETS) if m.whole]

    with Serve(streamer, folder, channels, wrapper=private_tmpfs(disk, DISK_BYTES), database="db-disk/asrun.db") as serve:
        serve.start()
        inside = lambda path: f"/proc/{serve.pid}/root{path}"
        rows = lambda: sum(len(serve.asrun_rows(name, in_namespace=True)) for name in names)
        for i, name in enumerate(names):
            serve.play(name, dirs[name], 41 + i)
        wait_until(lambda: all(len(whole(name)) >= 2 for name in names), "all channels on air", 30 * factor)
        wait_until(lambda: rows() >= 6, "the first rows in the database", 10 * factor)

        filler = inside(os.path.join(disk, "filler"))
        note(f"filled the database's disk with {fill(filler)} bytes")
        failures_before = serve.metric("streamer_asrun_write_failures_total")
        at_fill = rows()
        marks = {name: len(whole(name)) for name in names}
        wait_until(lambda: all(len(whole(name)) >= marks[name] + OUTAGE_MODULES for name in names),
                   f"{OUTAGE_MODULES} further modules on every channel during the outage", 30 * factor)
        # Control: the database really refused; the rows wait in memory and nothing reached it.
        stuck = rows()
        pending = serve.metric("streamer_asrun_rows_pending")
        failures = serve.metric("streamer_asrun_write_failures_total")
        note(f"during the outage: {stuck} rows in the database, {pending:.0f} pending, "
             f"{failures - failures_before:.0f} refused batches")
        check(failures > failures_before, "control: the database refused no batch while its disk was full")
        check(stuck == at_fill, f"control: rows reached the full database ({at_fill} -> {stuck})")
        check(pending >= len(names) * (OUTAGE_MODULES - 1), f"only {pending} rows pending during the outage")
        check(any("as-run record" in line and "FAILURE" in line for line in serve.log_text().splitlines()),
              "the refusal of the database is not in the log")
        for name in names:
            check(serve.state(name) == "RUNNING", f"{name} stopped during the outage")

        os.remove(filler)
        on_air = {name: len(whole(name)) for name in names}
        wait_until(lambda: all(len(serve.asrun_rows(name, in_namespace=True)) >= on_air[name] for name in names),
                   "the pending rows written once the database takes writes again", 30 * factor)
        check(serve.metric("streamer_asrun_rows_dropped_total") == 0, "rows were dropped")

        # Stopped channels give final streams to compare the whole record with.
        stopped_at = (time.time(), None)
        for name in names:
            serve.operate(name, "stop")
        stopped_at = (stopped_at[0], time.time())
        wait_until(lambda: serve.metric("streamer_asrun_rows_pending") == 0, "no row pending", 30 * factor)
        for name in names:
            check_rows_match_stream(serve.asrun_rows(name, in_namespace=True), modules_on_air(read_bytes(outputs[name]), PACKETS),
                                    PACKETS, name, stopped_at=stopped_at)
        note(f"after the outage: {rows()} rows, each matching its output file")
        code = serve.terminate()
        check(code == 0, f"serve exited with {code} on SIGTERM:\n{serve.log_tail()}")


if __name__ == "__main__":
    run_test(main)
