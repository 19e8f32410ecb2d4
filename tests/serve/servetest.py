"""What the tests of `streamer serve` share: productions made by `streamer make`, the service as a
child process (always killed and reaped), its HTTP API through requests, and readers of the
output files that look only at the bytes (module numbers and trigger bytes as `make` writes them).
"""

import ctypes
import os
import re
import signal
import socket
import sqlite3
import subprocess
import time

import requests

SKIPPED = 77
WAIT_S = 30.0  # the bound of every wait; modules leave every 2 s
TRIGGER_NAMES = {0: 'NONE', 1: 'START_PRODUCTION', 2: 'STOP_PRODUCTION', 3: 'PAUSE_PRODUCTION',
                 4: 'RESUME_PRODUCTION', 5: 'FREEZE_CLOCK', 6: 'TICK', 7: 'PRODUCTION_AVAILABLE'}
PACKET = 188
MPEG_PACKETS_PER_MODULE = 4  # the 752-byte modules that `make` writes
VBI_LINE = 33
VBI_LINES_PER_MODULE = 60
OPENTV_MODULE = 1024
OPENTV_TRIGGER = 16
PSI_AND_NULL_PIDS = {0x0000, 0x0100, 0x1FFF}
SUFFIX = {'mpeg': '.mpeg', 'opentv': '.trigmodwrap', 'vbi': '.vbi'}


def wait_for(predicate, what, timeout=WAIT_S):
    """Polls until the predicate gives a true value, which it returns; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f'timed out after {timeout:.0f} s waiting for {what}')
        time.sleep(0.05)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def die_with_parent():
    # A child must not outlive the test, even when ctest kills the test on a time-out.
    ctypes.CDLL('libc.so.6', use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def make(streamer, backend, directory, segments=3, modules_per_segment=4, playtime=1):
    subprocess.run([streamer, 'make', '--backend', backend, '--dir', directory, '--playtime', str(playtime),
                    '--segments', str(segments), '--modules-per-segment', str(modules_per_segment)],
                   check=True, capture_output=True)


def data_modules(directory, backend, playtime=1):
    """The modules of a production's data file."""
    with open(os.path.join(directory, f'{playtime}.modules{SUFFIX[backend]}'), 'rb') as data:
        raw = data.read()
    size = {'mpeg': 4 * PACKET, 'opentv': OPENTV_MODULE, 'vbi': 20 * VBI_LINE}[backend]
    return [raw[n:n + size] for n in range(0, len(raw), size)]


def _number(chunk, mark):
    found = re.search(re.escape(mark) + rb'(\d+)', chunk)
    return int(found.group(1)) if found else -1


def output_modules(path, backend, partial=None):
    """(data module, trigger name, bytes) of every whole module in an output file, in the order on
    air. A module cut short (a stop or a kill in the middle of its packets) is left out and, when
    a list is given, its packets' module number is appended to partial."""
    with open(path, 'rb') as stream:
        data = stream.read()
    modules = []
    if backend == 'mpeg':
        # Every packet of a made production names its module and its place in it.
        group = []

        def close_group():
            if len(group) == MPEG_PACKETS_PER_MODULE:
                module = b''.join(group)
                modules.append([_number(module[25:PACKET], b'module '), TRIGGER_NAMES.get(module[11], 'UNKNOWN'), module])
            elif group and partial is not None:
                partial.append(_number(group[0], b'module '))
            group.clear()

        for offset in range(0, len(data) - PACKET + 1, PACKET):
            packet = data[offset:offset + PACKET]
            assert packet[0] == 0x47, f'{path}: no sync byte at offset {offset}'
            if ((packet[1] & 0x1F) << 8) | packet[2] in PSI_AND_NULL_PIDS:
                continue
            if _number(packet, b'packet ') == 0:
                close_group()
            group.append(packet)
        close_group()
    elif backend == 'vbi':
        size = VBI_LINES_PER_MODULE * VBI_LINE
        assert len(data) % size == 0, f'{path}: {len(data)} bytes are no whole number of modules'
        for offset in range(0, len(data), size):
            module = data[offset:offset + size]
            modules.append([_number(module[22:32], b' m'), TRIGGER_NAMES.get(module[8], 'UNKNOWN'), module])
    else:
        assert len(data) % OPENTV_MODULE == 0, f'{path}: {len(data)} bytes are no whole number of modules'
        for offset in range(0, len(data), OPENTV_MODULE):
            module = data[offset:offset + OPENTV_MODULE]
            modules.append([_number(module[24:100], b'module '), TRIGGER_NAMES.get(module[3], 'UNKNOWN'), module])
    return [tuple(module) for module in modules]


def asrun_table(database):
    """Every row of the as-run table in a SQLite file, read as a site's own tool would."""
    with sqlite3.connect(f'file:{database}?mode=ro', uri=True) as connection:
        connection.row_factory = sqlite3.Row
        return [dict(row) for row in connection.execute(
            'SELECT id, channel, playtime, module, kind, trigger, due_utc, sent_utc, live_data FROM asrun ORDER BY id')]


