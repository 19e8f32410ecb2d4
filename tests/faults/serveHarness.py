"""Runs `streamer serve` as a child process for the fault tests and reads back what it put on air.

A test makes productions with `streamer make`, writes a config, starts the service on a free
loopback port and drives it only through its HTTP API. Every child is killed and reaped when the
test ends, also on failure, and dies with the test if the test itself is killed.
"""

import contextlib
import ctypes
import datetime
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests

# What `streamer make` writes into every MPEG-2 packet and the PID of its sample description.
MADE_PID = 1001
PACKET = 188
_PACKET_TEXT = re.compile(rb"playtime (\d+) module (\d+) packet (\d+)")


class Failure(Exception):
    """A check that did not hold; the test prints it and exits 1."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def note(message):
    print(f"{os.path.basename(sys.argv[0])}: {message}", flush=True)


def scratch_folder(parent, name):
    """A fresh folder for one run; removed when the test passes, kept for a look when it fails."""
    folder = tempfile.mkdtemp(prefix=f"{name}.", dir=parent)
    _scratch.append(folder)
    return folder


_scratch = []


def run_test(main):
    """Runs main(), turning a Failure into exit code 1 with one line that says what."""
    try:
        main()
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr, flush=True)
        if _scratch:
            print(f"kept for a look: {' '.join(_scratch)}", file=sys.stderr, flush=True)
        sys.exit(1)
    for folder in _scratch:
        shutil.rmtree(folder, ignore_errors=True)
    print("PASS", flush=True)


def require_serve(streamer):
    """Exits with SKIP when this build of the program has no `serve` subcommand yet."""
    try:
        result = subprocess.run([streamer, "serve", "--help"], capture_output=True, text=True,
                                timeout=30, check=False)
    except OSError as error:
        raise Failure(f"{streamer}: {error}") from error
    if result.returncode != 0 or "--config" not in result.stdout:
        print(f"SKIP: {streamer} has no 'serve --config' subcommand in this build", flush=True)
        sys.exit(SKIP)


def wait_until(condition, timeout, what, interval=0.02):
    """Polls condition() until it returns something true, or fails naming what it waited for."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def make_production(streamer, directory, playtime, segments=0, modules_per_segment=600,
                    module_size=None):
    """A production of `streamer make`; long enough by default to play through any test."""
    os.makedirs(directory, exist_ok=True)
    args = [streamer, "make", "--backend", "mpeg", "--dir", str(directory), "--playtime", str(playtime),
            "--segments", str(segments), "--modules-per-segment", str(modules_per_segment)]
    if module_size is not None:
        args += ["--module-size", str(module_size)]
    result = subprocess.run(args, capture_output=True, text=True, timeout=60, check=False)
    check(result.returncode == 0, f"streamer make failed: {result.stderr.strip()}")
    return str(directory)


def _die_with_parent():
    # The service must not outlive a test that ctest kills on its time-out.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def _toml_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    return json.dumps(str(value))  # a JSON string is a valid TOML basic string


