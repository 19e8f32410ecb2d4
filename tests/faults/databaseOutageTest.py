"""The as-run database refuses writes while channels play: every channel plays on, the rows wait
in memory (counted as pending, the refusals counted and logged), and once the database takes
writes again every row is written, none lost: each channel's record names exactly the modules of
its output file.

With "beyond-bound" the service keeps only a few rows in memory (`asrun_memory_rows`) and the
outage outlasts them: the channels still play on, the newest rows are dropped, counted in the
metrics and logged, and each channel's record is its stream with one run of modules missing,
as many in all as were counted.

The database lies on a small tmpfs in the service's own mount namespace; filling that disk makes
SQLite refuse every write (SQLITE_FULL), and removing the filler ends the outage.

Usage: databaseOutageTest.py STREAMER SCRATCH [TIME_FACTOR] [beyond-bound]
"""

import errno
import os
import sys
import time

from onair import check_rows_match_stream, modules_on_air, read_bytes
from serveharness import (Serve, check, make_production, note, private_tmpfs, run_test, script_arguments,
                          wait_until)

DISK_BYTES = 4 * 1024 * 1024
PACKETS = 4
OUTAGE_MODULES = 3
MEMORY_ROWS = 4          # the bound of the beyond-bound run, well below what its outage makes
NAMES = ["one", "two", "three"]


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


class Outage:
    """Three MPEG-2 channels playing to files, their as-run database on a disk that can be filled."""

    def __init__(self, serve, folder, outputs):
        self.serve, self.folder, self.outputs = serve, folder, outputs
        self.filler = f"/proc/{serve.pid}/root{os.path.join(folder, 'db-disk', 'filler')}"

    def whole(self, name):
        return [m for m in modules_on_air(read_bytes(self.outputs[name]), PACKETS) if m.whole]

    def rows(self, name=None):
        return (len(self.serve.asrun_rows(name, in_namespace=True)) if name
                else sum(len(self.serve.asrun_rows(n, in_namespace=True)) for n in NAMES))

    def begin(self):
        """Fills the database's disk: from now on the database refuses every write."""
        note(f"filled the database's disk with {fill(self.filler)} bytes")
        self.failures_before = self.serve.metric("streamer_asrun_write_failures_total")
        self.rows_at_fill = self.rows()

    def hold(self, modules, factor):
        """Waits until every channel has put `modules` more on air; checks that the database really
        refused meanwhile and that the channels played on."""
        marks = {name: len(self.whole(name)) for name in NAMES}
        wait_until(lambda: all(len(self.whole(name)) >= marks[name] + modules for name in NAMES),
                   f"{modules} further modules on every channel during the outage", 30 * factor)
        stuck = self.rows()
        failures = self.serve.metric("streamer_asrun_write_failures_total")
        note(f"during the outage: {stuck} rows in the database, "
             f"{self.serve.metric('streamer_asrun_rows_pending'):.0f} pending, "
             f"{self.serve.metric('streamer_asrun_rows_dropped_total'):.0f} dropped, "
             f"{failures - self.failures_before:.0f} refused batches")
        # Control: the database really refused, and nothing reached it.
        check(failures > self.failures_before, "control: the database refused no batch while its disk was full")
        check(stuck == self.rows_at_fill, f"control: rows reached the full database ({self.rows_at_fill} -> {stuck})")
        check(any("as-run record" in line and "FAILURE" in line for line in self.serve.log_text().splitlines()),
              "the refusal of the database is not in the log")
        for name in NAMES:
            check(self.serve.state(name) == "RUNNING", f"{name} stopped during the outage")
            check(self.serve.status(name)["on_air"], f"{name} is not on air during the outage")
        # Not ready while the record takes no rows, though every channel is on air.
        status, ready = self.serve.request("GET", "/readyz")
        check(status == 503 and not ready["ready"] and any("as-run record" in r for r in ready["reasons"]),
              f"/readyz during the outage: {status} {ready}")

    def end(self):
        os.remove(self.filler)


def rows_kept_in_memory(serve, outage, factor):
    outage.begin()
    outage.hold(OUTAGE_MODULES, factor)
    pending = serve.metric("streamer_asrun_rows_pending")
    check(pending >= len(NAMES) * (OUTAGE_MODULES - 1), f"only {pending} rows pending during the outage")
    outage.end()
    on_air = {name: len(outage.whole(name)) for name in NAMES}
    wait_until(lambda: all(outage.rows(name) >= on_air[name] for name in NAMES),
               "the pending rows written once the database takes writes again", 30 * factor)
    check(serve.metric("streamer_asrun_rows_dropped_total") == 0, "rows were dropped")
    wait_until(lambda: serve.request("GET", "/readyz")[0] == 200, "/readyz 200 once the record takes rows again",
               10 * factor)

    # Stopped channels give final streams to compare the whole record with.
    stopped_at = (time.time(), None)
    for name in NAMES:
        serve.operate(name, "stop")
    stopped_at = (stopped_at[0], time.time())
    wait_until(lambda: serve.metric("streamer_asrun_rows_pending") == 0, "no row pending", 30 * factor)
    for name in NAMES:
        check_rows_match_stream(serve.asrun_rows(name, in_namespace=True),
                                modules_on_air(read_bytes(outage.outputs[name]), PACKETS), PACKETS, name,
                                stopped_at=stopped_at)
    note(f"after the outage: {outage.rows()} rows, each matching its output file")


