"""How a test runs `streamer serve`: productions made by `streamer make`, a TOML config on a free
loopback port, the service as a child process that dies with the test and is always killed and
reaped, its HTTP API with the token, its as-run record, and the conventions of a test's outcome
(a Failure is one line and exit code 1, a skip is exit code 77, scratch folders kept on failure).

The tests find this folder on PYTHONPATH, which their CMakeLists sets together with
PYTHONDONTWRITEBYTECODE, so that no bytecode is written into the source tree.
"""

import argparse
import contextlib
import ctypes
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import tomllib
import unittest

import requests  # python3-requests: a real HTTP client, with the status and headers of every answer

SKIPPED = 77     # ctest's SKIP_RETURN_CODE for these tests
WAIT_S = 30.0    # the bound of a wait; modules leave every 2 s
TOKEN = 'serve-test-token-7f3a9c'  # a service's token unless a test gives its own, or None for none
# What a sanitizer writes when it reports; a service that wrote it did not stop cleanly.
SANITIZER_REPORTS = ('Sanitizer', 'runtime error:')


# ---- a test's outcome

class Failure(AssertionError):
    """A check that did not hold. An AssertionError, so that unittest counts it as a failure."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def note(message):
    print(f'{os.path.basename(sys.argv[0])}: {message}', flush=True)


def skip(reason):
    print(f'SKIPPED: {reason}', flush=True)
    sys.exit(SKIPPED)


_scratch = []


def scratch_folder(parent, name):
    """A fresh folder for one run; removed when the test passes, kept for a look when it fails."""
    os.makedirs(parent, exist_ok=True)
    folder = tempfile.mkdtemp(prefix=f'{name}.', dir=parent)
    _scratch.append(folder)
    return folder


def _finish(passed, keep=False):
    if passed and not keep:
        for folder in _scratch:
            shutil.rmtree(folder, ignore_errors=True)
    elif _scratch:
        print(f"kept for a look: {' '.join(_scratch)}", file=sys.stderr, flush=True)


def run_test(main):
    """Runs a test written as one function through the runner of the unittest cases, so that
    every Python test reports, skips and keeps its scratch folders alike: a Failure or a non-zero
    exit is a failure, another exception an error, skip() a skip."""
    class OneFunction(unittest.TestCase):
        def runTest(self):
            try:
                main()
            except SystemExit as stop:
                # A test that ran itself again (in a namespace of its own) exits with the child's code.
                if stop.code == SKIPPED:
                    self.skipTest('skipped by the test')
                if stop.code not in (0, None):
                    self.fail(f'exited with {stop.code}')

    OneFunction.__name__ = OneFunction.__qualname__ = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stderr).run(OneFunction())
    _conclude(result)


def run_unittest(argv, failfast=False, keep=False, on_failure=None):
    """Runs the unittest cases of the main module with argv (unittest_arguments gives it)."""
    program = unittest.main(argv=argv, exit=False, failfast=failfast, verbosity=2)
    _conclude(program.result, keep, on_failure)


def _conclude(result, keep=False, on_failure=None):
    """Exit code 0 when every case passed, 77 when every case skipped itself (a SystemExit raised
    inside a case would count as an error, not a skip), 1 otherwise."""
    passed = result.wasSuccessful()
    if not passed and on_failure is not None:
        on_failure()
    _finish(passed, keep)
    if passed and result.testsRun and len(result.skipped) == result.testsRun:
        for _, reason in result.skipped[:1]:
            print(f'SKIPPED: {reason}', flush=True)
        sys.exit(SKIPPED)
    sys.exit(0 if passed else 1)


def wait_until(condition, what, timeout=WAIT_S, interval=0.02, retry_on=()):
    """Polls condition() until it gives a true value, which it returns, or fails naming what it
    waited for. An exception of a type in retry_on counts as not yet (a page between renders)."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except retry_on as error:  # pylint: disable=catching-non-exception
            last_error = error
        if time.monotonic() >= deadline:
            raise Failure(f'timed out after {timeout:.0f} s waiting for {what}'
                          + (f' (last error: {last_error})' if last_error is not None else ''))
        time.sleep(interval)