class Serve:
    """One `streamer serve` process over a scratch folder: config, token, content and database."""

    TOKEN = "fault-test-token-7f3a9c"

    def __init__(self, streamer, folder, channels, wrapper=None, service=None, database="asrun.db"):
        self.streamer = streamer
        self.folder = str(folder)
        self.channels = channels  # list of dicts: name, output and any other channel key
        self.wrapper = wrapper or []
        self.port = free_port()
        self.config = os.path.join(self.folder, "serve.toml")
        self.database = os.path.join(self.folder, database)
        self.content_root = os.path.join(self.folder, "content")
        self.log_path = os.path.join(self.folder, "serve.log")
        self.process = None
        self.starts = 0
        self.stopped_at = None
        os.makedirs(self.content_root, exist_ok=True)
        with open(os.path.join(self.folder, "token"), "w", encoding="utf-8") as token:
            token.write(self.TOKEN + "\n")
        lines = ["[service]", f'listen = "127.0.0.1:{self.port}"', 'token_file = "token"',
                 f"database = {_toml_value(database)}", 'content_root = "content"']
        for key, value in (service or {}).items():
            lines.append(f"{key} = {_toml_value(value)}")
        for channel in channels:
            lines += ["", "[[channel]]"]
            lines += [f"{key} = {_toml_value(value)}" for key, value in channel.items()]
        with open(self.config, "w", encoding="utf-8") as config:
            config.write("\n".join(lines) + "\n")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- the process

    def start(self, timeout=30):
        check(self.process is None or self.process.poll() is not None, "serve started twice")
        self.starts += 1
        log = open(self.log_path, "a", encoding="utf-8")  # pylint: disable=consider-using-with
        log.write(f"--- start {self.starts}\n")
        log.flush()
        with log:
            self.process = subprocess.Popen(  # pylint: disable=consider-using-with
                self.wrapper + [self.streamer, "serve", "--config", self.config],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=_die_with_parent)
        wait_until(self._healthy, timeout, f"serve to answer /healthz on port {self.port}")

    def _healthy(self):
        if self.process.poll() is not None:
            raise Failure(f"serve exited with {self.process.returncode} before it was up:\n{self.log_tail()}")
        try:
            status, _ = self.request("GET", "/healthz", timeout=2)
            return status == 200
        except OSError:
            return False

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def kill9(self):
        """kill -9, reaped; returns the wait status as subprocess gives it (-9)."""
        self.process.send_signal(signal.SIGKILL)
        return self.process.wait(timeout=30)

    def terminate(self, timeout=30):
        """SIGTERM and the seconds until the process had exited, with its exit code; from the
        signal to the exit (seconds since the epoch) is kept as stopped_at."""
        started = time.monotonic()
        signalled = time.time()
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired as expired:
            raise Failure(f"serve did not exit within {timeout} s of SIGTERM") from expired
        self.stopped_at = (signalled, time.time())
        return time.monotonic() - started, code

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)

    def log_text(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()

    def log_tail(self, lines=30):
        return "\n".join(self.log_text().splitlines()[-lines:])

    # --- the HTTP API

    def request(self, method, path, body=None, token=True, timeout=30, headers=None):
        """(status, parsed JSON or text) of one request; an HTTP error status is an answer."""
        data = None
        all_headers = dict(headers or {})
        if body is not None:
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            all_headers.setdefault("Content-Type", "application/json")
        if token:
            all_headers["Authorization"] = f"Bearer {self.TOKEN}"
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                         method=method, headers=all_headers)
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return answer.status, _decoded(answer.read())
        except urllib.error.HTTPError as error:
            return error.code, _decoded(error.read())

    def post(self, channel, operation, body=None):
        status, answer = self.request("POST", f"/api/channels/{channel}/{operation}",
                                      body=body if body is not None else {})
        check(200 <= status < 300, f"POST {channel}/{operation}: {status} {answer}")
        return answer

    def play(self, channel, directory, playtime, start_paused=False):
        return self.post(channel, "play", {"dir": directory, "playtime": playtime,
                                           "start_paused": start_paused})

    def status(self, channel):
        status, answer = self.request("GET", f"/api/channels/{channel}", token=False)
        check(status == 200, f"GET channel {channel}: {status} {answer}")
        return answer

    def state(self, channel):
        return self.status(channel).get("state")

    def wait_state(self, channel, state, timeout=30):
        wait_until(lambda: self.state(channel) == state, timeout, f"channel {channel} to be {state}",
                   interval=0.05)

    def metrics(self):
        status, text = self.request("GET", "/metrics", token=False)
        check(status == 200, f"GET /metrics: {status}")
        return text

    def metric(self, name):
        """The value of a metric without labels, from /metrics."""
        for line in self.metrics().splitlines():
            if line.startswith(name + " "):
                return float(line.split()[1])
        raise Failure(f"no metric {name} on /metrics")

    # --- the as-run record

    def asrun(self, channel, in_namespace=False):
        """The channel's rows in id order, read straight from the database file; with
        in_namespace from inside the service's mount namespace, where its database may lie on a
        disk of its own (SQLite resolves /proc/PID/root as a link, so it cannot be read through it)."""
        if not in_namespace:
            return _read_rows(self.database, channel)
        result = subprocess.run(["nsenter", "--target", str(self.pid), "--mount", sys.executable, "-c",
                                 _READ_ROWS, self.database, channel],
                                capture_output=True, text=True, timeout=60, check=False)
        check(result.returncode == 0, f"reading the as-run record in the service's namespace: {result.stderr}")
        return json.loads(result.stdout)


_ROWS_QUERY = ("SELECT id, channel, playtime, module, kind, trigger, due_utc, sent_utc, live_data"
               " FROM asrun WHERE channel = ? ORDER BY id")
_READ_ROWS = f"""
import contextlib, json, sqlite3, sys
with contextlib.closing(sqlite3.connect(f"file:{{sys.argv[1]}}?mode=ro", uri=True, timeout=30)) as db:
    db.row_factory = sqlite3.Row
    print(json.dumps([dict(row) for row in db.execute({_ROWS_QUERY!r}, (sys.argv[2],))]))
"""


def _read_rows(database, channel):
    with contextlib.closing(sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=30)) as db:
        db.row_factory = sqlite3.Row
        return [dict(row) for row in db.execute(_ROWS_QUERY, (channel,))]


def _decoded(raw):
    try:
        return json.loads(raw)
    except ValueError:
        return raw.decode(errors="replace")


# --- what the output files hold