def rows_beyond_the_bound(serve, outage, factor):
    outage.begin()
    # Enough modules that every channel's rows overflow the few kept, whatever was pending at the fill.
    outage.hold(MEMORY_ROWS + OUTAGE_MODULES, factor)
    check(serve.metric("streamer_asrun_rows_pending") == MEMORY_ROWS,
          f"{serve.metric('streamer_asrun_rows_pending'):.0f} rows pending, not the bound of {MEMORY_ROWS}")
    dropped_in_outage = serve.metric("streamer_asrun_rows_dropped_total")
    check(dropped_in_outage >= len(NAMES) * OUTAGE_MODULES, f"only {dropped_in_outage:.0f} rows counted as dropped")
    wait_until(lambda: any("as-run record lost" in line and "FAILURE" in line for line in serve.log_text().splitlines()),
               "the loss logged as a failure", 10 * factor)
    outage.end()
    wait_until(lambda: any("as-run record written again" in line for line in serve.log_text().splitlines()),
               "the recovery logged", 30 * factor)
    # The rows of modules that went on air after the recovery reach the record again.
    after = {name: outage.whole(name)[-1].module for name in NAMES}
    last_row = lambda name: serve.asrun_rows(name, in_namespace=True)[-1]["module"]
    wait_until(lambda: all(last_row(name) > after[name] for name in NAMES),
               "rows of modules after the outage on every channel", 30 * factor)
    dropped = serve.metric("streamer_asrun_rows_dropped_total")
    gaps = 0
    for name in NAMES:
        record = [(row["playtime"], row["module"]) for row in serve.asrun_rows(name, in_namespace=True)]
        # Read after the record, so the stream holds every module on it.
        on_air = [(m.playtime, m.module) for m in outage.whole(name)]
        check(record and record[-1] in on_air, f"{name}: its last row {record[-1:]} is not on air")
        on_air = on_air[:on_air.index(record[-1]) + 1]
        kept = 0
        while kept < len(record) and record[kept] == on_air[kept]:
            kept += 1
        gap = len(on_air) - len(record)
        check(kept >= len(record) or record[kept:] == on_air[kept + gap:],
              f"{name}: the record is not its stream with one run missing: {record} vs {on_air}")
        check(kept >= 2, f"{name}: the rows of the modules before the outage were not kept")
        note(f"{name}: {len(record)} rows, modules {on_air[kept][1]} to {on_air[kept + gap - 1][1]} missing"
             if gap else f"{name}: {len(record)} rows, none missing")
        gaps += gap
    check(gaps == dropped, f"{gaps:.0f} modules missing from the record, {dropped:.0f} counted as dropped")


def main():
    beyond_bound = sys.argv[4:] == ["beyond-bound"]
    streamer, folder, factor, _ = script_arguments("databaseOutage" + ("-beyond-bound" if beyond_bound else ""))
    disk = os.path.join(folder, "db-disk")
    os.makedirs(disk)
    dirs = {name: make_production(streamer, os.path.join(folder, "content", name), 41 + i)
            for i, name in enumerate(NAMES)}
    outputs = {name: os.path.join(folder, f"{name}.ts") for name in NAMES}
    channels = [{"name": name, "backend": "mpeg", "output": f"file:{outputs[name]}",
                 "header_xml": os.path.join(dirs[name], f"{41 + i}.header.xml")} for i, name in enumerate(NAMES)]
    service = {"asrun_memory_rows": MEMORY_ROWS} if beyond_bound else None

    with Serve(streamer, folder, channels, wrapper=private_tmpfs(disk, DISK_BYTES), database="db-disk/asrun.db",
               service=service) as serve:
        serve.start()
        outage = Outage(serve, folder, outputs)
        for i, name in enumerate(NAMES):
            serve.play(name, dirs[name], 41 + i)
        wait_until(lambda: all(len(outage.whole(name)) >= 2 for name in NAMES), "all channels on air", 30 * factor)
        wait_until(lambda: all(outage.rows(name) >= 2 for name in NAMES), "the first rows in the database", 10 * factor)
        (rows_beyond_the_bound if beyond_bound else rows_kept_in_memory)(serve, outage, factor)
        code = serve.terminate()
        check(code == 0, f"serve exited with {code} on SIGTERM:\n{serve.log_tail()}")


if __name__ == "__main__":
    run_test(main)
