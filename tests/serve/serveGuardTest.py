#!/usr/bin/python3
"""Who may steer `streamer serve`: only its own page and clients. Without a token (the default),
a page of another site must neither steer a channel (a no-cors POST: another Host through DNS
rebinding, another Origin, a text/plain body) nor read it (DNS rebinding); the page's own kind of
request, same origin and JSON, goes through. A second service on an address another one holds is
refused at start, in one line naming the address, before it puts anything on air.
"""

import os
import subprocess
import unittest

import requests

import serveharness
from serveharness import WAIT_S, Serve

ARGS = None
CHANNELS = [{'name': 'news', 'backend': 'mpeg', 'output': 'file:out/news.ts'}]


class serveGuardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = serveharness.scratch_folder(ARGS.work, 'serve-guard')
        cls.service = Serve(ARGS.streamer, cls.work, CHANNELS, token=None,
                            service={'hosts': ['studio.example', 'proxy.example:443']})
        serveharness.make_production(ARGS.streamer, os.path.join(cls.work, 'content', 'news'), 1, segments=0,
                                     modules_per_segment=200)
        cls.service.start()

    @classmethod
    def tearDownClass(cls):
        cls.service.end()

    def own(self):
        return f'127.0.0.1:{self.service.port}'

    def send(self, method, path, headers, data=None):
        """A request as a browser would send it, its Host and Origin as given; the answer's body
        read, but for the event stream's, which never ends."""
        answer = requests.request(method, self.service.url + path, headers=headers, data=data, timeout=WAIT_S,
                                  stream=True)
        self.addCleanup(answer.close)
        if not answer.headers.get('Content-Type', '').startswith('text/event-stream'):
            answer.content  # pylint: disable=pointless-statement
        return answer

    def play(self, headers, content_type='application/json'):
        body = b'{"dir": "news", "playtime": 1}'
        return self.send('POST', '/api/channels/news/play', dict(headers, **{'Content-Type': content_type}), body)

    def stop_news(self):
        if self.service.state('news') != 'STOPPED':
            self.service.operate('news', 'stop')

    def test_a_page_of_another_site_cannot_steer_a_channel(self):
        evil = f'evil.example:{self.service.port}'
        cases = [  # (what, headers, content type, status)
            ('no-cors fetch through DNS rebinding', {'Host': evil, 'Origin': f'http://{evil}'}, 'text/plain', 421),
            ('another Host, JSON', {'Host': evil}, 'application/json', 421),
            ('another Origin', {'Host': self.own(), 'Origin': 'http://evil.example'}, 'application/json', 403),
            ('another port of this host', {'Host': self.own(), 'Origin': 'http://127.0.0.1:1'}, 'application/json', 403),
            ('an opaque origin', {'Host': self.own(), 'Origin': 'null'}, 'application/json', 403),
            ('another site, no Origin', {'Host': self.own(), 'Sec-Fetch-Site': 'cross-site'}, 'application/json', 403),
            ('a text/plain body', {'Host': self.own(), 'Origin': f'http://{self.own()}'}, 'text/plain', 415),
            ('a form', {'Host': self.own()}, 'application/x-www-form-urlencoded', 415),
        ]
        for what, headers, content_type, status in cases:
            with self.subTest(what):
                answer = self.play(headers, content_type)
                self.assertEqual(answer.status_code, status, answer.text)
                self.assertEqual(answer.headers['Content-Type'], 'application/json')
                self.assertNotIn('\n', answer.json()['error'])
                self.assertEqual(self.service.state('news'), 'STOPPED', 'the refused play went on air')

    def test_the_pages_own_kind_of_request_steers(self):
        for what, headers in (('same origin', {'Host': self.own(), 'Origin': f'http://{self.own()}'}),
                              ('no origin: a client of its own', {'Host': self.own()}),
                              ('the same site', {'Host': self.own(), 'Sec-Fetch-Site': 'same-origin'}),
                              ('localhost', {'Host': f'localhost:{self.service.port}',
                                             'Origin': f'http://localhost:{self.service.port}'})):
            with self.subTest(what):
                answer = self.play(headers)
                self.assertEqual(answer.status_code, 200, answer.text)
                self.assertEqual(answer.json()['state'], 'RUNNING')
                self.stop_news()
        # A call with no body needs no Content-Type.
        answer = self.send('POST', '/api/channels/news/stop', {'Host': self.own()})
        self.assertEqual(answer.status_code, 409, answer.text)  # refused by the state, not at the door
        self.assertIn('No content playing', answer.json()['error'])

    def test_a_page_of_another_site_cannot_read_through_dns_rebinding(self):
        for path in ('/api/channels', '/api/channels/news', '/api/channels/news/asrun', '/api/events', '/metrics', '/'):
            with self.subTest(path=path):
                answer = self.send('GET', path, {'Host': f'evil.example:{self.service.port}'})
                self.assertEqual(answer.status_code, 421, answer.text[:200])
                self.assertNotIn('"channels"', answer.text)
                self.assertEqual(answer.headers['Content-Type'], 'application/json')
                # The control: the same read naming the service.
                self.assertEqual(self.send('GET', path, {'Host': self.own()}).status_code, 200)

    def test_the_service_answers_to_its_own_names_only(self):
        port = self.service.port
        cases = [(f'127.0.0.1:{port}', 200), (f'localhost:{port}', 200), (f'LOCALHOST:{port}', 200),
                 (f'[::1]:{port}', 200), (f'studio.example:{port}', 200), ('proxy.example:443', 200),
                 ('127.0.0.1', 421), (f'127.0.0.1:{port + 1}', 421), ('studio.example:443', 421),
                 (f'proxy.example:{port}', 421), (f'localhost.:{port}', 421), (f'127.0.0.1.evil.example:{port}', 421),
                 (f'evil.example:{port}', 421)]
        for host, status in cases:
            with self.subTest(host=host):
                self.assertEqual(self.send('GET', '/api/channels', {'Host': host}).status_code, status)

    def test_a_second_service_on_the_same_address_is_refused_at_start(self):
        second = os.path.join(self.work, 'second')
        os.makedirs(os.path.join(second, 'content'))
        with open(os.path.join(second, 'serve.toml'), 'w', encoding='utf-8') as config:
            config.write(serveharness.config_text(self.service.port, 'asrun.db', None, {},
                                                  [{'name': 'news', 'output': 'file:second.ts'}]))
        started = subprocess.run([ARGS.streamer, 'serve', '--config', os.path.join(second, 'serve.toml')],
                                 capture_output=True, text=True, timeout=WAIT_S, cwd=second,
                                 preexec_fn=serveharness.die_with_parent, check=False)
        self.assertEqual(started.returncode, 1, started.stderr)
        self.assertEqual(started.stderr.splitlines(), [
            f'streamer: cannot listen on 127.0.0.1:{self.service.port}: the address is in use '
            '(is another service running on it?)'])
        self.assertFalse(os.path.exists(os.path.join(second, 'second.ts')))
        # The first one still answers every call.
        for _ in range(20):
            self.assertEqual(self.service.status('news')['name'], 'news')


if __name__ == '__main__':
    ARGS, ARGV = serveharness.unittest_arguments()
    serveharness.run_unittest(ARGV, keep=ARGS.keep)
