#!/usr/bin/python3
"""The log of `streamer serve`: at the default level the service's own lines and none of the
library's INFO chatter (two lines every 2 s while a channel holds at a segment end); at level 4
the library's INFO lines too, here as JSON in the service's own log file with standard error
left quiet. Either way SIGTERM writes every line, the last one of the stop included.
"""

import json
import os
import re
import unittest

import serveharness
from serveharness import Serve, wait_until

ARGS = None
CHANNELS = [{'name': 'held', 'backend': 'mpeg', 'output': 'file:out/held'}]
# What the library says at INFO each time it repeats the freeze-clock module at a segment end.
CHATTER = 'sending freeze clock trigger'
TEXT_LINE = re.compile(r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (FAILURE|WARNING|INFO|CONFIG|DETAIL) \[([a-z0-9-]+)\] (.*)$')


class serveLogTest(unittest.TestCase):
    def start(self, args=(), service=None):
        self.work = serveharness.scratch_folder(ARGS.work, 'serve-log')
        os.makedirs(os.path.join(self.work, 'logs'))
        self.service = Serve(ARGS.streamer, self.work, CHANNELS, token=None, args=args, service=service)
        # Segments of two modules: at the end of the first the channel holds, repeating the
        # freeze-clock module, since no break is run.
        serveharness.make_production(ARGS.streamer, os.path.join(self.work, 'content', 'held'), 1, 'mpeg',
                                     segments=2, modules_per_segment=2)
        self.service.start()
        self.service.play('held', 'held', 1)

    def tearDown(self):
        self.service.close()

    def wait_for_repeats(self, count):
        wait_until(lambda: sum(row['kind'] == 'FREEZE_CLOCK' for row in self.service.asrun('held')) >= count,
                   f'{count} freeze-clock repeats on the as-run record')

    def stop(self):
        self.assertEqual(self.service.terminate(), 0, self.service.log_tail())

    def test_the_default_level_shows_the_service_and_the_librarys_warnings_but_not_its_info(self):
        self.start()
        self.wait_for_repeats(2)
        self.stop()
        lines = self.service.log_text().splitlines()
        parsed = [TEXT_LINE.match(line) for line in lines]
        self.assertTrue(all(parsed), lines)
        self.assertIn(('INFO', 'held', 'playing playtime 1 from ' + os.path.join(self.work, 'content', 'held') +
                       ' at module 0'), [match.groups() for match in parsed])
        # Lines the library says at INFO in every play, and at each repeat.
        for chatter in (CHATTER, 'Cueing playtime ID 1', 'SendDataThreadProc started...'):
            self.assertNotIn(chatter, [match[3] for match in parsed])
        self.assertRegex(lines[-1], r' INFO \[serve\] stopped; \d+ as-run row\(s\) written$')

    def test_level_four_shows_the_librarys_info_as_json_in_the_log_file(self):
        self.start(['--log-level', '4', '--log-json'], {'log_file': 'logs/serve.log', 'log_stderr': False})
        log_file = os.path.join(self.work, 'logs', 'serve.log')

        def chatter():
            with open(log_file, encoding='utf-8') as log:
                return log.read().count(CHATTER) >= 2
        wait_until(chatter, f'"{CHATTER}" twice in the log file')
        self.stop()
        with open(log_file, encoding='utf-8') as log:
            entries = [json.loads(line) for line in log]
        self.assertGreaterEqual(sum(1 for entry in entries
                                    if entry['channel'] == 'held' and entry['level'] == 'INFO' and entry['message'] == CHATTER), 2)
        self.assertIn('CONFIG', {entry['level'] for entry in entries})
        self.assertEqual((entries[-1]['channel'], entries[-1]['level']), (None, 'INFO'))
        self.assertRegex(entries[-1]['message'], r'^stopped; \d+ as-run row\(s\) written$')
        self.assertEqual(self.service.log_text(), '', 'standard error was to stay quiet')


if __name__ == '__main__':
    ARGS, ARGV = serveharness.unittest_arguments()
    serveharness.run_unittest(ARGV, keep=ARGS.keep)