class OnAirModule:
    """One module as found in an output stream: the data module whose packets it carries."""

    def __init__(self, playtime, module, packets, first_packet):
        self.playtime = playtime
        self.module = module
        self.packets = packets        # how many of its packets are there
        self.first_packet = first_packet  # index of its first data packet in the stream

    def __repr__(self):
        return f"<module {self.module} of playtime {self.playtime}, {self.packets} packets>"


def data_packets(stream, pid=MADE_PID):
    """(playtime, module, packet) named by each packet of the made production's PID, in order."""
    check(len(stream) % PACKET == 0, f"the stream is {len(stream)} bytes, not whole packets")
    named = []
    for offset in range(0, len(stream), PACKET):
        packet = stream[offset:offset + PACKET]
        check(packet[0] == 0x47, f"no sync byte at {offset}")
        if ((packet[1] & 0x1F) << 8 | packet[2]) != pid:
            continue
        text = _PACKET_TEXT.search(packet)
        check(text is not None, f"a data packet at {offset} names no module")
        named.append(tuple(int(group) for group in text.groups()))
    return named


def modules_on_air(stream, packets_per_module, pid=MADE_PID):
    """The stream cut into modules: each run of packets 0..n-1 of one module is one module on air;
    a cut-off run (the process stopped in its middle) is kept with fewer packets."""
    modules = []
    for index, (playtime, module, packet) in enumerate(data_packets(stream, pid)):
        last = modules[-1] if modules else None
        continues = (last is not None and last.playtime == playtime and last.module == module
                     and last.packets == packet and packet < packets_per_module)
        if continues:
            last.packets += 1
            continue
        check(packet == 0, f"packet {packet} of module {module} at data packet {index} follows "
                           f"{last!r}: a packet lost or sent twice")
        modules.append(OnAirModule(playtime, module, 1, index))
    return modules


def read_bytes(path):
    try:
        with open(path, "rb") as stream:
            data = stream.read()
    except FileNotFoundError:
        return b""
    return data[:len(data) - len(data) % PACKET]


def utc_seconds(text):
    """Seconds since the epoch of an as-run time ("2026-12-24T09:43:13.746Z")."""
    moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")
    return moment.replace(tzinfo=datetime.timezone.utc).timestamp()


def pace_of(packets_per_module):
    """The MPEG-2 back end's bursts of a module: (100 x packets) / 2000 + 1 packets each, 100 ms
    apart, and a pause of 100 ms after the last one before the module counts as sent."""
    per_burst = (100 * packets_per_module) // 2000 + 1
    return -(-packets_per_module // per_burst)  # bursts per module


def check_rows_match_stream(rows, modules, packets_per_module, what, stopped_at=None):
    """The as-run rows name, one by one, the whole modules of the stream; at most the last module of
    the stream may be cut off without a row (the process stopped while it was going out).

    A stop also ends the back end's pause after a module's last burst, and a module whose pause
    was cut short has no row although all its packets left. With stopped_at (from the stop signal
    to the exit, seconds since the epoch) that is accepted for the last module when the stop can
    have fallen in exactly that pause of it, and the count of such modules (0 or 1) is returned."""
    whole = [module for module in modules if module.packets == packets_per_module]
    cut = [module for module in modules if module.packets != packets_per_module]
    check(len(cut) <= 1 and (not cut or cut[0] is modules[-1]),
          f"{what}: modules cut off inside the stream: {cut}")
    on_record = [(row["playtime"], row["module"]) for row in rows]
    on_air = [(module.playtime, module.module) for module in whole]
    cut_in_pace = 0
    if (stopped_at is not None and rows and not cut and len(on_air) == len(on_record) + 1
            and on_air[:-1] == on_record):
        bursts = pace_of(packets_per_module)
        due = utc_seconds(rows[-1]["due_utc"]) + 2.0
        # From its last burst to the end of the pause after it, with room for the clocks' reading.
        first, last = stopped_at
        if first - 0.05 <= due + bursts * 0.1 and due + (bursts - 1) * 0.1 <= last + 0.05:
            on_air, cut_in_pace = on_air[:-1], 1
    check(on_record == on_air, f"{what}: as-run rows {on_record[:5]}...{on_record[-5:]} ({len(on_record)}) "
                               f"differ from the stream's modules {on_air[:5]}...{on_air[-5:]} ({len(on_air)})")
    return cut_in_pace


def check_continuous(data_modules, what):
    """Data modules in air order: each the one after the one before, or the same once (a restart
    may send one module twice); none skipped."""
    repeats = 0
    for before, after in zip(data_modules, data_modules[1:]):
        if after == before:
            repeats += 1
            continue
        check(after == before + 1, f"{what}: module {after} follows {before}: "
                                   f"{'skipped' if after > before else 'went back'}")
    return repeats
