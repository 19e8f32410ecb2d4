#!/usr/bin/python3
"""`streamer serve` with three channels, one per back end, playing short productions into files and
driven only through the HTTP API: play, skip, prepare, pause, resume, live pause (hiding, and timed),
live data, stop, a play that ends by itself. Each file is checked by tools nobody here wrote (ffprobe,
libzvbi) and by its bytes; the as-run record must name, module by module, what the file holds; the
metrics page, parsed by prometheus_client, must count what the record holds.

With --postgres-helper the record is kept in a PostgreSQL server that the helper starts in a
scratch folder; exit code 77 (skipped) where no server can be started.
"""

import argparse
import os
import shutil
import subprocess
import threading
import unittest

from prometheus_client.parser import text_string_to_metric_families

import onair
import serveharness
from onair import data_modules, output_modules
from serveharness import Serve, wait_until

ARGS = None
CHANNELS = [{'name': 'news', 'backend': 'mpeg', 'output': 'file:out/news', 'header_xml': 'content/news/1.header.xml'},
            {'name': 'shop', 'backend': 'opentv', 'output': 'file:out/shop'},
            {'name': 'text', 'backend': 'vbi', 'output': 'file:out/text'}]
LIVE_BLOCK = 256  # the opentv production's dynamic size


def data_row(module, trigger=None):
    return lambda row: row['kind'] == 'DATA' and row['module'] == module and (trigger is None or row['trigger'] == trigger)


def drive(service, name):
    """The operator's session on one channel; every step waits for what the last one put on air."""
    status = service.operate(name, 'play', {'dir': name, 'playtime': 1})
    assert status['playtime'] == 1, status
    seen = service.wait_row(name, 'module 1 on air', data_row(1))
    service.operate(name, 'skip', {'ms': -2000})  # module 2 then goes twice
    seen = service.wait_row(name, 'module 2 on air', data_row(2), seen)
    service.operate(name, 'prepare')  # the pause trigger of module 3 then goes out as written
    seen = service.wait_row(name, 'module 3 with its pause trigger', data_row(3, 'PAUSE_PRODUCTION'), seen)
    assert service.operate(name, 'pause')['state'] == 'PAUSED'
    service.wait_state(name, 'PAUSED')
    service.operate(name, 'resume')
    seen = service.wait_row(name, 'module 4 after the break', data_row(4, 'RESUME_PRODUCTION'), seen)
    service.wait_state(name, 'RUNNING')

    seen = service.wait_row(name, 'module 5 on air', data_row(5), seen)
    service.operate(name, 'live-pause', {'hide': True})
    seen = service.wait_row(name, 'the live pause module', lambda row: row['kind'] == 'LIVE_PAUSE', seen)
    if name == 'shop':
        service.operate(name, 'live-data', {'dir': f'{name}-live', 'base': 'live'})
    else:
        # Without a platform that carries it, MPEG-2 and VBI drop live data: refused, saying so.
        refused = service.post(f'/api/channels/{name}/live-data', {'dir': f'{name}-live', 'base': 'live'}, expect=409)
        assert 'dropped' in refused.json()['error'], refused.text
    service.operate(name, 'live-resume')
    seen = service.wait_row(name, 'the live resume module', lambda row: row['kind'] == 'LIVE_RESUME', seen)

    # Segment 2 ends unannounced: the channel holds with the freeze clock until it is paused.
    service.wait_state(name, 'WAITINGFORPAUSE')
    service.operate(name, 'pause')
    service.operate(name, 'resume')
    seen = service.wait_row(name, 'module 8 after the second break', data_row(8, 'RESUME_PRODUCTION'), seen)
    service.operate(name, 'live-pause', {'hide': True, 'ms': 1000})
    seen = service.wait_row(name, 'the timed live resume', lambda row: row['kind'] == 'LIVE_RESUME', seen)
    seen = service.wait_row(name, 'module 10 on air', lambda row: row['module'] >= 10, seen)
    status = service.operate(name, 'stop')
    assert status['state'] == 'STOPPED' and status['playtime'] is None, status

    # A short play that ends by itself: the service stops it, so the channel reads STOPPED.
    assert service.operate(name, 'play', {'dir': name, 'playtime': 2, 'start_paused': True})['state'] == 'PAUSED'
    service.operate(name, 'resume')
    wait_until(lambda: service.status(name)['playtime'] is None, f'{name}: the ended play to be stopped')
    assert service.status(name)['state'] == 'STOPPED'


