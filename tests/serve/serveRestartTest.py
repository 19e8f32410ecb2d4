#!/usr/bin/python3
"""`streamer serve` killed with SIGKILL in the middle of a play and started again: every channel
that was playing is playing again within 5 s, from the module after the last one on its as-run
record, so at most one module goes to air twice and none is skipped, in the output file and in
the record alike. A paused channel comes back paused, a stopped one stays stopped. SIGTERM then
stops the service cleanly with every row written, and the next start resumes again.
"""

import os
import time
import unittest

import serveharness
from onair import output_modules
from serveharness import Serve, wait_until

ARGS = None
CHANNELS = [{'name': name, 'backend': backend, 'output': f'file:out/{name}'}
            for name, backend in (('air', 'mpeg'), ('held', 'opentv'), ('idle', 'vbi'))]
BACK_ON_AIR_S = 5.0


def modules_of(rows):
    return [row['module'] for row in rows]


def whole_modules(path):
    """The data modules whole in an MPEG-2 output file, in the order on air."""
    return [module.module for module in output_modules(path, 'mpeg') if module.whole]


class serveRestartTest(unittest.TestCase):
    def setUp(self):
        self.work = serveharness.scratch_folder(ARGS.work, 'serve-restart')
        self.service = Serve(ARGS.streamer, self.work, CHANNELS, token=None)
        for channel in CHANNELS:
            # No segments: the modules follow each other without a break to wait for.
            serveharness.make_production(ARGS.streamer, os.path.join(self.work, 'content', channel['name']), 1,
                                         channel['backend'], segments=0, modules_per_segment=40)

    def tearDown(self):
        self.service.close()

    def assert_continues(self, rows, in_file, killed_after):
        """The record never skips nor repeats a module; the file (its whole modules) repeats at
        most the one module that was on air when the process died and is not in the record."""
        modules = modules_of(rows)
        self.assertEqual(modules, list(range(modules[0], modules[0] + len(modules))), 'the record has a gap')
        in_file = list(in_file)
        seam = [n for n in range(1, len(in_file)) if in_file[n] != in_file[n - 1] + 1]
        self.assertLessEqual(len(seam), 1, f'the file skips or repeats more than once: {in_file}')
        if seam:
            n = seam[0]
            self.assertEqual(in_file[n], in_file[n - 1], f'the file skips at the restart: {in_file}')
            self.assertGreaterEqual(n, killed_after)
            del in_file[n]
        self.assertEqual(in_file, modules, 'the file and the record differ')

    def test_a_killed_service_puts_its_channels_back_where_their_record_ends(self):
        service = self.service
        service.start()
        service.operate('air', 'play', {'dir': 'air', 'playtime': 1})
        service.operate('held', 'play', {'dir': 'held', 'playtime': 1, 'start_paused': True})
        service.wait_row('air', 'four modules on air', lambda row: row['module'] == 3)
        # A module that went to air more than a second before the kill is in the record.
        settled = wait_until(lambda: len(service.asrun_rows()) >= 4, 'the rows to reach the database')
        self.assertTrue(settled)
        service.kill9()
        before = service.asrun_rows('air')
        self.assertGreaterEqual(len(before), 4)

        started = time.monotonic()
        service.start()
        service.wait_row('air', 'the first module after the restart', lambda row: True, len(before))
        self.assertLess(time.monotonic() - started, BACK_ON_AIR_S, 'not back on air within 5 s')
        self.assertEqual(service.asrun('air')[len(before)]['module'], before[-1]['module'] + 1)
        self.assertEqual(service.status('air')['state'], 'RUNNING')
        held = service.status('held')
        self.assertEqual((held['state'], held['playtime']), ('PAUSED', 1))
        idle = service.status('idle')
        self.assertEqual((idle['state'], idle['playtime']), ('STOPPED', None))

        # A clean stop writes every row and keeps the plays: the next start resumes them again.
        service.wait_row('air', 'two more modules', lambda row: True, len(before) + 2)
        self.assertEqual(service.terminate(), 0, service.log_tail())
        written = service.asrun_rows('air')
        on_air = whole_modules(service.output_path('air'))
        self.assertIn(len(on_air) - len(written), (0, 1))
        service.start()
        service.wait_row('air', 'the first module after the second start', lambda row: True, len(written))
        service.operate('held', 'resume')
        service.wait_row('held', 'the paused channel to go on air once resumed', lambda row: row['module'] == 0)
        service.operate('air', 'stop')
        self.assertEqual(service.terminate(), 0, service.log_tail())

        rows = service.asrun_rows('air')
        self.assert_continues(rows, whole_modules(service.output_path('air')), len(before))
        self.assertEqual(rows[0]['module'], 0)
        self.assertIn('stopping on SIGTERM', service.log_text())

    def test_each_play_plays_the_directory_it_names_also_after_a_kill(self):
        # Two productions of one playtime: short (modules 0-2) and the channel's own (0-39). The
        # second play must put the second directory on air, and so must its restart.
        service = self.service
        short = os.path.join(self.work, 'content', 'short')
        serveharness.make_production(ARGS.streamer, short, 1, 'mpeg', segments=0, modules_per_segment=3)
        service.start()
        service.operate('air', 'play', {'dir': 'short', 'playtime': 1})
        service.wait_row('air', 'the short play on air', lambda row: True)
        service.operate('air', 'stop')
        service.operate('air', 'play', {'dir': 'air', 'playtime': 1})
        first_of_second = len(service.asrun('air'))
        service.wait_row('air', 'a module the short production lacks', lambda row: row['module'] == 4, first_of_second)
        self.assertEqual(service.status('air')['playtime'], 1)
        wait_until(lambda: 4 in whole_modules(service.output_path('air')), 'module 4 in the output')
        service.kill9()
        before = service.asrun_rows('air')
        service.start()
        service.wait_row('air', 'the play going on after the kill', lambda row: True, len(before))
        self.assertEqual(service.asrun('air')[len(before)]['module'], before[-1]['module'] + 1)
        self.assertIn('playing playtime 1 from ' + os.path.join(self.work, 'content', 'air'),
                      service.log_text().split('--- start 2')[1], 'the restart did not put the second directory back')

    def test_the_check_of_continuity_sees_a_skipped_module(self):
        # The control of the check above: a record or a file with a module left out must fail it.
        rows = [{'module': n} for n in (0, 1, 2, 4)]
        with self.assertRaises(AssertionError):
            self.assert_continues(rows, (0, 1, 2, 4), 0)
        rows = [{'module': n} for n in (0, 1, 2, 3)]
        with self.assertRaises(AssertionError):
            self.assert_continues(rows, (0, 1, 1, 2, 2, 3), 0)
        self.assert_continues(rows, (0, 1, 2, 2, 3), 0)


if __name__ == '__main__':
    ARGS, ARGV = serveharness.unittest_arguments()
    serveharness.run_unittest(ARGV, keep=ARGS.keep)
