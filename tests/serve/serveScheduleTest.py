#!/usr/bin/python3
"""`streamer serve` playing a schedule by itself in real time: five short entries (hard and soft
starts, a break at a segment end) and the filler in the gaps, sent over UDP to a receiver on
loopback that keeps every datagram with the instant it came (and writes the capture to a file).
The stream is checked module by module (which entry each module belongs to, by its playtime), the
first module of each entry to have come within one burst interval of the entry's start, and the
day is reconciled through the API, its CSV read by Python's csv. The service is killed (-9) in the
middle of one entry: that entry goes on at its module after the restart, nothing skipped and at
most one module twice, and the hard start after it is still on time.
"""

import csv
import datetime
import io
import os
import time
import unittest

from prometheus_client.parser import text_string_to_metric_families

import capture
import onair
import serveharness
from serveharness import Serve, check, wait_until

ARGS = None
BURST_INTERVAL_S = 0.100  # the MPEG-2 back end's
FILLER = 9
# id, seconds after the day's first start, mode, playtime, segments, modules a segment, breaks
ENTRIES = [
    ('a', 0, 'hard', 1, 0, 3, []),
    ('b', 6, 'soft', 2, 0, 2, []),                          # right after a
    ('c', 12, 'hard', 3, 2, 3, [{'at_ms': 1000, 'ms': 3000}]),  # the filler before it; the break after module 2
    ('d', 28, 'hard', 4, 0, 3, []),
    ('e', 36, 'hard', 5, 0, 8, []),                         # the service killed 5 s in
    ('f', 56, 'hard', 6, 0, 2, []),
]
KILL_AFTER_E_S = 5.0


def utc_text(seconds):
    moment = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return moment.isoformat(timespec='milliseconds').replace('+00:00', 'Z')