# ---- processes

def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def die_with_parent():
    """preexec_fn of every child: it must not outlive the test, even when ctest kills the test
    on its time-out."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGKILL)


def require_serve(streamer):
    """Skips the test when this build of the program has no `serve` subcommand."""
    try:
        probe = subprocess.run([streamer, 'serve', '--help'], capture_output=True, text=True,
                               timeout=WAIT_S, check=False)
    except OSError as error:
        raise Failure(f'{streamer}: {error}') from error
    # Without the subcommand CLI11 prints the program's own help, which has no --config.
    if probe.returncode != 0 or '--config' not in probe.stdout:
        skip(f"{streamer} has no 'serve --config' subcommand in this build")


def script_arguments(name):
    """What a test run as one function takes: STREAMER SCRATCH [TIME_FACTOR] [MORE...]. The
    program (the test skips where it has no `serve`), a fresh scratch folder named after the test
    in SCRATCH, the factor of the test's time bounds, and the further arguments."""
    if len(sys.argv) < 3:
        raise SystemExit(f'usage: {os.path.basename(sys.argv[0])} STREAMER SCRATCH [TIME_FACTOR] [MORE...]')
    streamer = sys.argv[1]
    factor = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    require_serve(streamer)
    return streamer, scratch_folder(sys.argv[2], name), factor, sys.argv[4:]


