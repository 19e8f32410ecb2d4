#!/usr/bin/python3
"""The operator page of `streamer serve`, driven in headless Chromium against a running service.

One service with two MPEG-2 channels playing into files; the operator works only through the
page. What the page shows is checked against the API, and what a click put on air against the
output file (its packets read here) and the as-run record. Exit code 77 (skipped) when the
program has no `serve` subcommand or the browser is missing.
"""

import argparse
import ctypes
import importlib.util
import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SKIPPED = 77
WAIT_S = 30.0          # bound of every wait on the page or the service; modules leave every 2 s
MODULE_PERIOD_S = 2.0
TOKEN = 'page-test-token-7f3a'
SEGMENTS, MODULES_PER_SEGMENT = 2, 40  # 160 s of play, longer than the whole session
PACKETS_PER_MODULE = 4                 # the 752-byte modules that `make` writes for MPEG-2
CHANNELS = ('news', 'sport')

# The trigger command byte of a module's first packet, as the library's trigger types number it.
TRIGGER_NAMES = {0: 'NONE', 1: 'START_PRODUCTION', 2: 'STOP_PRODUCTION', 3: 'PAUSE_PRODUCTION',
                 4: 'RESUME_PRODUCTION', 5: 'FREEZE_CLOCK', 6: 'TICK', 7: 'PRODUCTION_AVAILABLE'}
PACKET = 188
TRIGGER_COMMAND_OFFSET = 11
PSI_AND_NULL_PIDS = {0x0000, 0x0100, 0x1FFF}
PACKET_NAME = re.compile(rb'module (\d+) packet (\d+)')

ARGS = None


def skip(reason):
    print(f'SKIPPED: {reason}')
    sys.exit(SKIPPED)


def wait_for(predicate, what, timeout=WAIT_S):
    """Polls the predicate until it gives a true value, which it returns; fails after timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # the page may be between two renders
            last_error = error
        time.sleep(0.05)
    raise AssertionError(f'timed out after {timeout:.0f} s waiting for {what}'
                         + (f' (last error: {last_error})' if last_error else ''))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def die_with_parent():
    # The service must not outlive the test, even when ctest kills the test on a timeout.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL('libc.so.6', use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


# ------------------------------------------------------------------------------------------------
# The output file and the as-run record

class OnAir:
    """What an MPEG-2 output file holds: the whole modules in the order on air, each as (data
    module, trigger name), and the last module when not all of its packets are there (its burst
    still under way, or cut short by a stop), else None. Each packet of a made production names
    itself ("playtime 1 module 7 packet 0"); a module's first packet carries its trigger right
    after the packet's 8 header bytes."""

    def __init__(self, path, packets_per_module):
        self.whole = []
        self.partial = None
        try:
            with open(path, 'rb') as stream:
                data = stream.read()
        except FileNotFoundError:
            return
        current = None  # [module, trigger, packets seen]
        for offset in range(0, len(data) - PACKET + 1, PACKET):
            packet = data[offset:offset + PACKET]
            if packet[0] != 0x47:
                raise AssertionError(f'{path}: no sync byte at offset {offset}')
            if ((packet[1] & 0x1F) << 8) | packet[2] in PSI_AND_NULL_PIDS:
                continue
            named = PACKET_NAME.search(packet)
            if named is None:
                raise AssertionError(f'{path}: a data packet at offset {offset} names no module')
            module, index = int(named.group(1)), int(named.group(2))
            if index == 0:
                if current is not None:
                    raise AssertionError(f'{path}: module {current[0]} has {current[2]} of '
                                         f'{packets_per_module} packets, and another follows it')
                current = [module, TRIGGER_NAMES.get(packet[TRIGGER_COMMAND_OFFSET], 'UNKNOWN'), 0]
            if current is None or module != current[0] or index != current[2]:
                raise AssertionError(f'{path}: packet {index} of module {module} out of order at offset {offset}')
            current[2] += 1
            if current[2] == packets_per_module:
                self.whole.append((current[0], current[1]))
                current = None
        self.partial = None if current is None else (current[0], current[1])

    def triggers(self):
        return [trigger for _, trigger in self.whole]


