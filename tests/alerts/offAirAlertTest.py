#!/usr/bin/python3
"""The alert rules on a real `streamer serve`: a channel whose output stops taking its packets (a
pipe nobody reads any more) goes off air while it still reads as playing. Its /metrics, turned
into promtool's input series, raise StreamerChannelOffAir for it and for no channel that is on air
or stopped, and no other alert. GET /api/version and streamer_build_info say what --version
prints. Every metric that the rules and the dashboard name is one the
service gives, and every query of the dashboard parses as PromQL.
"""

import json
import os
import re
import subprocess
import unittest

from prometheus_client.parser import text_string_to_metric_families  # python3-prometheus-client

import serveharness
from serveharness import WAIT_S, Serve, wait_until

ARGS = None
MODULE_SIZE = 188 * 200  # a pipe holds fewer than two modules of this size


def samples(metrics_text):
    """(name, labels, value) of every sample of a metrics page."""
    return [(sample.name, sample.labels, sample.value)
            for family in text_string_to_metric_families(metrics_text) for sample in family.samples]


def value(metrics_text, name, channel):
    return next((v for n, labels, v in samples(metrics_text) if n == name and labels.get('channel') == channel), None)


def series_text(name, labels):
    return name + '{' + ','.join(f'{key}="{value}"' for key, value in sorted(labels.items())) + '}'


def metric_names(expression):
    return set(re.findall(r'\bstreamer_[a-z_]+', expression))