def unittest_arguments(parser=None):
    """What a unittest test of the service takes, --streamer, --work (the folder of its scratch
    folders) and --keep (keep them), besides what the parser given has; then the arguments left
    for unittest."""
    parser = parser or argparse.ArgumentParser()
    parser.add_argument('--streamer', required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--keep', action='store_true', help='keep the scratch folders also when the test passes')
    args, rest = parser.parse_known_args()
    args.streamer, args.work = os.path.abspath(args.streamer), os.path.abspath(args.work)
    return args, [sys.argv[0]] + rest


def private_tmpfs(mount_point, size):
    """A wrapper for Serve: the service in a mount namespace of its own with a tmpfs of `size`
    bytes on mount_point, so that nothing of the machine fills. As root the namespace alone;
    otherwise inside a user namespace too, where tmpfs may be mounted."""
    return (['unshare', '--mount'] + ([] if os.geteuid() == 0 else ['--map-root-user'])
            + ['--propagation', 'private', 'sh', '-c',
               f'mount -t tmpfs -o size={size} {os.path.basename(mount_point)} "$0" && exec "$@"', mount_point])


def make_production(streamer, directory, playtime=1, backend='mpeg', segments=0, modules_per_segment=600,
                    module_size=None):
    """A production of `streamer make`; long enough by default to play through any test."""
    os.makedirs(directory, exist_ok=True)
    args = [streamer, 'make', '--backend', backend, '--dir', str(directory), '--playtime', str(playtime),
            '--segments', str(segments), '--modules-per-segment', str(modules_per_segment)]
    if module_size is not None:
        args += ['--module-size', str(module_size)]
    made = subprocess.run(args, capture_output=True, text=True, timeout=4 * WAIT_S, check=False)
    check(made.returncode == 0, f'streamer make failed: {made.stderr.strip()}')
    return str(directory)


# ---- the config

def toml_value(value):
    """A value as TOML writes it: a string as a basic string, escaped where TOML wants it, a list
    as an array of such values, a dict as an inline table."""
    if isinstance(value, dict):
        return '{ ' + ', '.join(f'{key} = {toml_value(item)}' for key, item in value.items()) + ' }'
    if isinstance(value, (list, tuple)):
        return '[' + ', '.join(toml_value(item) for item in value) + ']'
    if isinstance(value, bool):
        return 'true' if value else 'false'
    if isinstance(value, (int, float)):
        return repr(value)
    quoted = []
    for char in str(value):
        if char in '"\\':
            quoted.append('\\' + char)
        elif ord(char) < 0x20 or ord(char) == 0x7F:
            quoted.append(f'\\u{ord(char):04X}')
        else:
            quoted.append(char)
    return '"' + ''.join(quoted) + '"'


def config_text(port, database, token_file, service, channels):
    """The config of a service; read back with Python's own TOML reader, which must find in it
    exactly the values given."""
    tables = {'service': {'listen': f'127.0.0.1:{port}', 'database': database, 'content_root': 'content'}}
    if token_file:
        tables['service']['token_file'] = token_file
    tables['service'].update(service)
    tables['channel'] = [dict(channel) for channel in channels]
    lines = ['[service]'] + [f'{key} = {toml_value(value)}' for key, value in tables['service'].items()]
    for channel in tables['channel']:
        lines += ['', '[[channel]]'] + [f'{key} = {toml_value(value)}' for key, value in channel.items()]
    text = '\n'.join(lines) + '\n'
    try:
        check(tomllib.loads(text) == tables, f'the config does not read back as written:\n{text}')
    except tomllib.TOMLDecodeError as error:
        raise Failure(f'the config is no TOML ({error}):\n{text}') from error
    return text


# ---- the service

class Serve:
    """One `streamer serve` child process over a folder (its config, token, content, database and
    log) and its HTTP API. The first start picks a free port; a restart keeps it, since clients
    know the service by it."""

    def __init__(self, streamer, folder, channels, token=TOKEN, database='asrun.db', service=None,
                 args=(), wrapper=()):
        self.streamer = streamer
        self.folder = str(folder)
        self.channels = channels  # one dict a channel: its keys and values as the config has them
        self.token = token        # None: the service takes every operation without one
        self.database = database  # as the config has it: a path relative to the folder, or a URL
        self.service = dict(service or {})
        self.args = list(args)
        self.wrapper = list(wrapper)  # a program the service runs under, such as unshare
        self.config = os.path.join(self.folder, 'serve.toml')
        self.log_path = os.path.join(self.folder, 'serve.log')
        self.process = None
        self.port = None
        self.starts = 0
        self.stopped_at = None    # from the SIGTERM to the exit, seconds since the epoch
        self.stop_seconds = None  # from the SIGTERM to the exit
        os.makedirs(os.path.join(self.folder, 'content'), exist_ok=True)
        os.makedirs(os.path.join(self.folder, 'out'), exist_ok=True)
        if token:
            with open(os.path.join(self.folder, 'token'), 'w', encoding='utf-8') as token_file:
                token_file.write(token + '\n')

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def url(self):
        return f'http://127.0.0.1:{self.port}'

    @property
    def pid(self):
        return self.process.pid

    @property
    def database_path(self):
        check('://' not in self.database, f'the as-run record is in {self.database}, not in a file')
        return os.path.join(self.folder, self.database)

    def output_path(self, channel):
        """The file a channel plays into (its output a file: URL)."""
        output = next(c['output'] for c in self.channels if c['name'] == channel)
        check(output.startswith('file:'), f'{channel} plays into {output}, not into a file')
        return os.path.join(self.folder, output[len('file:'):])

    def write_config(self):
        with open(self.config, 'w', encoding='utf-8') as config:
            config.write(config_text(self.port, self.database, 'token' if self.token else None, self.service,
                                     self.channels))

    # ---- the process

    def start(self, timeout=2 * WAIT_S):
        """Starts the service and waits until it answers /healthz."""
        check(not self.alive(), 'serve started twice')
        first = self.port is None
        for _ in range(3 if first else 1):
            if self.port is None:
                self.port = free_port()
                self.write_config()
            self.starts += 1
            with open(self.log_path, 'a', encoding='utf-8') as log:
                if self.starts > 1:
                    log.write(f'--- start {self.starts}\n')
                    log.flush()
                self.process = subprocess.Popen(  # pylint: disable=consider-using-with
                    self.wrapper + [self.streamer, 'serve', '--config', self.config] + self.args,
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=self.folder, preexec_fn=die_with_parent)
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline and self.alive():
                if self.healthy():
                    return
                time.sleep(0.02)
            if self.alive() or not first:
                break
            self.port = None  # taken meanwhile by another program: another one
        code = self.kill9()
        raise Failure(f'serve did not come up within {timeout:.0f} s (exit code {code}):\n{self.log_tail()}')

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def healthy(self):
        try:
            answer = requests.get(self.url + '/healthz', timeout=2)
            return answer.status_code == 200 and answer.text == 'ok\n'
        except requests.RequestException:
            return False

    def kill9(self):
        """kill -9, reaped; the exit status as subprocess gives it (-9), None without a process."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        return self.process.wait(timeout=WAIT_S)

    close = kill9

    def terminate(self, timeout=WAIT_S):
        """SIGTERM; the exit code. A service that does not exit in time is killed, and one that
        wrote a sanitizer's report did not stop cleanly: both fail."""
        if self.alive():
            started = time.monotonic()
            signalled = time.time()
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired as expired:
                self.kill9()
                raise Failure(f'serve did not exit within {timeout:.0f} s of SIGTERM:\n{self.log_tail()}') from expired
            self.stopped_at = (signalled, time.time())
            self.stop_seconds = time.monotonic() - started
        log = self.log_text()
        check(not any(report in log for report in SANITIZER_REPORTS), f'a sanitizer reported:\n{self.log_tail(200)}')
        return None if self.process is None else self.process.returncode

    def end(self):
        """Ends the service with SIGTERM, as a site does, and fails unless it exits 0; closed
        either way (the tearDownClass of a shared service)."""
        try:
            code = self.terminate()
            if code != 0:
                raise AssertionError(f'the service ended with {code} on SIGTERM:\n' + self.log_tail())
        finally:
            self.close()

    def log_text(self):
        try:
            with open(self.log_path, encoding='utf-8', errors='replace') as log:
                return log.read()
        except FileNotFoundError:
            return ''

    def log_tail(self, lines=80):
        return '\n'.join(self.log_text().splitlines()[-lines:])

    # ---- the HTTP API

    def call(self, method, path, body=None, data=None, token=True, headers=None, timeout=WAIT_S):
        """One request; an HTTP error status is an answer. body goes as JSON, data as it is,
        labelled JSON unless headers say otherwise; token True sends the service's token, a string
        that one, a false value none."""
        all_headers = dict(headers or {})
        if data is not None and not any(key.lower() == 'content-type' for key in all_headers):
            all_headers['Content-Type'] = 'application/json'

        token = self.token if token is True else token
        if token:
            all_headers['Authorization'] = f'Bearer {token}'
        return requests.request(method, self.url + path, json=body if data is None else None, data=data,
                                headers=all_headers, timeout=timeout)

    def request(self, method, path, body=None, **more):
        """(status, the answer as JSON, or as text where it is none) of one request."""
        answer = self.call(method, path, body, **more)
        try:
            return answer.status_code, answer.json()
        except ValueError:
            return answer.status_code, answer.text

    def get(self, path, expect=200):
        """A GET without the token, which reading needs none of."""
        answer = self.call('GET', path, token=False)
        check(expect is None or answer.status_code == expect, f'GET {path}: {answer.status_code} {answer.text}')
        return answer

    def post(self, path, body=None, token=True, data=None, expect=None):
        answer = self.call('POST', path, body, data=data, token=token)
        check(expect is None or answer.status_code == expect,
              f'POST {path} {body!r}: {answer.status_code} {answer.text}')
        return answer

    def operate(self, channel, operation, body=None):
        """An operation on a channel, which must succeed; the channel's status it answers with."""
        return self.post(f'/api/channels/{channel}/{operation}', body, expect=200).json()

    def play(self, channel, directory, playtime, start_paused=False):
        return self.operate(channel, 'play', {'dir': directory, 'playtime': playtime, 'start_paused': start_paused})

    def status(self, channel):
        return self.get(f'/api/channels/{channel}').json()

    def state(self, channel):
        return self.status(channel)['state']

    def wait_state(self, channel, state, timeout=WAIT_S):
        return wait_until(lambda: self.state(channel) == state, f'{channel} to read {state}', timeout)

    def metrics(self):
        return self.get('/metrics').text

    def metric(self, name):
        """The value of a metric without labels."""
        for line in self.metrics().splitlines():
            if line.startswith(name + ' '):
                return float(line.split()[1])
        raise Failure(f'no metric {name} on /metrics')

    # ---- the as-run record

    def asrun(self, channel, limit=10000):
        """The channel's as-run entries as the API serves them."""
        return self.get(f'/api/channels/{channel}/asrun?limit={limit}').json()['entries']

    def wait_row(self, channel, what, match, after=0, timeout=WAIT_S):
        """Waits for an as-run entry past the first `after` ones that match(row) accepts; the
        count of entries up to it."""
        def found():
            rows = self.asrun(channel)
            return next((n + 1 for n, row in enumerate(rows) if n >= after and match(row)), None)
        return wait_until(found, f'{channel}: {what}', timeout)

    def asrun_rows(self, channel=None, in_namespace=False):
        """The rows of the database file in id order, all or one channel's, read as a site's own
        tool would; with in_namespace from inside the service's mount namespace, where the file
        may lie on a disk of its own (SQLite resolves /proc/PID/root as a link, so it cannot be
        read through it)."""
        if not in_namespace:
            return asrun_table(self.database_path, channel)
        read = subprocess.run(['nsenter', '--target', str(self.pid), '--mount', sys.executable, '-c', _READ_ROWS,
                               self.database_path] + ([channel] if channel else []),
                              capture_output=True, text=True, timeout=2 * WAIT_S, check=False)
        check(read.returncode == 0, f"reading the as-run record in the service's namespace: {read.stderr}")
        return json.loads(read.stdout)


_ROWS = 'SELECT id, channel, playtime, module, kind, trigger, due_utc, sent_utc, live_data FROM asrun'


def asrun_table(database, channel=None):
    """The rows of the as-run table in a SQLite file, all or one channel's, in id order."""
    query = _ROWS + (' WHERE channel = ?' if channel else '') + ' ORDER BY id'
    with contextlib.closing(sqlite3.connect(f'file:{database}?mode=ro', uri=True, timeout=WAIT_S)) as db:
        db.row_factory = sqlite3.Row
        return [dict(row) for row in db.execute(query, (channel,) if channel else ())]


_READ_ROWS = f"""
import json, sys
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
sys.dont_write_bytecode = True
from serveharness import asrun_table
print(json.dumps(asrun_table(*sys.argv[1:])))
"""


class EventStream:
    """GET /api/events read on a thread of its own: every event's JSON in order (events), and
    beside it each one as sent, (id, event name, JSON) (sent). last_event_id resumes a stream as
    a browser does when it reconnects."""

    def __init__(self, url, last_event_id=None, headers=None):
        self.events = []
        self.sent = []
        self._lock = threading.Lock()
        all_headers = dict(headers or {})
        if last_event_id is not None:
            all_headers['Last-Event-ID'] = str(last_event_id)
        self._answer = requests.get(url + '/api/events', stream=True, timeout=WAIT_S, headers=all_headers)
        if self._answer.status_code != 200:
            raise Failure(f'GET /api/events: {self._answer.status_code} {self._answer.text}')
        check(self._answer.headers['Content-Type'].startswith('text/event-stream'), str(self._answer.headers))
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        event_id, name, data = None, None, []
        try:
            for line in self._answer.iter_lines(decode_unicode=True):
                if line.startswith('id: '):
                    event_id = line[4:]
                elif line.startswith('event: '):
                    name = line[7:]
                elif line.startswith('data: '):
                    data.append(line[6:])
                elif not line and data:
                    event = json.loads('\n'.join(data))
                    with self._lock:
                        self.events.append(event)
                        self.sent.append((event_id, name, event))
                    event_id, name, data = None, None, []
        except (requests.RequestException, ValueError, AttributeError):
            pass  # the stream ends when the service stops or the test closes it

    def of(self, channel, kind):
        with self._lock:
            return [event for event in self.events if event.get('channel') == channel and event['type'] == kind]

    def as_sent(self):
        with self._lock:
            return list(self.sent)

    def close(self):
        self._answer.close()
        self._thread.join(timeout=WAIT_S)