class Service:
    """One `streamer serve` child process and its HTTP API."""

    def __init__(self, streamer, work):
        self.streamer = streamer
        self.work = work
        self.config = os.path.join(work, 'serve.toml')
        self.log_path = os.path.join(work, 'serve.log')
        self.process = None
        self.port = None

    @property
    def url(self):
        return f'http://127.0.0.1:{self.port}'

    def write_config(self):
        lines = ['[service]', f'listen = "127.0.0.1:{self.port}"', 'token_file = "token"',
                 'database = "asrun.db"', 'content_root = "content"', '']
        for name in CHANNELS:
            lines += ['[[channel]]', f'name = "{name}"', 'backend = "mpeg"',
                      f'output = "file:out/{name}.ts"', 'psi = true', '']
        with open(self.config, 'w') as config:
            config.write('\n'.join(lines))

    def start(self):
        """Starts the service and waits until it answers. The first start picks a free port; a
        restart keeps it, since the page in the browser knows the service by it."""
        first = self.port is None
        for _ in range(3 if first else 1):
            if self.port is None:
                self.port = free_port()
                self.write_config()
            with open(self.log_path, 'a') as log:
                self.process = subprocess.Popen([self.streamer, 'serve', '--config', self.config],
                                                stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                                cwd=self.work, preexec_fn=die_with_parent)
            deadline = time.monotonic() + WAIT_S * 2
            while time.monotonic() < deadline and self.process.poll() is None:
                if self.healthy():
                    return
                time.sleep(0.05)
            if self.process.poll() is None or not first:
                break
            self.port = None  # taken meanwhile by another program: try another
        self.stop()
        raise AssertionError('the service did not come up:\n' + self.log_tail())

    def healthy(self):
        try:
            with urllib.request.urlopen(self.url + '/healthz', timeout=2) as answer:
                return answer.status == 200
        except (OSError, urllib.error.URLError):
            return False

    def kill9(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def log_tail(self, lines=60):
        try:
            with open(self.log_path, errors='replace') as log:
                return ''.join(log.readlines()[-lines:])
        except FileNotFoundError:
            return '(no log)'

    def call(self, method, path, body=None, token=TOKEN):
        """(status, JSON answer) of one API request."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + path, data=data, method=method)
        if data is not None:
            request.add_header('Content-Type', 'application/json')
        if token:
            request.add_header('Authorization', 'Bearer ' + token)
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, json.loads(answer.read() or b'null')
        except urllib.error.HTTPError as error:
            raw = error.read()
            try:
                return error.code, json.loads(raw)
            except ValueError:
                return error.code, raw.decode(errors='replace')

    def status(self, name):
        code, status = self.call('GET', f'/api/channels/{name}', token=None)
        assert code == 200, (code, status)
        return status

    def asrun(self, name, limit=1000):
        code, answer = self.call('GET', f'/api/channels/{name}/asrun?limit={limit}', token=None)
        assert code == 200, (code, answer)
        return answer['entries']

    def on_air(self, name):
        return OnAir(os.path.join(self.work, 'out', f'{name}.ts'), PACKETS_PER_MODULE)


def asrun_modules(rows, playtime=1):
    return [(row['module'], row['trigger']) for row in rows if row['playtime'] == playtime]


def parse_utc(text):
    return datetime.datetime.strptime(text, '%Y-%m-%dT%H:%M:%S.%fZ').replace(
        tzinfo=datetime.timezone.utc).timestamp()


# ------------------------------------------------------------------------------------------------
# The browser

def start_browser(user_data_dir):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service as DriverService
    options = webdriver.ChromeOptions()
    options.binary_location = ARGS.chromium
    for flag in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 f'--user-data-dir={user_data_dir}', '--window-size=1600,1000',
                 '--force-device-scale-factor=1', '--lang=en-GB'):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # Chromium refuses to run as root with its sandbox
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    return webdriver.Chrome(service=DriverService(ARGS.chromedriver), options=options)


class OperatorPageTest(unittest.TestCase):
    """The steps of one operator's session, in order; each builds on the one before."""

    @classmethod
    def setUpClass(cls):
        from selenium.webdriver.common.by import By
        cls.By = By
        shutil.rmtree(ARGS.work, ignore_errors=True)
        os.makedirs(os.path.join(ARGS.work, 'content'))
        os.makedirs(os.path.join(ARGS.work, 'out'))
        with open(os.path.join(ARGS.work, 'token'), 'w') as token:
            token.write(TOKEN + '\n')
        cls.content = {}
        for name in CHANNELS:
            directory = os.path.join(ARGS.work, 'content', name)
            made = subprocess.run([ARGS.streamer, 'make', '--backend', 'mpeg', '--dir', directory,
                                   '--segments', str(SEGMENTS),
                                   '--modules-per-segment', str(MODULES_PER_SEGMENT),
                                   '--module-size', str(PACKETS_PER_MODULE * PACKET)],
                                  capture_output=True, text=True, timeout=120)
            assert made.returncode == 0, made.stderr
            cls.content[name] = directory
        cls.service = Service(ARGS.streamer, ARGS.work)
        cls.addClassCleanup(cls.service.stop)
        cls.service.start()
        profile = tempfile.mkdtemp(prefix='operator-page-chromium-')
        cls.addClassCleanup(shutil.rmtree, profile, ignore_errors=True)
        cls.driver = start_browser(profile)
        cls.addClassCleanup(cls.driver.quit)
        cls.addClassCleanup(cls.keep_browser_console)
        cls.driver.get(cls.service.url + '/')

    @classmethod
    def keep_browser_console(cls):
        with open(os.path.join(ARGS.work, 'browser-console.log'), 'w') as log:
            for entry in cls.driver.get_log('browser'):
                log.write(f"{entry.get('level')} {entry.get('message')}\n")

    # --- the page -------------------------------------------------------------------------------

    def card(self, name):
        return self.driver.find_element(self.By.CSS_SELECTOR, f'section.channel[data-channel="{name}"]')

    def shown(self, name, field):
        return self.card(name).find_element(self.By.CSS_SELECTOR, f'[data-field="{field}"]').text.strip()

    def click(self, name, action):
        self.card(name).find_element(self.By.CSS_SELECTOR, f'button[data-action="{action}"]').click()

    def type_into(self, name, field, text):
        element = self.card(name).find_element(self.By.CSS_SELECTOR, f'input[data-input="{field}"]')
        element.clear()
        element.send_keys(text)

    def answer(self, name):
        return self.card(name).find_element(self.By.CSS_SELECTOR, '[data-role="answer"]')

    def connection(self):
        return self.driver.find_element(self.By.ID, 'connection').get_attribute('data-state')

    def wait_shown(self, name, field, expected):
        wait_for(lambda: self.shown(name, field) == expected, f'{name} to show {field} {expected}'
                 f' (shows {self.shown(name, field)!r})')

    def wait_answer_after(self, name, before):
        """The answer line once it changed from `before`."""
        return wait_for(lambda: self.answer(name).text != before and self.answer(name).text,
                        f'an answer beside {name}')

    def save_whole_page(self, path):
        """A picture of the whole page from its top, for the README: the window made as tall as
        the page for the moment."""
        width, height = self.driver.get_window_size()['width'], self.driver.get_window_size()['height']
        page_height = self.driver.execute_script('return document.documentElement.scrollHeight')
        self.driver.set_window_size(width, page_height + height - self.driver.execute_script(
            'return window.innerHeight'))
        self.driver.execute_script('window.scrollTo(0, 0)')
        self.driver.save_screenshot(path)
        self.driver.set_window_size(width, height)

    def token_dialog_open(self):
        return self.driver.execute_script('return document.getElementById("token-dialog").open')

    def give_token(self, token):
        field = self.driver.find_element(self.By.ID, 'token-input')
        field.clear()
        field.send_keys(token)
        self.driver.find_element(self.By.ID, 'token-submit').click()

    # --- the output and the record --------------------------------------------------------------

    def wait_file_matches_asrun(self, name):
        """The output once its whole modules and the as-run record list the same modules in the
        same order (the record is written in batches, so it may lag a moment)."""
        def matching():
            on_air = self.service.on_air(name)
            return on_air if on_air.whole and on_air.whole == asrun_modules(self.service.asrun(name)) else None
        return wait_for(matching, f'the as-run record of {name} to match its output file')

    # --- the steps ------------------------------------------------------------------------------

    def test_1_lists_every_channel_as_the_service_has_it(self):
        wait_for(lambda: self.connection() == 'online', 'the page to connect')
        code, listed = self.service.call('GET', '/api/channels', token=None)
        self.assertEqual(code, 200)
        names = sorted(status['name'] for status in listed['channels'])
        self.assertEqual(names, sorted(CHANNELS))
        wait_for(lambda: sorted(card.get_attribute('data-channel') for card in
                                self.driver.find_elements(self.By.CSS_SELECTOR, 'section.channel')) == names,
                 'a card for every channel')
        for status in listed['channels']:
            self.wait_shown(status['name'], 'state', status['state'])
            self.assertIn(status['backend'], self.shown(status['name'], 'output'))

    def test_2_play_asks_for_the_token_once(self):
        before = self.answer('news').text
        self.type_into('news', 'dir', self.content['news'])
        self.type_into('news', 'playtime', '1')
        self.click('news', 'play')
        wait_for(self.token_dialog_open, 'the page to ask for the token')
        # A wrong token is refused by the service and asked for again, saying so.
        self.give_token('not-the-token')
        wait_for(lambda: 'refused' in self.driver.find_element(self.By.ID, 'token-reason').text,
                 'the page to say the token was refused')
        self.assertTrue(self.token_dialog_open())
        self.give_token(TOKEN)
        answer = self.wait_answer_after('news', before)
        self.assertEqual(self.answer('news').get_attribute('data-ok'), 'true', answer)
        self.wait_shown('news', 'state', 'RUNNING')
        self.wait_shown('news', 'playtime', '1')

        # The second command goes with the token kept for the session: no question.
        before = self.answer('sport').text
        self.type_into('sport', 'dir', self.content['sport'])
        self.click('sport', 'play')
        answer = self.wait_answer_after('sport', before)
        self.assertFalse(self.token_dialog_open())
        self.assertEqual(self.answer('sport').get_attribute('data-ok'), 'true', answer)
        self.wait_shown('sport', 'state', 'RUNNING')
        self.assertEqual(self.driver.execute_script(
            'return sessionStorage.getItem("streamer.operator.token")'), TOKEN)
        self.assertEqual(self.service.status('news')['state'], 'RUNNING')

    def test_3_each_module_shows_within_a_second_of_going_to_air(self):
        seen = {}
        def next_module():
            shown = int(self.shown('news', 'modules_on_air') or 0)
            if shown >= 2 and shown not in seen:
                card = self.card('news')
                sent = card.find_element(self.By.CSS_SELECTOR, '[data-field="last_sent"]').get_attribute('title')
                learnt = int(card.get_attribute('data-event-at')) / 1000.0
                # A periodic status read may show the module before its event: wait for the event.
                if sent and learnt >= parse_utc(sent) - 0.05:
                    seen[shown] = (sent, learnt)
            return len(seen) >= 3
        wait_for(next_module, 'three modules of news on the page')
        for count, (sent, learnt) in seen.items():
            self.assertTrue(sent, f'module {count} shows no send time')
            delay = learnt - parse_utc(sent)
            self.assertLess(delay, 1.0, f'module {count} sent at {sent} reached the page {delay:.3f} s later')
        self.assertEqual(int(self.shown('news', 'modules_on_air')),
                         self.service.status('news')['modules_on_air'])

    def test_4_pause_puts_the_pause_trigger_on_air(self):
        # Control: mid-segment, nothing so far carried a pause trigger.
        self.assertNotIn('PAUSE_PRODUCTION', self.wait_file_matches_asrun('news').triggers())
        self.click('news', 'pause')
        self.wait_shown('news', 'state', 'PAUSED')
        self.wait_shown('news', 'last_trigger', 'PAUSE_PRODUCTION')
        self.assertEqual(self.service.status('news')['state'], 'PAUSED')
        on_air = self.wait_file_matches_asrun('news')
        self.assertEqual(on_air.triggers()[-1], 'PAUSE_PRODUCTION', on_air.whole)
        self.assertIsNone(on_air.partial)  # paused: nothing under way
        # The as-run table of the page shows it on top.
        self.click('news', 'show-asrun')
        wait_for(lambda: self.driver.find_element(self.By.CSS_SELECTOR, '#asrun-table tbody tr')
                 .get_attribute('data-trigger') == 'PAUSE_PRODUCTION', 'the pause row in the as-run table')

    def test_5_resume_puts_the_resume_trigger_on_air(self):
        self.click('news', 'resume')
        self.wait_shown('news', 'state', 'RUNNING')
        self.wait_shown('news', 'last_trigger', 'RESUME_PRODUCTION')
        triggers = self.wait_file_matches_asrun('news').triggers()
        self.assertIn('RESUME_PRODUCTION', triggers[triggers.index('PAUSE_PRODUCTION'):], triggers)
        wait_for(lambda: 'RESUME_PRODUCTION' in [row.get_attribute('data-trigger') for row in
                 self.driver.find_elements(self.By.CSS_SELECTOR, '#asrun-table tbody tr')],
                 'the resume row in the as-run table (followed live)')

    def test_6_a_bad_skip_shows_the_services_error(self):
        # What the service says to the same request; it is refused, so it changes nothing.
        code, refusal = self.service.call('POST', '/api/channels/news/skip', {'ms': 'abc'})
        self.assertTrue(400 <= code < 500, (code, refusal))
        before = self.answer('news').text
        self.type_into('news', 'skip_ms', 'abc')
        self.click('news', 'skip')
        shown = self.wait_answer_after('news', before)
        self.assertEqual(self.answer('news').get_attribute('data-ok'), 'false')
        self.assertEqual(self.answer('news').get_attribute('data-status'), str(code))
        self.assertIn(refusal['error'], shown)
        self.assertEqual(self.service.status('news')['state'], 'RUNNING')
        self.save_whole_page(ARGS.screenshot)

    def test_7_stop_takes_the_channel_off_air(self):
        self.click('news', 'stop')
        # One click only arms the button; the channel stays on air.
        stop = self.card('news').find_element(self.By.CSS_SELECTOR, 'button[data-action="stop"]')
        self.assertEqual(stop.text, 'Confirm stop')
        self.assertEqual(self.service.status('news')['state'], 'RUNNING')
        self.click('news', 'stop')
        self.wait_shown('news', 'state', 'STOPPED')
        self.assertEqual(self.service.status('news')['state'], 'STOPPED')
        # A stop ends the burst under way: that module may be left cut short in the file, and
        # has no as-run row since it never went to air whole.
        on_air = self.wait_file_matches_asrun('news')
        if on_air.partial:
            print(f'\nnews: module {on_air.partial[0]} was cut short by the stop', flush=True)
        # Nothing more goes to air once stopped: two module periods later both are as they were.
        time.sleep(2 * MODULE_PERIOD_S + 0.5)
        after = self.service.on_air('news')
        self.assertEqual((after.whole, after.partial), (on_air.whole, on_air.partial))
        self.assertEqual(asrun_modules(self.service.asrun('news')), on_air.whole)
        self.assertEqual(self.shown('sport', 'state'), 'RUNNING')

    def test_8_a_lost_service_is_marked_until_it_is_back(self):
        self.assertIn(self.connection(), ('online', 'back'))  # control: no mark while it is up
        self.assertNotIn('service-lost', self.driver.find_element(self.By.TAG_NAME, 'body').get_attribute('class'))
        self.service.kill9()
        wait_for(lambda: self.connection() == 'lost', 'the lost-service mark')
        self.assertIn('service-lost', self.driver.find_element(self.By.TAG_NAME, 'body').get_attribute('class'))
        self.assertIn('lost', self.driver.find_element(self.By.ID, 'connection-text').text.lower())
        restarted = time.time()
        self.service.start()
        wait_for(lambda: self.connection() in ('back', 'online'), 'the page to see the service again')
        self.assertNotIn('service-lost', self.driver.find_element(self.By.TAG_NAME, 'body').get_attribute('class'))
        for name in CHANNELS:
            wait_for(lambda: self.card(name), f'the card of {name} again')
        # The restarted service has sport on air again, and the page follows it live.
        self.wait_shown('sport', 'state', 'RUNNING')
        wait_for(lambda: int(self.card('sport').get_attribute('data-event-at')) / 1000.0 > restarted,
                 'an event of sport from the restarted service')
        self.wait_shown('news', 'state', 'STOPPED')


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--streamer', required=True)
    parser.add_argument('--work', required=True, help='scratch folder, emptied first')
    parser.add_argument('--screenshot', required=True)
    parser.add_argument('--chromium', default='/usr/bin/chromium')
    parser.add_argument('--chromedriver', default='/usr/bin/chromedriver')
    ARGS, rest = parser.parse_known_args()
    ARGS.streamer = os.path.abspath(ARGS.streamer)
    ARGS.work = os.path.abspath(ARGS.work)
    if importlib.util.find_spec('selenium') is None:
        skip('python3-selenium is not installed (scripts/setup installs it)')
    for program in (ARGS.chromium, ARGS.chromedriver):
        if not os.access(program, os.X_OK):
            skip(f'{program} is not installed (scripts/setup installs chromium and chromium-driver)')
    probe = subprocess.run([ARGS.streamer, 'serve', '--help'], capture_output=True, text=True)
    # Without the subcommand CLI11 prints the program's own help, which has no --config.
    if probe.returncode != 0 or '--config' not in probe.stdout:
        skip('this streamer has no `serve` subcommand yet')
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, failfast=True, verbosity=2)
    if program.result.wasSuccessful():
        sys.exit(0)
    for name in ('serve.log', 'browser-console.log'):
        try:
            with open(os.path.join(ARGS.work, name), errors='replace') as log:
                print(f'--- {name} (last lines) ---\n' + ''.join(log.readlines()[-80:]))
        except FileNotFoundError:
            pass
    sys.exit(1)


if __name__ == '__main__':
    main()
