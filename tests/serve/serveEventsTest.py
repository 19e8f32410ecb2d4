#!/usr/bin/python3
"""The event stream of `streamer serve` as server-sent events: each event with an id of one
sequence over the process and its type as the event name (and inside its JSON); a stream opened
afresh starts with every channel's status, one that comes back with Last-Event-ID gets what it
missed and then the live events with no statuses in between, or one `lost` event counting what
the ring no longer holds; an id of an earlier run of the service opens the stream afresh.
"""

import os
import unittest

import serveharness
from serveharness import EventStream, Serve, wait_until

ARGS = None
NAMES = [f'ch{n}' for n in range(6)]
KEPT = 16  # [service] events_kept: small, so that the ring moves on within seconds


class serveEventsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = serveharness.scratch_folder(ARGS.work, 'serve-events')
        channels = [{'name': name, 'backend': 'opentv', 'output': f'file:out/{name}.out'} for name in NAMES]
        cls.service = Serve(ARGS.streamer, cls.work, channels, token=None, service={'events_kept': KEPT})
        for name in NAMES:
            serveharness.make_production(ARGS.streamer, os.path.join(cls.work, 'content', name), 1, 'opentv',
                                         segments=0, modules_per_segment=300)
        cls.service.start()
        for name in NAMES:
            cls.service.play(name, name, 1)

    @classmethod
    def tearDownClass(cls):
        cls.service.end()

    def open(self, last_event_id=None):
        stream = EventStream(self.service.url, last_event_id)
        self.addCleanup(stream.close)
        return stream

    def wait_sent(self, stream, count, what):
        return wait_until(lambda: len(stream.as_sent()) >= count and stream.as_sent(), what)

    def test_a_fresh_stream_starts_with_every_status_then_numbered_typed_events(self):
        stream = self.open()
        sent = self.wait_sent(stream, len(NAMES) + 6, 'the statuses and six events')
        opening, live = sent[:len(NAMES)], sent[len(NAMES):]
        self.assertEqual(sorted(event['channel'] for _, _, event in opening), sorted(NAMES))
        for event_id, name, event in opening:
            self.assertEqual((name, event['type']), ('status', 'status'))
            self.assertEqual(event_id, opening[0][0], 'the statuses share the id of the last event before them')
        ids = [int(event_id) for event_id, _, _ in live]
        self.assertEqual(ids, list(range(ids[0], ids[0] + len(ids))), 'one sequence, one step an event')
        self.assertEqual(ids[0], int(opening[0][0]) + 1)
        for _, name, event in live:
            self.assertEqual(name, event['type'])
            self.assertIn(name, ('module', 'state', 'status', 'ended'))

    def test_a_stream_that_comes_back_gets_what_it_missed_and_no_statuses(self):
        first = self.open()
        sent = self.wait_sent(first, len(NAMES) + 4, 'four events')
        last_id = sent[len(NAMES) + 1][0]  # the second live event: it missed those after it
        first.close()
        again = self.open(last_id)
        resumed = self.wait_sent(again, 6, 'the missed events and live ones')
        self.assertNotIn('status', [name for _, name, _ in resumed])
        self.assertEqual(resumed[0][0], str(int(last_id) + 1), 'it goes on at the event after its last')
        # What it got first is what the first stream got after that id, in the same order.
        replayed = [entry for entry in sent[len(NAMES):] if int(entry[0]) > int(last_id)]
        self.assertEqual(resumed[:len(replayed)], replayed)
        ids = [int(event_id) for event_id, _, _ in resumed]
        self.assertEqual(ids, list(range(ids[0], ids[0] + len(ids))))

    def test_a_stream_the_ring_moved_on_from_gets_one_lost_event(self):
        first = self.open()
        sent = self.wait_sent(first, len(NAMES) + 1, 'an event')
        old_id = int(sent[len(NAMES)][0])
        wait_until(lambda: int(first.as_sent()[-1][0]) > old_id + KEPT + 5, f'{KEPT + 5} more events')
        again = self.open(old_id)
        resumed = self.wait_sent(again, 2, 'the lost event and the next')
        event_id, name, event = resumed[0]
        self.assertEqual(name, 'lost')
        self.assertEqual(event['type'], 'lost')
        oldest = int(resumed[1][0])
        self.assertEqual(event['count'], oldest - old_id - 1, 'it counts exactly the events gone')
        self.assertGreater(event['count'], 0)
        self.assertEqual(int(event_id), oldest - 1)
        self.assertNotIn('status', [name for _, name, _ in resumed])
        # The control: a stream that comes back while the ring holds its next event loses nothing.
        # One look at what the first stream got: it goes on receiving meanwhile.
        seen = first.as_sent()
        recent = self.open(int(seen[-2][0]))
        self.assertEqual(self.wait_sent(recent, 1, 'the event it missed')[0][1:], seen[-1][1:])

    def test_an_id_of_an_earlier_run_opens_the_stream_afresh(self):
        stream = self.open(last_event_id=1)
        opening = self.wait_sent(stream, len(NAMES), 'the statuses')[:len(NAMES)]
        self.assertEqual([name for _, name, _ in opening], ['status'] * len(NAMES))


if __name__ == '__main__':
    ARGS, ARGV = serveharness.unittest_arguments()
    serveharness.run_unittest(ARGV, keep=ARGS.keep)