class offAirAlertTest(unittest.TestCase):
    def test_the_off_air_alert_fires_for_the_stuck_channel_only(self):
        work = serveharness.scratch_folder(ARGS.work, 'offair')
        channels = [{'name': 'live', 'backend': 'mpeg', 'output': 'file:out/live.ts'},
                    {'name': 'stuck', 'backend': 'mpeg', 'output': 'file:out/stuck.pipe'},
                    {'name': 'idle', 'backend': 'vbi', 'output': 'file:out/idle.out', 'max_hold': 30}]
        service = Serve(ARGS.streamer, work, channels)
        serveharness.make_production(ARGS.streamer, os.path.join(work, 'content', 'news'), module_size=MODULE_SIZE)
        pipe = os.path.join(work, 'out', 'stuck.pipe')
        os.mkfifo(pipe)
        # Open before the play, so that the service's open finds a reader and does not wait for one.
        reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
        try:
            with service:
                service.start()
                service.play('live', 'news', 1)
                service.play('stuck', 'news', 1)

                def drained_two_modules():
                    try:
                        while os.read(reader, 1 << 16):
                            pass
                    except BlockingIOError:
                        pass
                    return service.status('stuck')['modules_on_air'] >= 2
                wait_until(drained_two_modules, 'two modules of the stuck channel read from its pipe')
                # Nothing reads the pipe from here on: the channel's writes wait, and it goes off air.
                metrics = wait_until(lambda: (lambda text: text if value(text, 'streamer_channel_on_air', 'stuck') == 0
                                              and value(text, 'streamer_channel_on_air', 'live') == 1 else None)(
                                                  service.metrics()),
                                     'the stuck channel off air and the live one on air')
                self.assertEqual(service.state('stuck'), 'RUNNING')
                self.check_version(service, metrics)
                self.assertEqual(service.state('idle'), 'STOPPED')
                self.check_rules_on(metrics, work)
                os.close(reader)
                reader = None  # the channel's next write fails, and its play with it
                self.assertEqual(service.terminate(), 0, service.log_tail())
        finally:
            if reader is not None:
                os.close(reader)

    def check_version(self, service, metrics):
        """GET /api/version and streamer_build_info say what `streamer --version` says."""
        printed = subprocess.run([ARGS.streamer, '--version'], capture_output=True, text=True, timeout=WAIT_S,
                                 check=True).stdout.splitlines()
        version = service.get('/api/version').json()
        self.assertEqual(printed[0], f"streamer {version['version']} (commit {version['commit']})")
        self.assertEqual(sorted(printed[1:]), sorted(f'  {name} {v}' for name, v in version['libraries'].items()))
        self.assertEqual([labels for name, labels, _ in samples(metrics) if name == 'streamer_build_info'],
                         [{'version': version['version'], 'commit': version['commit']}])

    def check_rules_on(self, metrics, work):
        scraped = samples(metrics)
        names = {name for name, _, _ in scraped}
        self.assertIn('streamer_database_up', names)
        self.assertEqual([labels for name, labels, _ in scraped if name == 'streamer_channel_hold_limit_seconds'],
                         [{'channel': 'idle'}], 'only a channel with a max_hold has a limit')

        with open(ARGS.rules, encoding='utf-8') as rules:
            rules_text = rules.read()
        with open(ARGS.dashboard, encoding='utf-8') as dashboard_file:
            dashboard = json.load(dashboard_file)
        expressions = [target['expr'] for panel in dashboard['panels'] for target in panel['targets']]
        known = {re.sub(r'_(bucket|sum|count)$', '', name) for name in names} | names
        for source, text in [('the alert rules', rules_text)] + [('the dashboard', e) for e in expressions]:
            for name in metric_names(text):
                self.assertIn(name, known, f'{source} name {name}, which the service does not give')
        self.assertGreaterEqual(dashboard['schemaVersion'], 30)
        self.assertIn('datasource', [v['name'] for v in dashboard['templating']['list'] if v['type'] == 'datasource'])

        # The dashboard's queries, variables filled as Grafana fills them, as recording rules promtool parses.
        recording = {'groups': [{'name': 'dashboard', 'rules': [
            {'record': f'dashboard:query{n}',
             'expr': e.replace('$__rate_interval', '1m').replace('$instance', '.*').replace('$channel', '.*')}
            for n, e in enumerate(expressions)]}]}
        recording_file = os.path.join(work, 'dashboard-queries.yml')
        with open(recording_file, 'w', encoding='utf-8') as file:
            json.dump(recording, file)  # JSON is YAML
        checked = subprocess.run([ARGS.promtool, 'check', 'rules', recording_file], capture_output=True, text=True,
                                 timeout=WAIT_S, check=False)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

        # The scrape, held for two minutes, as promtool's input; the instance as Prometheus labels it.
        input_series = [{'series': series_text(name, dict(labels, instance='serve:8080', job='streamer')),
                         'values': f'{v:.17g}+0x8'} for name, labels, v in scraped]
        quiet = ['StreamerChannelFailed', 'StreamerChannelHeldTooLong', 'StreamerModulesLate', 'StreamerSendErrors',
                 'StreamerAsRunBacklogGrowing', 'StreamerAsRunRowsDropped', 'StreamerDatabaseDown']
        test = {'rule_files': [ARGS.rules], 'evaluation_interval': '15s', 'tests': [{
            'interval': '15s', 'input_series': input_series,
            'alert_rule_test': [{'eval_time': '1m', 'alertname': 'StreamerChannelOffAir', 'exp_alerts': [{
                'exp_labels': {'severity': 'critical', 'instance': 'serve:8080', 'job': 'streamer', 'channel': 'stuck'},
                'exp_annotations': {'summary': 'Channel stuck on serve:8080 is off air',
                                    'description': 'It reads as playing, but no module went out in the last 4 s.'}}]}]
            + [{'eval_time': '1m', 'alertname': name, 'exp_alerts': []} for name in quiet]}]}
        test_file = os.path.join(work, 'scraped-test.yml')
        with open(test_file, 'w', encoding='utf-8') as file:
            json.dump(test, file)
        tested = subprocess.run([ARGS.promtool, 'test', 'rules', test_file], capture_output=True, text=True,
                                timeout=WAIT_S, check=False)
        self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)


if __name__ == '__main__':
    PARSER = serveharness.argparse.ArgumentParser()
    PARSER.add_argument('--promtool', required=True)
    PARSER.add_argument('--rules', required=True)
    PARSER.add_argument('--dashboard', required=True)
    ARGS, ARGV = serveharness.unittest_arguments(PARSER)
    ARGS.rules, ARGS.dashboard = os.path.abspath(ARGS.rules), os.path.abspath(ARGS.dashboard)
    serveharness.require_serve(ARGS.streamer)
    serveharness.run_unittest(ARGV, keep=ARGS.keep)
