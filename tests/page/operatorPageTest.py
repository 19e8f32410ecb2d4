#!/usr/bin/python3
"""The operator page of `streamer serve`, driven in headless Chromium against a running service.

One service with two MPEG-2 channels playing into files; the operator works only through the
page. What the page shows is checked against the API, and what a click put on air against the
output file, read packet by packet, and the as-run record. Exit code 77 (skipped) when the
program has no `serve` subcommand or the browser is missing.
"""

import argparse
import functools
import importlib.util
import os
import shutil
import tempfile
import time
import unittest

import serveharness
from onair import MPEG_PACKETS_PER_MODULE, PACKET, output_modules, utc_seconds, whole_and_cut
from serveharness import Serve

TOKEN = 'page-test-token-7f3a'
SEGMENTS, MODULES_PER_SEGMENT = 2, 40  # 160 s of play, longer than the whole session
CHANNELS = ('news', 'promo', 'sport')
SHORT_SEGMENTS = {'promo': (3, 2)}    # promo holds at its first segment end after two modules

# Every word of every shown value on one line: a word split across lines has rects on two. A
# hyphen ends a word, as the browser's line breaking has it.
SPLIT_WORDS = """
    const split = [];
    for (const element of arguments[0]) {
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (const match of node.textContent.matchAll(/[^\\s-]+-?/g)) {
          const range = document.createRange();
          range.setStart(node, match.index);
          range.setEnd(node, match.index + match[0].length);
          const tops = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
          if (tops.size > 1) split.push(match[0]);
        }
      }
    }
    return split;"""

ARGS = None

# The page may be between two renders when a wait looks at it: an error counts as not yet.
wait_for = functools.partial(serveharness.wait_until, retry_on=(Exception,), interval=0.05)


# ------------------------------------------------------------------------------------------------
# The output file and the as-run record

class OnAir:
    """What an MPEG-2 output file holds: the whole modules in the order on air, each as (data
    module, trigger name), and the last module when not all of its packets are there (its burst
    still under way, or cut short by a stop), else None."""

    def __init__(self, path):
        whole, cut = whole_and_cut(output_modules(path, 'mpeg'))
        self.whole = [(module.module, module.trigger) for module in whole]
        self.partial = None if cut is None else (cut.module, cut.trigger)

    def triggers(self):
        return [trigger for _, trigger in self.whole]


