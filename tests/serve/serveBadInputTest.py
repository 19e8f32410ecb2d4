#!/usr/bin/python3
"""`streamer serve` refusing what it must refuse: every endpoint with a malformed body, wrong
types, an unknown channel or operation, a directory outside the content root (also through a
symbolic link), a body over the limit, no or a wrong token. Each refusal has the right status and
a one-line reason, changes nothing on any channel, and leaves the service up. The token never
appears in the log.
"""

import json
import os
import subprocess
import unittest

import requests

import serveharness
from serveharness import WAIT_S, Serve

ARGS = None
TOKEN = 'serve-bad-input-token-c41d'
CHANNELS = [{'name': 'live', 'backend': 'mpeg', 'output': 'file:out/live'},
            {'name': 'spare', 'backend': 'vbi', 'output': 'file:out/spare'}]
POSTS = ('play', 'stop', 'prepare', 'pause', 'resume', 'skip', 'live-pause', 'live-resume', 'live-data')


class serveBadInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = serveharness.scratch_folder(ARGS.work, 'serve-bad')
        # Level 4: the library's INFO lines too, which the default level leaves out.
        cls.service = Serve(ARGS.streamer, cls.work, CHANNELS, token=TOKEN, args=['--log-json', '--log-level', '4'])
        content = os.path.join(cls.work, 'content')
        for directory, backend in ((os.path.join(content, 'news'), 'mpeg'), (os.path.join(content, 'text'), 'vbi'),
                                   (os.path.join(cls.work, 'outside'), 'vbi')):
            serveharness.make_production(ARGS.streamer, directory, 1, backend, segments=0, modules_per_segment=200)
        outside = os.path.join(cls.work, 'outside')
        os.symlink(outside, os.path.join(content, 'escape'))
        cls.service.start()
        cls.service.operate('live', 'play', {'dir': 'news', 'playtime': 1})

    @classmethod
    def tearDownClass(cls):
        cls.service.end()

    def snapshot(self):
        """What a refused request must not change: every channel's play and state."""
        return {status['name']: (status['state'], status['playtime'], status['output'])
                for status in self.service.get('/api/channels').json()['channels']}

    def assert_refused(self, answer, status, reason_part=''):
        self.assertEqual(answer.status_code, status, answer.text)
        self.assertEqual(answer.headers['Content-Type'], 'application/json')
        reason = answer.json()['error']
        self.assertIsInstance(reason, str)
        self.assertNotIn('\n', reason)
        self.assertIn(reason_part, reason)

    def refused(self, path, status, reason_part='', body=None, data=None, token=True):
        before = self.snapshot()
        answer = self.service.post(path, body, token=token, data=data)
        self.assert_refused(answer, status, reason_part)
        self.assertEqual(self.snapshot(), before, f'POST {path} changed a channel')
        self.assertTrue(self.service.healthy())

    def test_no_or_a_wrong_token_is_401_on_every_post(self):
        for operation in POSTS:
            for token in ('', 'wrong', TOKEN[:-1], TOKEN + 'x'):
                with self.subTest(operation=operation, token=token):
                    self.refused(f'/api/channels/spare/{operation}', 401, 'token',
                                 body={'dir': 'text', 'playtime': 1}, token=token)
        answer = requests.post(self.service.url + '/api/channels/spare/stop',
                               headers={'Authorization': f'Basic {TOKEN}'}, timeout=WAIT_S)
        self.assert_refused(answer, 401)
        self.assertEqual(answer.headers['WWW-Authenticate'], 'Bearer')
        # Reading needs no token.
        self.assertEqual(requests.get(self.service.url + '/api/channels', timeout=WAIT_S).status_code, 200)
        self.assertNotIn(TOKEN, self.service.log_text())

    def test_malformed_bodies_and_wrong_types_are_400(self):
        cases = {
            'play': [b'{', b'[1]', b'"news"', {'dir': 'text'}, {'playtime': 1}, {'dir': 7, 'playtime': 1},
                     {'dir': 'text', 'playtime': '1'}, {'dir': 'text', 'playtime': 1.5},
                     {'dir': 'text', 'playtime': 2 ** 31}, {'dir': 'text', 'playtime': 1, 'start_paused': 'no'},
                     {'dir': 'text', 'playtime': 1, 'paused': True}],
            'stop': [b'{', b'[]', {'now': True}],
            'prepare': [b'nul', {'x': 1}],
            'pause': [b'{"a":', {'playtime': 1}],
            'resume': [b'}', {'playtime': 1}],
            'skip': [b'', {}, {'ms': '100'}, {'ms': 1.5}, {'ms': 2 ** 31}, {'ms': True}, {'ms': 100, 'x': 1}],
            'live-pause': [b'{', {'hide': 'yes'}, {'hide': True, 'ms': -1}, {'hide': True, 'ms': 'long'}],
            'live-resume': [b'[', {'hide': True}],
            'live-data': [b'{', {'dir': 'text'}, {'base': 'live'}, {'dir': 1, 'base': 'live'},
                          {'dir': 'text', 'base': 'a/b'}, {'dir': 'text', 'base': '..'}, {'dir': 'text', 'base': ''}],
        }
        for operation, bodies in cases.items():
            for body in bodies:
                with self.subTest(operation=operation, body=body):
                    raw = body if isinstance(body, bytes) else None
                    self.refused(f'/api/channels/spare/{operation}', 400, body=None if raw else body, data=raw)

    def test_an_unknown_channel_or_operation_is_404(self):
        for operation in POSTS:
            with self.subTest(operation=operation):
                self.refused(f'/api/channels/nosuch/{operation}', 404, 'nosuch', body={'dir': 'text', 'playtime': 1})
        self.refused('/api/channels/spare/rewind', 404, 'rewind')
        for path in ('/api/channels/nosuch', '/api/channels/nosuch/asrun', '/api/nothing', '/api/channels/spare/play'):
            with self.subTest(path=path):
                self.assert_refused(self.service.get(path, expect=None), 404)

    def test_a_directory_outside_the_content_root_is_refused(self):
        outside = os.path.join(self.work, 'outside')
        cases = [('escape', 403), ('escape/', 403), (outside, 403), ('/etc', 403), ('../outside', 400),
                 ('text/../../outside', 400), ('text\\..\\..\\outside', 400), ('nothing-here', 400), ('', 400)]
        for directory, status in cases:
            for operation, body in (('play', {'dir': directory, 'playtime': 1}),
                                    ('live-data', {'dir': directory, 'base': '1'})):
                channel = 'spare' if operation == 'play' else 'live'
                with self.subTest(operation=operation, dir=directory):
                    self.refused(f'/api/channels/{channel}/{operation}', status, body=body)
        self.refused('/api/channels/spare/play', 400, 'not found', body={'dir': 'news', 'playtime': 5})

    def test_a_body_over_the_limit_is_413(self):
        big = b'{"dir": "' + b'a' * (70 * 1024) + b'", "playtime": 1}'
        self.refused('/api/channels/spare/play', 413, data=big)

    def test_an_operation_the_state_refuses_is_409_with_the_librarys_message(self):
        for operation in ('stop', 'prepare', 'pause', 'resume', 'skip', 'live-data'):
            body = {'ms': 100} if operation == 'skip' else {'dir': 'text', 'base': 'x'} if operation == 'live-data' else None
            with self.subTest(operation=operation):
                self.refused(f'/api/channels/spare/{operation}', 409, 'No content playing!', body=body)
        self.refused('/api/channels/live/play', 409, 'Attempted to play playtime 1 when playtime 1 was already playing!',
                     body={'dir': 'news', 'playtime': 1})

    def test_a_skip_back_past_the_start_is_refused_and_the_play_goes_on(self):
        modules = self.service.status('live')['modules_on_air']
        self.refused('/api/channels/live/skip', 400, 'before the start of the play', body={'ms': -3600000})
        serveharness.wait_until(lambda: self.service.status('live')['modules_on_air'] > modules, 'the play going on')
        self.assertEqual(self.service.state('live'), 'RUNNING')

    def test_a_bad_configuration_is_refused_at_start_in_one_line(self):
        config = os.path.join(self.work, 'bad.toml')
        with open(config, 'w') as bad:
            bad.write('[service]\ncontent_root = "content"\n\n[[channel]]\nname = "a"\noutput = "file:a"\nbreaks = "often"\n')
        started = subprocess.run([ARGS.streamer, 'serve', '--config', config], capture_output=True, text=True,
                                 timeout=WAIT_S, cwd=self.work)
        self.assertEqual(started.returncode, 1)
        self.assertEqual(started.stderr.splitlines(),
                         [f'streamer: {config}:7: channel[0].breaks: must be a number of seconds from 0 to 86400'])

    def test_the_log_is_one_json_object_a_line_without_the_token(self):
        lines = self.service.log_text().splitlines()
        self.assertGreater(len(lines), 3)
        channels = set()
        for line in lines:
            entry = json.loads(line)
            self.assertRegex(entry['time'], r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$')
            self.assertIn(entry['level'], ('FAILURE', 'WARNING', 'INFO', 'CONFIG', 'DETAIL'))
            self.assertIsInstance(entry['message'], str)
            channels.add(entry['channel'])
        self.assertIn('live', channels)  # the library's lines of the playing channel
        self.assertIn(None, channels)    # the service's own
        self.assertNotIn(TOKEN, self.service.log_text())

    def test_a_bad_query_is_400_and_the_pages_are_served(self):
        for limit in ('abc', '0', '-1', '100001', '1.5'):
            with self.subTest(limit=limit):
                self.assert_refused(self.service.get(f'/api/channels/live/asrun?limit={limit}', expect=None), 400, 'limit')
        self.assertEqual(self.service.get('/healthz').text, 'ok\n')
        self.assertIn('text/html', self.service.get('/').headers['Content-Type'])
        self.assertIn('streamer_channel_state', self.service.get('/metrics').text)


if __name__ == '__main__':
    ARGS, ARGV = serveharness.unittest_arguments()
    serveharness.run_unittest(ARGV, keep=ARGS.keep)