class Service:
    """One `streamer serve` child process in a work folder, and its HTTP API."""

    def __init__(self, streamer, work, channels, token=None, database='asrun.db', extra_service=(), args=()):
        self.streamer = streamer
        self.work = work
        self.channels = channels  # [(name, backend, {more keys})]
        self.token = token
        self.database = database
        self.extra_service = list(extra_service)
        self.args = list(args)
        self.config = os.path.join(work, 'serve.toml')
        self.log_path = os.path.join(work, 'serve.log')
        self.process = None
        self.port = None
        os.makedirs(os.path.join(work, 'content'), exist_ok=True)
        os.makedirs(os.path.join(work, 'out'), exist_ok=True)
        if token:
            with open(os.path.join(work, 'token'), 'w') as token_file:
                token_file.write(token + '\n')

    @property
    def url(self):
        return f'http://127.0.0.1:{self.port}'

    def output(self, name):
        return os.path.join(self.work, 'out', name)

    def write_config(self):
        lines = ['[service]', f'listen = "127.0.0.1:{self.port}"', f'database = "{self.database}"',
                 'content_root = "content"'] + self.extra_service
        if self.token:
            lines.append('token_file = "token"')
        for name, backend, more in self.channels:
            lines += ['', '[[channel]]', f'name = "{name}"', f'backend = "{backend}"', f'output = "file:out/{name}"']
            lines += [f'{key} = {value}' for key, value in more.items()]
        with open(self.config, 'w') as config:
            config.write('\n'.join(lines) + '\n')

    def start(self):
        """Starts the service and waits until it answers; a restart keeps the port."""
        first = self.port is None
        for _ in range(3 if first else 1):
            if self.port is None:
                self.port = free_port()
                self.write_config()
            with open(self.log_path, 'a') as log:
                self.process = subprocess.Popen([self.streamer, 'serve', '--config', self.config] + self.args,
                                                stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                                cwd=self.work, preexec_fn=die_with_parent)
            deadline = time.monotonic() + WAIT_S * 2
            while time.monotonic() < deadline and self.process.poll() is None:
                if self.healthy():
                    return
                time.sleep(0.02)
            if self.process.poll() is None or not first:
                break
            self.port = None  # taken meanwhile by another program: another one
        self.kill9()
        raise AssertionError('the service did not come up:\n' + self.log_tail())

    def healthy(self):
        try:
            return requests.get(self.url + '/healthz', timeout=2).text == 'ok\n'
        except requests.RequestException:
            return False

    def kill9(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        if self.process is not None:
            self.process.wait()

    def stop(self):
        """SIGTERM; the exit code."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=WAIT_S)
            except subprocess.TimeoutExpired:
                self.kill9()
                raise AssertionError('the service did not stop on SIGTERM:\n' + self.log_tail())
        if 'Sanitizer' in self.log_text():
            raise AssertionError('a sanitizer reported:\n' + self.log_tail(200))
        return self.process.returncode

    def log_tail(self, lines=80):
        try:
            with open(self.log_path, errors='replace') as log:
                return ''.join(log.readlines()[-lines:])
        except FileNotFoundError:
            return ''

    def log_text(self):
        with open(self.log_path, errors='replace') as log:
            return log.read()

    # ---- the API ----

    def headers(self, token=None):
        token = self.token if token is None else token
        return {'Authorization': f'Bearer {token}'} if token else {}

    def post(self, path, body=None, token=None, data=None, expect=None):
        answer = requests.post(self.url + path, json=body if data is None else None, data=data,
                               headers=self.headers(token), timeout=WAIT_S)
        if expect is not None:
            assert answer.status_code == expect, f'POST {path} {body!r}: {answer.status_code} {answer.text}'
        return answer

    def get(self, path, expect=200):
        answer = requests.get(self.url + path, timeout=WAIT_S)
        if expect is not None:
            assert answer.status_code == expect, f'GET {path}: {answer.status_code} {answer.text}'
        return answer

    def status(self, name):
        return self.get(f'/api/channels/{name}').json()

    def asrun(self, name, limit=10000):
        return self.get(f'/api/channels/{name}/asrun?limit={limit}').json()['entries']

    def operate(self, name, operation, body=None):
        return self.post(f'/api/channels/{name}/{operation}', body, expect=200).json()

    def wait_row(self, name, what, match, after=0):
        """Waits for an as-run row past the first `after` ones that match(row) accepts; returns the row count."""
        def found():
            rows = self.asrun(name)
            return next((n + 1 for n, row in enumerate(rows) if n >= after and match(row)), None)
        return wait_for(found, f'{name}: {what}')

    def wait_state(self, name, state):
        return wait_for(lambda: self.status(name)['state'] == state, f'{name} to read {state}')


class Hamming84:
    """libzvbi's Hamming 8/4 decoding table, read from the library itself."""

    def __init__(self):
        library = ctypes.CDLL('libzvbi.so.0')
        self.table = (ctypes.c_int8 * 256).in_dll(library, '_vbi_hamm8_inv')

    def decode(self, byte):
        return self.table[byte]


class EventStream:
    """GET /api/events read on a thread of its own: every event's JSON, in order."""

    def __init__(self, url):
        import json
        import threading
        self.events = []
        self._lock = threading.Lock()
        self._answer = requests.get(url + '/api/events', stream=True, timeout=WAIT_S)
        assert self._answer.status_code == 200, self._answer.text
        assert self._answer.headers['Content-Type'].startswith('text/event-stream')

        def read():
            try:
                for line in self._answer.iter_lines(decode_unicode=True):
                    if line.startswith('data: '):
                        with self._lock:
                            self.events.append(json.loads(line[6:]))
            except (requests.RequestException, ValueError, AttributeError):
                pass  # the stream ends when the service stops or the test closes it

        self._thread = threading.Thread(target=read, daemon=True)
        self._thread.start()

    def of(self, channel, kind):
        with self._lock:
            return [event for event in self.events if event.get('channel') == channel and event['type'] == kind]

    def close(self):
        self._answer.close()
        self._thread.join(timeout=WAIT_S)
