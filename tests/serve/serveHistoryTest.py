#!/usr/bin/python3
"""A channel's history, driven through a short day of schedule (an entry with a break, a soft one
after it), operator calls over the API, a kill -9 and a restart, and a play that fails: every
entry of GET .../history is held against what the test did, in order, with who did it (api,
schedule, automation, service) and the entry it was about; an operator's call lies between the
moment it was asked and its answer. The history and the as-run record read by time (from, to,
limit) in JSON and in CSV, the CSV read by Python's csv.

With --postgres-helper the record is kept in a PostgreSQL server that the helper starts in a
scratch folder; exit code 77 (skipped) where no server can be started.
"""

import argparse
import csv
import datetime
import io
import os
import subprocess
import time
import unittest

import onair
import serveharness
from serveharness import Serve, wait_until

ARGS = None


def utc_text(seconds):
    moment = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return moment.isoformat(timespec='milliseconds').replace('+00:00', 'Z')


def csv_rows(text):
    return list(csv.DictReader(io.StringIO(text)))


def as_text(value):
    if value is None:
        return ''
    if isinstance(value, bool):
        return 'true' if value else 'false'
    return str(value)


class serveHistoryTest(unittest.TestCase):
    def setUp(self):
        self.work = serveharness.scratch_folder(ARGS.work, 'serve-history')
        self.helper = None
        database = 'asrun.db'
        if ARGS.postgres_helper:
            # Not killed with the test: the end of its standard input stops the server.
            self.helper = subprocess.Popen([ARGS.postgres_helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           text=True)
            line = self.helper.stdout.readline().strip()
            if not line.startswith('postgresql://'):
                self.helper.wait(timeout=serveharness.WAIT_S)
                self.helper = None
                self.skipTest(line or 'no PostgreSQL server')
            database = line
        # A second channel writes into a device that is always full: its play fails.
        self.service = Serve(ARGS.streamer, self.work, [
            {'name': 'news', 'backend': 'mpeg', 'output': 'file:out/news.ts', 'timezone': 'Europe/Oslo'},
            {'name': 'full', 'backend': 'mpeg', 'output': 'file:/dev/full'}], database=database)
        content = os.path.join(self.work, 'content')
        for name, playtime, modules in (('a', 1, 5), ('b', 2, 6), ('op', 3, 40)):
            serveharness.make_production(ARGS.streamer, os.path.join(content, name), playtime, modules_per_segment=modules)

    def tearDown(self):
        self.service.close()
        if self.helper:
            self.helper.stdin.close()
            self.helper.wait(timeout=serveharness.WAIT_S)
            self.helper.stdout.close()

    def operator(self, what, channel='news', body=None):
        """An operator's call, and the moments around it that its line of history lies in."""
        before = time.time()
        self.service.operate(channel, what, body)
        self.calls.append((what, before - 0.002, time.time() + 0.002))

    def history(self, query=''):
        return self.service.get(f'/api/channels/news/history{query}').json()['entries']

    def test_the_history_says_what_happened_and_who_asked(self):
        service = self.service
        service.start()
        self.calls = []
        rows_of = service.asrun
        start = round(time.time()) + 4.0
        entries = [{'id': 'a', 'start': utc_text(start), 'start_mode': 'hard', 'dir': 'a', 'playtime': 1,
                    'breaks': [{'at_ms': 4000, 'ms': 2000}]},
                   {'id': 'b', 'start': utc_text(start + 12), 'start_mode': 'soft', 'dir': 'b', 'playtime': 2}]
        before = time.time()
        status, answer = service.request('PUT', '/api/channels/news/schedule', {'entries': entries})
        self.assertEqual(status, 200, answer)
        self.calls.append(('schedule-replaced', before - 0.002, time.time() + 0.002))

        # During b: a skip and a live pause of the operator's.
        service.wait_row('news', 'b on air', lambda row: row['playtime'] == 2, timeout=40)
        self.operator('skip', body={'ms': 2000})
        self.operator('live-pause', body={'hide': False})
        self.operator('live-resume')
        wait_until(lambda: service.status('news')['playtime'] is None, 'the end of b', timeout=40)
        # Then the operator's own play, paused and resumed, and the service killed in it.
        self.operator('play', body={'dir': 'op', 'playtime': 3})
        service.wait_row('news', 'op on air', lambda row: row['playtime'] == 3)
        self.operator('pause')
        self.operator('resume')
        service.wait_row('news', 'op going on', lambda row: row['playtime'] == 3 and row['module'] >= 2)
        killed = time.time()
        service.kill9()
        service.start()
        restarted = time.time()
        service.wait_state('news', 'RUNNING')
        self.operator('stop')
        self.operator('schedule/hold')
        self.operator('schedule/release')
        self.operator('play', 'full', {'dir': 'op', 'playtime': 3})
        wait_until(lambda: service.status('full')['failure'] is not None, 'the play into a full device to fail')

        expected = [
            ('schedule-replaced', 'api', None), ('play', 'schedule', 'a'), ('schedule-started', 'schedule', 'a'),
            ('pause', 'automation', None), ('resume', 'automation', None), ('schedule-ended', 'schedule', 'a'),
            ('stop', 'schedule', None), ('play', 'schedule', 'b'), ('schedule-started', 'schedule', 'b'),
            ('skip', 'api', None), ('live-pause', 'api', None), ('live-resume', 'api', None),
            ('schedule-ended', 'schedule', 'b'), ('play', 'api', None), ('pause', 'api', None),
            ('resume', 'api', None), ('restart', 'service', None), ('stop', 'api', None),
            ('schedule-held', 'api', None), ('schedule-released', 'api', None)]
        wait_until(lambda: len(self.history()) >= len(expected), 'the history of it all')
        history = self.history()
        self.assertEqual([(row['what'], row['source'], row['entry']) for row in history], expected)
        self.assertTrue(all(row['token'] is None for row in history), 'tokens have no names here')
        # Each operator's call in its moment, and in order; the restart after the kill.
        api_rows = [row for row in history if row['source'] == 'api']
        self.assertEqual(len(api_rows), len(self.calls) - 1)  # the play of the other channel is its own
        for row, (what, asked, answered) in zip(api_rows, self.calls):
            self.assertEqual(row['what'], {'schedule/hold': 'schedule-held',
                                           'schedule/release': 'schedule-released'}.get(what, what))
            self.assertTrue(asked <= onair.utc_seconds(row['utc']) <= answered, (row, asked, answered))
        restart = next(row for row in history if row['what'] == 'restart')
        self.assertTrue(killed <= onair.utc_seconds(restart['utc']) <= restarted, restart)
        self.assertIn('playtime 3', restart['detail'])
        self.assertIn('2000 ms', next(row for row in history if row['what'] == 'skip')['detail'])
        self.assertTrue(all(row['utc_local'].endswith(('+01:00', '+02:00')) for row in history))
        failed = service.get('/api/channels/full/history').json()['entries']
        self.assertEqual([(row['what'], row['source']) for row in failed], [('play', 'api'), ('failure', 'service')])

        # By time: a span of the history, and the same in CSV.
        middle = history[5:12]
        span = self.history(f"?from={middle[0]['utc']}&to={history[12]['utc']}")
        self.assertEqual([row for row in span if row['utc'] < history[12]['utc']], span)
        self.assertEqual(span[:len(middle)], middle)
        rows = csv_rows(service.get('/api/channels/news/history?format=csv').text)
        self.assertEqual(rows, [{key: as_text(value) for key, value in row.items()} for row in history])
        self.assertEqual(self.history('?limit=3'), history[-3:], 'without from: the newest, newest last')

        # The as-run record by time: b's rows, as the whole record has them.
        everything = rows_of('news')
        b_rows = [row for row in everything if row['playtime'] == 2]
        first, after = b_rows[0]['sent_utc'], b_rows[-1]['sent_utc']
        ranged = service.get(f'/api/channels/news/asrun?from={first}&to={after}').json()['entries']
        self.assertEqual(ranged, [row for row in everything if first <= row['sent_utc'] < after])
        self.assertEqual(service.get(f'/api/channels/news/asrun?from={first}&limit=2').json()['entries'],
                         [row for row in everything if row['sent_utc'] >= first][:2], 'from on: the first rows')
        self.assertEqual(service.get(f'/api/channels/news/asrun?to={after}&limit=2').json()['entries'],
                         [row for row in everything if row['sent_utc'] < after][-2:], 'before to: the newest rows')
        answer = service.get(f'/api/channels/news/asrun?from={first}&to={after}&format=csv')
        self.assertTrue(answer.headers['Content-Type'].startswith('text/csv'))
        rows = csv_rows(answer.text)
        self.assertEqual(rows, [{key: as_text(row[key]) for key in rows[0]} for row in ranged])
        self.assertEqual(set(rows[0]), {'id', 'channel', 'playtime', 'module', 'kind', 'trigger', 'due_utc',
                                        'sent_utc', 'live_data'})


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--postgres-helper')
    ARGS, ARGV = serveharness.unittest_arguments(parser)
    serveharness.run_unittest(ARGV, keep=ARGS.keep)