class serveScheduleTest(unittest.TestCase):
    def setUp(self):
        self.work = serveharness.scratch_folder(ARGS.work, 'serve-schedule')
        self.receiver = capture.Receiver()
        self.receiver.start()
        self.service = Serve(ARGS.streamer, self.work, [{
            'name': 'news', 'backend': 'mpeg', 'output': f'udp://127.0.0.1:{self.receiver.port}',
            'timezone': 'Europe/Oslo', 'filler': {'dir': 'loop', 'playtime': FILLER}}])
        content = os.path.join(self.work, 'content')
        serveharness.make_production(ARGS.streamer, os.path.join(content, 'loop'), FILLER, modules_per_segment=3)
        for name, _, _, playtime, segments, per_segment, _ in ENTRIES:
            serveharness.make_production(ARGS.streamer, os.path.join(content, name), playtime, segments=segments,
                                         modules_per_segment=per_segment)

    def tearDown(self):
        self.service.close()
        self.receiver.stop()

    def put_day(self, first_start):
        entries = [{'id': name, 'start': utc_text(first_start + offset), 'start_mode': mode, 'dir': name,
                    'playtime': playtime, 'breaks': breaks}
                   for name, offset, mode, playtime, _, _, breaks in ENTRIES]
        status, answer = self.service.request('PUT', '/api/channels/news/schedule', {'entries': entries})
        self.assertEqual(status, 200, answer)
        self.assertEqual([entry['id'] for entry in answer['entries']], [entry[0] for entry in ENTRIES])
        # Local times in the channel's zone, with its offset.
        self.assertTrue(all(entry['start_local'][-6:] in ('+01:00', '+02:00') for entry in answer['entries']))

    def test_a_day_plays_by_itself_on_time_and_reconciles(self):
        service = self.service
        service.start()
        events = serveharness.EventStream(service.url)
        first_start = round(time.time()) + 8.0
        self.put_day(first_start)

        # Killed in the middle of e, and back at once.
        kill_at = first_start + 36 + KILL_AFTER_E_S
        wait_until(lambda: time.time() >= kill_at, 'the middle of e', timeout=kill_at - time.time() + 10)
        events.close()
        service.kill9()
        killed_at = time.time()
        service.start()
        end = first_start + 62
        wait_until(lambda: time.time() >= end, 'the end of the day', timeout=end - time.time() + 10)

        datagrams = self.receiver.taken()
        capture.keep_pcap(self.work, 'news.pcap', datagrams, self.receiver.port)
        before = [d for d in datagrams if d[0] < killed_at]
        after = [d for d in datagrams if d[0] >= killed_at]
        self.check_modules(before, after)
        self.check_starts(datagrams, first_start)
        self.check_reconciliation()
        told = [(e['entry'], e['what']) for e in events.of('news', 'schedule')]
        for name in 'abcd':
            self.assertIn((name, 'started'), told)
            self.assertIn((name, 'ended'), told)
        families = {family.name: family for family in text_string_to_metric_families(service.metrics())}
        offsets = {s.name: s.value for s in families['streamer_schedule_offset_seconds'].samples
                   if 'le' not in s.labels}
        # Counted since the restart: f, and e's adoption is no start.
        self.assertEqual(offsets['streamer_schedule_offset_seconds_count'], 1)
        self.assertLessEqual(offsets['streamer_schedule_offset_seconds_sum'], BURST_INTERVAL_S)
        missed = [s.value for s in families['streamer_schedule_missed'].samples if s.labels['channel'] == 'news']
        self.assertEqual(missed, [0])

    def modules(self, datagrams):
        return onair.modules_on_air(b''.join(payload for _, _, payload in datagrams))

    def check_modules(self, before, after):
        """Entry by entry, in order, each of its modules once (c with its break), the filler between."""
        on_air_before = self.modules(before)
        # A hard start cuts what plays where it is: a filler's module in flight on another grid is
        # cut short there, and only there; the last one before the kill may be cut too.
        hard = {playtime for _, _, mode, playtime, _, _, _ in ENTRIES if mode == 'hard'}
        for module, following in zip(on_air_before, on_air_before[1:]):
            if not module.whole:
                self.assertTrue(following.module == 0 and following.playtime in hard
                                and following.playtime != module.playtime, f'{module} cut short by no hard start')
        on_air_after = self.modules(after)
        order = []
        for module in on_air_before + on_air_after:
            if not order or order[-1][0] != module.playtime:
                order.append((module.playtime, []))
            order[-1][1].append(module.module)
        by_entry = [(playtime, modules) for playtime, modules in order if playtime != FILLER]
        playtimes = [playtime for playtime, _ in by_entry]
        self.assertEqual(playtimes, [1, 2, 3, 4, 5, 6], f'the entries in order, the filler between: {order}')
        self.assertEqual([modules for _, modules in by_entry if _ in (1, 2, 3, 4, 6)],
                         [[0, 1, 2], [0, 1], [0, 1, 2, 3, 4, 5], [0, 1, 2], [0, 1]])
        e_modules = by_entry[4][1]
        self.assertEqual(e_modules[0], 0)
        repeats = onair.check_continuous(e_modules, 'e across the kill')
        self.assertLessEqual(repeats, 1)
        self.assertEqual(e_modules[-1], 7, 'e played to its end')
        # The filler in the gaps: before a, between b and c, after f; none between a and b.
        self.assertEqual(order[0][0], FILLER)
        self.assertEqual([playtime for playtime, _ in order[:4]], [FILLER, 1, 2, FILLER])
        self.assertEqual(order[-1][0], FILLER)

    def check_starts(self, datagrams, first_start):
        """The datagram with the first packet of each entry's module 0 came within one burst
        interval of its start: e's after the restart is no start, f's is on time."""
        arrived = {}
        for stamp, _, payload in datagrams:
            for offset in range(0, len(payload), onair.PACKET):
                packet = payload[offset:offset + onair.PACKET]
                named = onair.data_packets(packet)
                for playtime, module, number, _ in named:
                    if module == 0 and number == 0:
                        arrived.setdefault(playtime, stamp)
        latenesses = {name: arrived[playtime] - (first_start + offset) for name, offset, _, playtime, _, _, _ in ENTRIES}
        serveharness.note('first packets after their starts: ' +
                          ', '.join(f'{name} {lateness * 1000:.1f} ms' for name, lateness in latenesses.items()))
        for name, lateness in latenesses.items():
            self.assertGreaterEqual(lateness, -0.002, f'{name} came early')
            self.assertLessEqual(lateness, BURST_INTERVAL_S, f'{name} came {lateness * 1000:.1f} ms after its start')

    def check_reconciliation(self):
        service = self.service
        reconciled = service.get('/api/channels/news/reconcile').json()['entries']
        self.assertEqual([line['id'] for line in reconciled], [entry[0] for entry in ENTRIES])
        for line in reconciled:
            self.assertEqual(line['verdict'], 'aired', line)
            self.assertEqual(line['modules_aired'], line['modules_expected'], line)
            self.assertLessEqual(abs(line['offset_ms']), BURST_INTERVAL_S * 1000, line)
            self.assertGreaterEqual(line['breaks_aired'], line['breaks_scheduled'], line)
        self.assertEqual({line['id']: line['interruptions'] for line in reconciled},
                         {'a': 0, 'b': 0, 'c': 0, 'd': 0, 'e': 1, 'f': 0})
        answer = service.get('/api/channels/news/reconcile?format=csv')
        check(answer.headers['Content-Type'].startswith('text/csv'), answer.headers['Content-Type'])
        rows = list(csv.DictReader(io.StringIO(answer.text)))
        self.assertEqual(len(rows), len(reconciled))
        for row, line in zip(rows, reconciled):
            self.assertEqual(set(row), set(line))
            for key, value in line.items():
                self.assertEqual(row[key], '' if value is None else str(value), key)


if __name__ == '__main__':
    ARGS, ARGV = serveharness.unittest_arguments()
    serveharness.run_unittest(ARGV, keep=ARGS.keep)