def asrun_modules(rows, playtime=1):
    return [(row['module'], row['trigger']) for row in rows if row['playtime'] == playtime]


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
        channels = [{'name': name, 'backend': 'mpeg', 'output': f'file:out/{name}.ts', 'psi': True}
                    for name in CHANNELS]
        cls.service = Serve(ARGS.streamer, ARGS.work, channels, token=TOKEN)
        cls.addClassCleanup(cls.service.close)
        cls.content = {}
        for name in CHANNELS:
            segments, modules = SHORT_SEGMENTS.get(name, (SEGMENTS, MODULES_PER_SEGMENT))
            cls.content[name] = serveharness.make_production(
                ARGS.streamer, os.path.join(ARGS.work, 'content', name), 1, segments=segments,
                modules_per_segment=modules, module_size=MPEG_PACKETS_PER_MODULE * PACKET)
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
        """Clicks a channel's button, scrolled to the middle of the window: the sticky bar at the
        top would take a click on a button scrolled in just below it."""
        button = self.card(name).find_element(self.By.CSS_SELECTOR, f'button[data-action="{action}"]')
        self.driver.execute_script('arguments[0].scrollIntoView({block: "center"})', button)
        button.click()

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
        """The answer line once it changed from `before` to the service's answer (the page says
        "under way" at once, until the answer comes)."""
        return wait_for(lambda: self.answer(name).text != before and self.answer(name).get_attribute('data-status')
                        and self.answer(name).text, f'an answer beside {name}')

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
            output = OnAir(self.service.output_path(name))
            return output if output.whole and output.whole == asrun_modules(self.service.asrun(name)) else None
        return wait_for(matching, f'the as-run record of {name} to match its output file')

    # --- the steps ------------------------------------------------------------------------------

    def test_01_lists_every_channel_as_the_service_has_it(self):
        wait_for(lambda: self.connection() == 'online', 'the page to connect')
        code, listed = self.service.request('GET', '/api/channels', token=False)
        self.assertEqual(code, 200)
        names = sorted(status['name'] for status in listed['channels'])
        self.assertEqual(names, sorted(CHANNELS))
        wait_for(lambda: sorted(card.get_attribute('data-channel') for card in
                                self.driver.find_elements(self.By.CSS_SELECTOR, 'section.channel')) == names,
                 'a card for every channel')
        for status in listed['channels']:
            self.wait_shown(status['name'], 'state', status['state'])
            self.assertIn(status['backend'], self.shown(status['name'], 'output'))
        # Finding a channel by name hides the other cards, and says so.
        search = self.driver.find_element(self.By.ID, 'channel-filter')
        search.send_keys('spo')
        wait_for(lambda: not self.card('news').is_displayed() and self.card('sport').is_displayed(),
                 'only the card of sport')
        self.assertEqual(self.driver.find_element(self.By.ID, 'channel-count').text, f'1 of {len(CHANNELS)} channels')
        search.clear()
        search.send_keys(' ')  # clear() alone sends no input event
        wait_for(lambda: all(self.card(name).is_displayed() for name in CHANNELS), 'every card again')
        # Every field has a label and every button a name, for a screen reader as for the eye.
        unnamed = self.driver.execute_script("""
            const unnamed = [];
            for (const input of document.querySelectorAll('input, select'))
              if (!input.labels || !input.labels.length) unnamed.push(input.outerHTML);
            for (const button of document.querySelectorAll('button'))
              if (!button.textContent.trim() && !button.getAttribute('aria-label')) unnamed.push(button.outerHTML);
            return unnamed;""")
        self.assertEqual(unnamed, [])

    def test_02_play_asks_for_the_token_once(self):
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

    def test_03_each_module_shows_within_a_second_of_going_to_air(self):
        seen = {}
        def next_module():
            shown = int(self.shown('news', 'modules_on_air') or 0)
            if shown >= 2 and shown not in seen:
                card = self.card('news')
                sent = card.find_element(self.By.CSS_SELECTOR, '[data-field="last_sent"]').get_attribute('title')
                learnt = int(card.get_attribute('data-event-at')) / 1000.0
                # A periodic status read may show the module before its event: wait for the event.
                if sent and learnt >= utc_seconds(sent) - 0.05:
                    seen[shown] = (sent, learnt)
            return len(seen) >= 3
        wait_for(next_module, 'three modules of news on the page')
        delays = []
        for count, (sent, learnt) in seen.items():
            self.assertTrue(sent, f'module {count} shows no send time')
            delays.append(learnt - utc_seconds(sent))
            self.assertLess(delays[-1], 1.0, f'module {count} sent at {sent} reached the page {delays[-1]:.3f} s later')
        print('\nnews: modules reached the page ' + ', '.join(f'{delay * 1000:.0f}' for delay in delays)
              + ' ms after their hand-over', flush=True)
        self.assertEqual(int(self.shown('news', 'modules_on_air')),
                         self.service.status('news')['modules_on_air'])

    def test_03b_a_channel_held_at_a_segment_end_says_the_operator_must_pause(self):
        self.service.play('promo', self.content['promo'], 1)
        hint = lambda: self.card('promo').find_element(self.By.CSS_SELECTOR, '[data-role="hint"]')
        self.wait_shown('promo', 'state', 'RUNNING')
        self.assertFalse(hint().is_displayed())  # control: no hint while it runs
        self.wait_shown('promo', 'state', 'WAITINGFORPAUSE')
        wait_for(lambda: hint().is_displayed(), 'the hint to pause')
        self.assertIn('Pause', hint().text)
        pause = self.card('promo').find_element(self.By.CSS_SELECTOR, 'button[data-action="pause"]')
        self.assertIn('suggested', pause.get_attribute('class'))
        wait_for(lambda: self.shown('promo', 'last_module').endswith('FREEZE_CLOCK'), 'a freeze-clock module')
        # The longest values wrap between words only, however narrow the cards.
        fields = self.driver.find_elements(self.By.CSS_SELECTOR, 'section.channel [data-field]')
        for width in (1600, 1100, 700, 480):
            self.driver.set_window_size(width, 1000)
            with self.subTest(width=width):
                self.assertEqual(self.driver.execute_script(SPLIT_WORDS, fields), [])
        self.driver.set_window_size(1600, 1000)
        # The control: the check does see a value that wraps inside a word.
        squeezed = self.card('promo').find_element(self.By.CSS_SELECTOR, '[data-field="last_trigger"]')
        self.driver.execute_script('arguments[0].style.cssText = "overflow-wrap: anywhere; width: 4ch"', squeezed)
        self.assertEqual(self.driver.execute_script(SPLIT_WORDS, [squeezed]), ['FREEZE_CLOCK'])
        self.driver.execute_script('arguments[0].style.cssText = ""', squeezed)
        # Its Pause takes the break; the hint goes.
        self.click('promo', 'pause')
        self.wait_shown('promo', 'state', 'PAUSED')
        wait_for(lambda: not hint().is_displayed(), 'the hint gone once paused')
        # On to the next segment, whose end holds it again (as the page's picture shows).
        self.service.operate('promo', 'resume')
        self.wait_shown('promo', 'state', 'RUNNING')

    def test_04_pause_puts_the_pause_trigger_on_air(self):
        # Control: mid-segment, nothing so far carried a pause trigger.
        self.assertNotIn('PAUSE_PRODUCTION', self.wait_file_matches_asrun('news').triggers())
        self.click('news', 'pause')
        self.wait_shown('news', 'state', 'PAUSED')
        self.wait_shown('news', 'last_trigger', 'PAUSE_PRODUCTION')
        self.assertEqual(self.service.status('news')['state'], 'PAUSED')
        on_air = self.wait_file_matches_asrun('news')
        self.assertEqual(on_air.triggers()[-1], 'PAUSE_PRODUCTION', on_air.whole)
        self.assertIsNone(on_air.partial)  # paused: nothing under way
        # The as-run table of the page shows it last, newest last as the API lists them, in view.
        self.click('news', 'show-asrun')
        last_row = '#asrun-table tbody tr:last-child'
        wait_for(lambda: self.driver.find_element(self.By.CSS_SELECTOR, last_row)
                 .get_attribute('data-trigger') == 'PAUSE_PRODUCTION', 'the pause row last in the as-run table')
        # Read in one go: the table may be drawn anew between reads of its rows one by one.
        shown = self.driver.execute_script(
            'return [...document.querySelectorAll("#asrun-table tbody tr")].map((row) => Number(row.dataset.module));')
        listed = [row['module'] for row in self.service.asrun('news', limit=len(shown))]
        self.assertEqual(shown, listed, 'the table lists the rows as the API does')
        self.assertTrue(self.driver.execute_script(
            'const wrap = document.querySelector(".table-wrap");'
            'const row = document.querySelector(arguments[0]).getBoundingClientRect();'
            'const box = wrap.getBoundingClientRect(); return row.top >= box.top && row.bottom <= box.bottom + 1;',
            last_row), 'the newest row is in view')

    def test_05_resume_puts_the_resume_trigger_on_air(self):
        self.click('news', 'resume')
        self.wait_shown('news', 'state', 'RUNNING')
        self.wait_shown('news', 'last_trigger', 'RESUME_PRODUCTION')
        triggers = self.wait_file_matches_asrun('news').triggers()
        self.assertIn('RESUME_PRODUCTION', triggers[triggers.index('PAUSE_PRODUCTION'):], triggers)
        wait_for(lambda: 'RESUME_PRODUCTION' in [row.get_attribute('data-trigger') for row in
                 self.driver.find_elements(self.By.CSS_SELECTOR, '#asrun-table tbody tr')],
                 'the resume row in the as-run table (followed live)')

    def test_06_a_live_pause_hides_interactivity_until_live_resume(self):
        # The as-run table follows sport live: the resume module may be the last one for only a
        # moment, since a module held by the pause goes out right after it.
        self.click('sport', 'show-asrun')
        badge = lambda: self.card('sport').find_element(self.By.CSS_SELECTOR, '[data-field="live_pause"]')
        self.assertFalse(badge().is_displayed())  # control: no mark before the click
        self.click('sport', 'live-pause')  # "Hide interactivity" is ticked from the start
        # At once, while the service still waits for the pause module to go: the page says so.
        wait_for(lambda: badge().is_displayed() and badge().get_attribute('data-pending') == 'true',
                 'the live pause marked under way')
        self.assertIn('under way', badge().text)
        # Held until the resume, so the channel's card shows it for as long as it takes.
        wait_for(lambda: self.shown('sport', 'last_module').endswith('LIVE_PAUSE'), 'the live pause module')
        self.wait_shown('sport', 'last_trigger', 'PAUSE_PRODUCTION')
        wait_for(lambda: badge().get_attribute('data-pending') == 'false' and badge().text == 'Live paused',
                 'the live pause marked as holding')
        self.assertTrue(self.service.status('sport')['live_paused'])
        self.click('sport', 'live-resume')
        wait_for(lambda: not badge().is_displayed(), 'the live pause mark gone after the resume')
        wait_for(lambda: ('LIVE_RESUME', 'RESUME_PRODUCTION') in [
                     (row.get_attribute('data-kind'), row.get_attribute('data-trigger'))
                     for row in self.driver.find_elements(self.By.CSS_SELECTOR, '#asrun-table tbody tr')],
                 'the live resume row in the as-run table (followed live)')
        self.wait_shown('sport', 'state', 'RUNNING')
        # Both went to air whole, one after the other, as the record says.
        on_air = self.wait_file_matches_asrun('sport')
        rows = [row for row in self.service.asrun('sport') if row['playtime'] == 1][:len(on_air.whole)]
        kinds = [row['kind'] for row in rows]
        self.assertIn('LIVE_PAUSE', kinds)
        paused = kinds.index('LIVE_PAUSE')
        self.assertEqual(kinds[paused + 1:paused + 2], ['LIVE_RESUME'], kinds)
        self.assertEqual(on_air.triggers()[paused:paused + 2], ['PAUSE_PRODUCTION', 'RESUME_PRODUCTION'])

    def test_07_a_bad_skip_shows_the_services_error(self):
        # What the service says to the same request; it is refused, so it changes nothing.
        code, refusal = self.service.request('POST', '/api/channels/news/skip', {'ms': 'abc'})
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

    def test_08_stop_takes_the_channel_off_air(self):
        self.click('news', 'stop')
        # One click only arms the button; the channel stays on air.
        stop = self.card('news').find_element(self.By.CSS_SELECTOR, 'button[data-action="stop"]')
        self.assertEqual(stop.text, 'Confirm stop')
        self.assertEqual(self.service.status('news')['state'], 'RUNNING')
        self.click('news', 'stop')
        self.wait_shown('news', 'state', 'STOPPED')
        self.assertEqual(self.service.status('news')['state'], 'STOPPED')
        # A stop ends the hand-over under way: its module may be cut short in the file, and the
        # library reports no module on air for it even when all its packets went out before the
        # stop cut the burst's closing sleep. Every module before it has its row, in order.
        def stopped_output():
            output = OnAir(self.service.output_path('news'))
            recorded = asrun_modules(self.service.asrun('news'))
            unrecorded = output.whole[len(recorded):] + ([output.partial] if output.partial else [])
            if recorded == output.whole[:len(recorded)] and len(unrecorded) <= 1:
                return output, recorded, unrecorded
            return None
        stopped = wait_for(stopped_output, 'the as-run record of news to match its output')[0]
        # Nothing more goes to air once stopped: after two more modules of sport, which plays on,
        # both are as they were.
        sport_before = self.service.status('sport')['modules_on_air']
        wait_for(lambda: self.service.status('sport')['modules_on_air'] >= sport_before + 2,
                 'two more modules of sport on air')
        after = stopped_output()
        self.assertIsNotNone(after, 'the output and the as-run record of news part after the stop')
        self.assertEqual((after[0].whole, after[0].partial), (stopped.whole, stopped.partial))
        if after[2]:
            whole = 'whole' if after[2][0] in stopped.whole[len(after[1]):] else 'cut short'
            print(f'\nnote: module {after[2][0][0]} of news, under way at the stop, is in the file '
                  f'({whole}) without an as-run row', flush=True)
        self.assertEqual(self.shown('sport', 'state'), 'RUNNING')

    def test_09_a_lost_service_is_marked_until_it_is_back(self):
        self.assertIn(self.connection(), ('online', 'back'))  # control: no mark while it is up
        self.assertNotIn('service-lost', self.driver.find_element(self.By.TAG_NAME, 'body').get_attribute('class'))
        killed = time.monotonic()
        self.service.kill9()
        wait_for(lambda: self.connection() == 'lost', 'the lost-service mark')
        lost_after = time.monotonic() - killed
        self.assertIn('service-lost', self.driver.find_element(self.By.TAG_NAME, 'body').get_attribute('class'))
        self.assertIn('lost', self.driver.find_element(self.By.ID, 'connection-text').text.lower())
        restarted = time.time()
        self.service.start()
        answering = time.monotonic()
        wait_for(lambda: self.connection() in ('back', 'online'), 'the page to see the service again')
        print(f'\nlost mark {lost_after * 1000:.0f} ms after the kill; back mark '
              f'{(time.monotonic() - answering) * 1000:.0f} ms after the restarted service answered', flush=True)
        self.assertNotIn('service-lost', self.driver.find_element(self.By.TAG_NAME, 'body').get_attribute('class'))
        for name in CHANNELS:
            wait_for(lambda: self.card(name), f'the card of {name} again')
        # The restarted service has sport on air again, and the page follows it live.
        self.wait_shown('sport', 'state', 'RUNNING')
        wait_for(lambda: int(self.card('sport').get_attribute('data-event-at')) / 1000.0 > restarted,
                 'an event of sport from the restarted service')
        self.wait_shown('news', 'state', 'STOPPED')

    def test_10_the_service_stops_cleanly_on_sigterm(self):
        code = self.service.terminate()
        self.assertEqual(code, 0, self.service.log_tail())
        log = self.service.log_text()
        for report in ('ERROR: AddressSanitizer', 'ERROR: LeakSanitizer', 'runtime error:',
                       'WARNING: ThreadSanitizer'):
            self.assertNotIn(report, log)
        wait_for(lambda: self.connection() == 'lost', 'the lost-service mark once it has stopped')


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--screenshot', required=True)
    parser.add_argument('--chromium', default='/usr/bin/chromium')
    parser.add_argument('--chromedriver', default='/usr/bin/chromedriver')
    ARGS, argv = serveharness.unittest_arguments(parser)  # the service's folder is --work, emptied first
    if importlib.util.find_spec('selenium') is None:
        serveharness.skip('python3-selenium is not installed (scripts/setup installs it)')
    for program in (ARGS.chromium, ARGS.chromedriver):
        if not os.access(program, os.X_OK):
            serveharness.skip(f'{program} is not installed (scripts/setup installs chromium and chromium-driver)')
    serveharness.require_serve(ARGS.streamer)
    serveharness.run_unittest(argv, failfast=True, on_failure=show_logs)


def show_logs():
    for name in ('serve.log', 'browser-console.log'):
        try:
            with open(os.path.join(ARGS.work, name), errors='replace') as log:
                print(f'--- {name} (last lines) ---\n' + ''.join(log.readlines()[-80:]))
        except FileNotFoundError:
            pass


if __name__ == '__main__':
    main()
