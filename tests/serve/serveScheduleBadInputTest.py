#!/usr/bin/python3
"""Every schedule request a service must refuse, one row each: the status, one line naming the
entry (or the parameter) at fault, and nothing changed: the schedule the service keeps reads as it
did before, and each refused schedule is told as a `schedule` event and in the history. Covers
PUT, GET and DELETE of .../schedule, the operator's schedule calls, and the reads by time
(reconcile, history, asrun), which refuse unknown parameters."""

import datetime
import os
import time
import unittest

import serveharness
from serveharness import Serve, wait_until

ARGS = None


def utc_text(seconds):
    moment = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return moment.isoformat(timespec='milliseconds').replace('+00:00', 'Z')


def entry(at, **more):
    made = {'start': utc_text(at), 'start_mode': 'hard', 'dir': 'p', 'playtime': 1}
    made.update(more)
    return made


class serveScheduleBadInputTest(unittest.TestCase):
    def setUp(self):
        self.work = serveharness.scratch_folder(ARGS.work, 'serve-schedule-bad')
        self.service = Serve(ARGS.streamer, self.work,
                             [{'name': 'news', 'backend': 'mpeg', 'output': 'file:out/news.ts'}])
        serveharness.make_production(ARGS.streamer, os.path.join(self.work, 'content', 'p'), 1, modules_per_segment=3)
        os.makedirs(os.path.join(self.work, 'outside'))

    def tearDown(self):
        self.service.close()

    def test_each_bad_request_is_refused_naming_what_is_wrong_and_changes_nothing(self):
        service = self.service
        service.start()
        path = '/api/channels/news/schedule'
        # What the service keeps before: an entry on air, one an hour on.
        soon = time.time() + 3
        later = time.time() + 3600
        status, answer = service.request('PUT', path, {'entries': [entry(soon, id='on-air', dir='p'),
                                                                  entry(later, id='keep')]})
        self.assertEqual(status, 200, answer)
        wait_until(lambda: service.status('news')['schedule']['on_air'] == 'on-air', 'the first entry on air')
        kept = service.get(path).json()
        events = serveharness.EventStream(service.url)

        future = time.time() + 600
        refused_by_checks = 0
        # (what, method, path, JSON body or raw text, token, expected status, words of the reason)
        cases = [
            ('not JSON', 'PUT', path, '{"entries": [', True, 400, 'not JSON'),
            ('not an object', 'PUT', path, [], True, 400, 'must be an object'),
            ('an unknown key of the body', 'PUT', path, {'entries': [entry(future)], 'extra': 1}, True, 400,
             'unknown key "extra"'),
            ('no entries', 'PUT', path, {'entries': []}, True, 400, 'at least one'),
            ('an unknown key of an entry', 'PUT', path, {'entries': [entry(future, colour='red')]}, True, 400,
             'entries[0]: unknown key "colour"'),
            ('no start', 'PUT', path, {'entries': [{'start_mode': 'hard', 'dir': 'p', 'playtime': 1}]}, True, 400,
             'entries[0]: start: missing'),
            ('a start that is no instant', 'PUT', path, {'entries': [entry(future, start='tomorrow')]}, True, 400,
             'entries[0]: start: must be'),
            ('a start without its offset', 'PUT', path, {'entries': [entry(future, start='2030-01-01T00:00:00')]},
             True, 400, 'entries[0]: start: must be'),
            ('an unknown start mode', 'PUT', path, {'entries': [entry(future, start_mode='sometimes')]}, True, 400,
             'entries[0]: start_mode'),
            ('an empty directory', 'PUT', path, {'entries': [entry(future, dir='')]}, True, 400, 'entries[0]: dir'),
            ('a directory outside the content root', 'PUT', path, {'entries': [entry(future, dir='../outside')]},
             True, 400, 'entries[0]: dir:'),
            ('a playtime that is no integer', 'PUT', path, {'entries': [entry(future, playtime='1')]}, True, 400,
             'entries[0]: playtime'),
            ('content that does not cue', 'PUT', path, {'entries': [entry(future, playtime=99)]}, True, 400,
             'entries[0]: content does not cue'),
            ('out of order', 'PUT', path, {'entries': [entry(future + 60), entry(future)]}, True, 400,
             'entries[1]: start: out of order'),
            ('two at one instant', 'PUT', path, {'entries': [entry(future, id='x'), entry(future, id='y')]}, True,
             400, 'entries[1] (id "y"): start: at the same instant'),
            ('a soft start inside the entry before', 'PUT', path,
             {'entries': [entry(future), entry(future + 2, start_mode='soft')]}, True, 400,
             'entries[1]: start: a soft start must not lie before the planned end'),
            ('in the past', 'PUT', path, {'entries': [entry(time.time() - 60)]}, True, 400,
             'entries[0]: start: lies in the past'),
            ('a break of a negative offset', 'PUT', path, {'entries': [entry(future, breaks=[{'at_ms': -1, 'ms': 5}])]},
             True, 400, 'entries[0]: breaks[0].at_ms'),
            ('a break beyond the content', 'PUT', path,
             {'entries': [entry(future, breaks=[{'at_ms': 6000, 'ms': 5}])]}, True, 400, 'at or beyond the end'),
            ('one id twice', 'PUT', path, {'entries': [entry(future, id='x'), entry(future + 60, id='x')]}, True, 400,
             'entries[1] (id "x"): id: "x" is also the id of entries[0]'),
            ('an id of other characters', 'PUT', path, {'entries': [entry(future, id='a b')]}, True, 400,
             'entries[0] (id "a b"): id:'),
            ('the id of an entry before', 'PUT', path, {'entries': [entry(future, id='on-air')]}, True, 400,
             'already names the entry'),
            ('a body that is not JSON by its type', 'PUT', path, 'entries', True, 415, 'must be JSON'),
            ('no token', 'PUT', path, {'entries': [entry(future)]}, False, 401, 'token'),
            ('an unknown channel', 'PUT', '/api/channels/nope/schedule', {'entries': [entry(future)]}, True, 404,
             'no channel'),
            ('a parameter of a PUT', 'PUT', path + '?force=1', {'entries': [entry(future)]}, True, 400,
             'unknown parameter "force"'),
            ('deleting an unknown entry', 'DELETE', path + '/nothing', None, True, 404, 'no schedule entry'),
            ('deleting the entry on air', 'DELETE', path + '/on-air', None, True, 409, 'on air'),
            ('deleting without the token', 'DELETE', path + '/keep', None, False, 401, 'token'),
            ('a day that is none', 'GET', path + '?date=2026-13-01', None, False, 400, '"date"'),
            ('from that is no instant', 'GET', path + '?from=yesterday', None, False, 400, '"from" must be'),
            ('a day and a span', 'GET', path + '?date=2026-12-24&from=2026-12-24T00:00:00Z', None, False, 400,
             'goes without'),
            ('an unknown parameter of the schedule', 'GET', path + '?since=2026-12-24T00:00:00Z', None, False, 400,
             'unknown parameter "since"'),
            ('a format of the reconciliation', 'GET', '/api/channels/news/reconcile?format=xml', None, False, 400,
             '"format" must be json or csv'),
            ('a span that ends before it begins', 'GET',
             '/api/channels/news/reconcile?from=2026-12-24T10:00:00Z&to=2026-12-24T09:00:00Z', None, False, 400,
             'lies before'),
            ('no history rows', 'GET', '/api/channels/news/history?limit=0', None, False, 400,
             '"limit" must be an integer from 1 to 10000'),
            ('too many history rows', 'GET', '/api/channels/news/history?limit=10001', None, False, 400, '"limit"'),
            ('since of the as-run record', 'GET', '/api/channels/news/asrun?since=2026-12-24T00:00:00Z', None, False,
             400, 'unknown parameter "since"'),
            ('from of the as-run record that is no instant', 'GET', '/api/channels/news/asrun?from=0', None, False,
             400, '"from" must be'),
            ('a limit that is no number', 'GET', '/api/channels/news/asrun?limit=all', None, False, 400, '"limit"'),
            ('next with a field', 'POST', path + '/next', {'now': True}, True, 400, '"now"'),
            ('hold without the token', 'POST', path + '/hold', None, False, 401, 'token'),
            ('an unknown schedule call', 'POST', path + '/skip', None, True, 404, ''),
        ]
        for what, method, target, body, token, expected, words in cases:
            with self.subTest(what):
                if isinstance(body, str):
                    headers = {'Content-Type': 'text/plain'} if expected == 415 else {}
                    answer = service.call(method, target, data=body, token=token, headers=headers)
                else:
                    answer = service.call(method, target, body, token=token)
                self.assertEqual(answer.status_code, expected, answer.text)
                reason = answer.json()['error']
                self.assertIn(words, reason)
                self.assertNotIn('\n', reason)
                if method == 'PUT' and expected == 400 and 'parameter' not in words:
                    refused_by_checks += 1
        # Nothing changed, and each schedule the checks refused was told.
        self.assertEqual(service.get(path).json(), kept)
        wait_until(lambda: len(events.of('news', 'schedule')) >= refused_by_checks, 'an event for every refusal')
        refusals = [event for event in events.of('news', 'schedule') if event['what'] == 'refused']
        self.assertEqual(len(refusals), refused_by_checks)
        # The history is written in batches, a little after.
        def refused_in_history():
            history = service.get('/api/channels/news/history').json()['entries']
            return sum(1 for row in history if row['what'] == 'schedule-refused')
        wait_until(lambda: refused_in_history() >= refused_by_checks, 'the history of every refusal')
        self.assertEqual(refused_in_history(), refused_by_checks)
        events.close()

        # With nothing after it, there is no next entry to bring on.
        service.request('DELETE', path + '/keep')
        answer = service.call('POST', path + '/next')
        self.assertEqual(answer.status_code, 409, answer.text)
        self.assertIn('no entry', answer.json()['error'])


if __name__ == '__main__':
    ARGS, ARGV = serveharness.unittest_arguments()
    serveharness.run_unittest(ARGV, keep=ARGS.keep)