class serveApiTest(unittest.TestCase):
    def setUp(self):
        self.work = serveharness.scratch_folder(ARGS.work, 'serve-api')
        self.helper = None
        database = 'asrun.db'
        if ARGS.postgres_helper:
            # Not killed with the test: the end of its standard input, also when the test dies,
            # is what makes it stop the server, which a kill would leave running.
            self.helper = subprocess.Popen([ARGS.postgres_helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           text=True)
            line = self.helper.stdout.readline().strip()
            if not line.startswith('postgresql://'):
                self.helper.wait(timeout=serveharness.WAIT_S)
                self.helper = None
                self.skipTest(line or 'no PostgreSQL server')
            database = line
        self.service = Serve(ARGS.streamer, self.work, CHANNELS, token=None, database=database)
        content = os.path.join(self.work, 'content')
        for channel in CHANNELS:
            name, backend = channel['name'], channel['backend']
            serveharness.make_production(ARGS.streamer, os.path.join(content, name), 1, backend, segments=3,
                                         modules_per_segment=4)
            serveharness.make_production(ARGS.streamer, os.path.join(content, name), 2, backend, segments=1,
                                         modules_per_segment=2)
            os.makedirs(os.path.join(content, f'{name}-live'))
            with open(os.path.join(content, f'{name}-live', f'live.modules{onair.SUFFIX[backend]}'), 'wb') as live:
                live.write(bytes(range(256)) * 2)  # two blocks, then the end of the item

    def tearDown(self):
        self.service.close()
        if self.helper:
            self.helper.stdin.close()
            self.helper.wait(timeout=serveharness.WAIT_S)

    def test_three_channels_driven_over_http_put_on_air_what_the_record_says(self):
        service = self.service
        service.start()
        events = serveharness.EventStream(service.url)
        wait_until(lambda: len(events.of('news', 'status')) == 1, 'the stream to open with the status of each channel')
        failures = []

        def run(name):
            try:
                drive(service, name)
            except Exception as error:  # reported below, with the log
                failures.append(f'{name}: {error}')

        threads = [threading.Thread(target=run, args=(channel['name'],)) for channel in CHANNELS]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [], service.log_tail())

        metrics = service.metrics()
        for channel in CHANNELS:
            with self.subTest(channel=channel['name']):
                self.check_channel(channel['name'], channel['backend'], metrics)
                self.check_events(channel['name'], events)
        events.close()
        self.assertEqual(service.terminate(), 0, service.log_tail())

    def check_channel(self, name, backend, metrics_text):
        service = self.service
        rows = service.asrun(name)
        every = output_modules(service.output_path(name), backend)
        on_air = [module for module in every if module.whole]
        self.assertLessEqual(len(every) - len(on_air), 1, 'only the stop may cut a module short')
        self.assertEqual([(row['module'], row['trigger']) for row in rows], [(m.module, m.trigger) for m in on_air])
        kinds = [row['kind'] for row in rows]
        for kind in ('DATA', 'FREEZE_CLOCK', 'LIVE_PAUSE', 'LIVE_RESUME'):
            self.assertIn(kind, kinds)
        self.assertEqual([row['playtime'] for row in rows][-2:], [2, 2])
        for row in rows:
            self.assertRegex(row['sent_utc'], r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$')
            self.assertLessEqual(row['due_utc'][:19], row['sent_utc'][:19])
        if not ARGS.postgres_helper:
            self.assertEqual(service.asrun_rows(name), [dict(row, live_data=int(row['live_data'])) for row in rows])

        folder = os.path.join(self.work, 'content', name)
        data = {playtime: data_modules(folder, backend, playtime) for playtime in (1, 2)}
        if backend == 'mpeg':
            self.check_mpeg(service.output_path(name))
        elif backend == 'vbi':
            self.check_vbi(on_air, data, rows)
        else:
            self.check_opentv(on_air, data, rows)

        families = {family.name: family for family in text_string_to_metric_families(metrics_text)}
        counted = {}
        for sample in families['streamer_modules_on_air'].samples:
            if sample.labels['channel'] == name and sample.name.endswith('_total'):
                counted[sample.labels['kind']] = sample.value
        for kind in set(kinds):
            self.assertEqual(counted[kind], kinds.count(kind), kind)
        states = {s.labels['state']: s.value for s in families['streamer_channel_state'].samples
                  if s.labels['channel'] == name}
        self.assertEqual(states, {'STOPPED': 1, 'PAUSED': 0, 'RUNNING': 0, 'WAITINGFORPAUSE': 0})
        lateness = {s.name: s for s in families['streamer_module_lateness_seconds'].samples
                    if s.labels['channel'] == name and 'le' not in s.labels}
        self.assertEqual(lateness['streamer_module_lateness_seconds_count'].value, len(rows))
        errors = [s.value for s in families['streamer_send_errors'].samples if s.labels['channel'] == name]
        self.assertEqual(errors, [0])

    def check_events(self, name, events):
        """The event stream told every module on air as the record has it, and each change of state."""
        rows = self.service.asrun(name)
        wait_until(lambda: len(events.of(name, 'module')) >= len(rows), f'{name}: the events of every module')
        told = [(e['playtime'], e['module'], e['kind'], e['trigger'], e['sent_utc']) for e in events.of(name, 'module')]
        self.assertEqual(told, [(r['playtime'], r['module'], r['kind'], r['trigger'], r['sent_utc']) for r in rows])
        states = [event['state'] for event in events.of(name, 'state')]
        for state in ('RUNNING', 'PAUSED', 'WAITINGFORPAUSE', 'STOPPED'):
            self.assertIn(state, states)
        self.assertEqual(states[-1], 'STOPPED')
        ends = [(event['playtime'], event['end']) for event in events.of(name, 'ended')]
        self.assertIn((2, 'END_OF_DATA'), ends)

    def check_mpeg(self, path):
        probe = subprocess.run([ARGS.ffprobe, '-v', 'trace', '-f', 'mpegts', path], capture_output=True, text=True)
        self.assertIn('pid=0x3e9', probe.stderr.lower().replace('filter: ', ''), 'ffprobe did not follow PID 1001')
        self.assertNotIn('Continuity check failed', probe.stderr)
        # The control: the same check on the stream with one packet cut out must fail.
        with open(path, 'rb') as stream:
            data = stream.read()
        cut = os.path.join(self.work, 'cut.ts')
        with open(cut, 'wb') as stream:
            stream.write(data[:onair.PACKET * 5] + data[onair.PACKET * 6:])
        probe = subprocess.run([ARGS.ffprobe, '-v', 'trace', '-f', 'mpegts', cut], capture_output=True, text=True)
        self.assertIn('Continuity check failed', probe.stderr)

    def check_vbi(self, on_air, data, rows):
        hamming = onair.Hamming84()
        line = onair.VBI_LINE
        for n, (on_air_module, row) in enumerate(zip(on_air, rows)):
            module, raw = on_air_module.module, on_air_module.data
            for k in range(onair.VBI_LINES_PER_MODULE):
                prefix = raw[k * line:k * line + 5]
                self.assertTrue(all(hamming.decode(b) >= 0 for b in prefix), f'module {n} line {k}: {prefix.hex()}')
            # Behind their prefixes the data lines after the trigger's are the data file's.
            source = data[row['playtime']][module]
            for k in range(1, len(source) // line):
                self.assertEqual(raw[k * line + 5:(k + 1) * line], source[k * line + 5:(k + 1) * line], f'module {n} line {k}')
        # The control: a prefix byte with two bits flipped is beyond what Hamming 8/4 corrects.
        self.assertLess(hamming.decode(on_air[0].data[0] ^ 0x03), 0)

    def check_opentv(self, on_air, data, rows):
        self.assertEqual([row['live_data'] for row in rows].count(True), 2, 'two blocks of live data')
        for on_air_module, row in zip(on_air, rows):
            raw = on_air_module.data
            source = data[row['playtime']][on_air_module.module]
            if row['live_data']:
                self.assertEqual(raw[-LIVE_BLOCK:], bytes(range(256)))
            elif on_air_module.trigger == onair.TRIGGER_NAMES[source[onair.OPENTV_TRIGGER_COMMAND]]:
                self.assertEqual(raw, source)  # went out as the data file has it
            else:
                # A rewritten trigger changes the trigger record and the module's check byte only.
                self.assertEqual(raw[onair.OPENTV_TRIGGER:-1], source[onair.OPENTV_TRIGGER:-1])


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--ffprobe', default=shutil.which('ffprobe'))
    parser.add_argument('--postgres-helper')
    ARGS, ARGV = serveharness.unittest_arguments(parser)
    serveharness.run_unittest(ARGV, keep=ARGS.keep)
