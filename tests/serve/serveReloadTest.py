#!/usr/bin/python3
"""Operating a running service: a live reload on SIGHUP and on POST /api/reload while three
channels play into files (one added, one removed, one changed at its next play, one changed at
once, and a bad config refused whole), the untouched channel's stream read to have no gap and no
continuity error across the reloads; and /readyz with each channel's `on_air` through a live pause
and a play that ends (a failed play: tests/faults/diskFullTest.py).
"""

import os
import signal
import subprocess
import time
import unittest

import serveharness
from onair import check_continuous, modules_on_air, read_bytes, utc_seconds
from serveharness import Serve, wait_until

ARGS = None
MODULE_S = 2.0


def channel(name, **more):
    return {'name': name, 'backend': 'mpeg', 'output': f'file:out/{name}.ts', 'psi': True,
            'header_xml': f'content/{name}/1.header.xml', **more}


def data_rows(service, name):
    return [row for row in service.asrun(name) if row['kind'] == 'DATA']


class serveReloadTest(unittest.TestCase):
    def setUp(self):
        self.work = serveharness.scratch_folder(ARGS.work, 'serve-reload')
        for name in ('one', 'two', 'three', 'four'):
            serveharness.make_production(ARGS.streamer, os.path.join(self.work, 'content', name), 1)
        self.service = Serve(ARGS.streamer, self.work, [channel('one', max_hold=60), channel('two'), channel('three')])

    def tearDown(self):
        self.service.close()

    def reconfigure(self, channels):
        self.service.channels = channels
        self.service.write_config()

    def test_a_reload_changes_what_it_says_and_leaves_every_other_channel_on_air(self):
        service = self.service
        service.start()
        for name in ('one', 'two', 'three'):
            service.play(name, name, 1)
        for name in ('one', 'two', 'three'):
            service.wait_row(name, 'on air', lambda row: row['kind'] == 'DATA')
        one_before = len(data_rows(service, 'one'))

        # A config that does not pass is refused whole, on SIGHUP and through the API.
        self.reconfigure([channel('one', max_hold=60, colour='blue'), channel('two'), channel('three')])
        service.process.send_signal(signal.SIGHUP)
        wait_until(lambda: 'reload refused, nothing changed' in service.log_text(), 'the refusal logged')
        status, answer = service.request('POST', '/api/reload', {})
        self.assertEqual(status, 400, answer)
        self.assertIn('colour', answer['error'])
        self.assertEqual(sorted(c['name'] for c in service.get('/api/channels').json()['channels']), ['one', 'three', 'two'])

        # one: a new hold limit, at once; two: removed; three: a new output, at its next play; four: added.
        self.reconfigure([channel('one', max_hold=90), channel('three', output='file:out/three-new.ts'), channel('four')])
        service.process.send_signal(signal.SIGHUP)
        wait_until(lambda: 'reloaded: 1 added, 1 removed, 1 changed at once, 1 at their next play' in service.log_text(),
                   'the reload on SIGHUP')
        self.assertIn('streamer_channel_hold_limit_seconds{channel="one"} 90', service.metrics())
        self.assertEqual(service.request('GET', '/api/channels/two')[0], 404)
        self.assertEqual(service.state('four'), 'STOPPED')
        self.assertEqual(service.state('three'), 'RUNNING', 'a changed channel was stopped by the reload')
        self.assertEqual(service.status('three')['output'], 'file:' + os.path.join(self.work, 'out', 'three.ts'))
        # The API says the same of a reload that changes nothing more.
        self.assertEqual(service.post('/api/reload', {}, expect=200).json(),
                         {'added': [], 'removed': [], 'changed': [], 'at_next_play': [], 'at_restart': []})

        # three takes its new output once it stops, and plays on into it.
        service.operate('three', 'stop')
        wait_until(lambda: service.status('three')['output'].endswith('three-new.ts'), 'three made anew')
        service.play('three', 'three', 1)
        new_output = os.path.join(self.work, 'out', 'three-new.ts')
        wait_until(lambda: os.path.exists(new_output) and len(modules_on_air(read_bytes(new_output))) >= 2,
                   'three on air in its new output')
        service.play('four', 'four', 1)
        service.wait_row('four', 'four on air', lambda row: row['kind'] == 'DATA')

        # one played on through all of it: every module, every slot, every counter in order.
        wait_until(lambda: len(data_rows(service, 'one')) >= one_before + 4, 'one on air after the reloads')
        self.assertEqual(service.terminate(), 0, service.log_tail())
        rows = [row for row in service.asrun_rows('one') if row['kind'] == 'DATA']
        check_continuous([row['module'] for row in rows], 'one: its record')
        slots = [utc_seconds(row['due_utc']) for row in rows]
        gaps = [b - a for a, b in zip(slots, slots[1:]) if abs(b - a - MODULE_S) > 0.01]
        self.assertFalse(gaps, f'one missed slots across the reloads: {gaps}')
        stream = os.path.join(self.work, 'out', 'one.ts')
        self.assertEqual(check_continuous([m.module for m in modules_on_air(read_bytes(stream)) if m.whole], 'one'), 0)
        drops = subprocess.run(['tshark', '-r', stream, '-Y', 'mp2t.cc.drop'], capture_output=True, text=True,
                               check=True, timeout=120).stdout
        self.assertEqual(drops, '', 'tshark finds continuity drops in the stream of one')

    def test_readyz_tells_whether_every_play_is_on_air(self):
        service = self.service
        service.start()
        self.assertEqual(service.request('GET', '/readyz'), (200, {'ready': True, 'reasons': []}))
        service.play('one', 'one', 1)
        service.wait_row('one', 'on air', lambda row: row['kind'] == 'DATA')
        self.assertTrue(service.status('one')['on_air'])
        self.assertEqual(service.request('GET', '/readyz')[0], 200)
        # A hiding live pause sends nothing on purpose: still ready, though not on air.
        service.operate('one', 'live-pause', {'hide': True})
        wait_until(lambda: not service.status('one')['on_air'], 'one off air in its live pause', 3 * MODULE_S + 5)
        self.assertEqual(service.request('GET', '/readyz')[0], 200)
        service.operate('one', 'live-resume')
        wait_until(lambda: service.status('one')['on_air'], 'one on air again')
        # A play that has ended by itself (its data all sent) is no fault.
        os.truncate(os.path.join(self.work, 'content', 'one', '1.modules.mpeg'), 0)
        service.wait_state('one', 'STOPPED')
        self.assertEqual(service.request('GET', '/readyz')[0], 200)


if __name__ == '__main__':
    ARGS, ARGV = serveharness.unittest_arguments()
    serveharness.run_unittest(ARGV, keep=ARGS.keep)
