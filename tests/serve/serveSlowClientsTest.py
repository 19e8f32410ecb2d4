#!/usr/bin/python3
"""Whether anyone can reach `streamer serve` while some clients are slow or many wait: thirty
connections that send a header line every 3 s hold no thread, health and status answer within a
second while they last, and each is dropped with 408 once its request has not come whole within
10 s, while a request dribbled in within the bound is answered; thirty control calls on one
channel wait a bounded number at a time, beyond it 503 at once, and reads answer within a second
meanwhile; a control call that cannot get its turn within 5 s gets 503.

Usage: serveSlowClientsTest.py --streamer S --work W [--time-factor F] (F stretches the time
bounds of the contract for the sanitizer builds).
"""

import argparse
import os
import socket
import threading
import time
import unittest

import requests

import serveharness
from serveharness import WAIT_S, Serve, wait_until

ARGS = None
CHANNELS = [{'name': 'news', 'backend': 'mpeg', 'output': 'file:out/news.ts'},
            {'name': 'fifo', 'backend': 'mpeg', 'output': 'file:out/fifo'}]
REQUEST_S = 10.0  # the service's bound for a request to come whole
TURN_S = 5.0      # the service's bound for a control call to get its turn


class SlowClient:
    """One connection that sends a request's head a line at a time, `interval` seconds apart
    (pacing the client, not waiting for the service), and notes when the service answered and
    with which status (None: it closed without an answer)."""

    def __init__(self, port, interval, lines):
        self.head = [f'GET /api/channels/news HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n'.encode()]
        self.head += [f'X-Slow-{n}: {"v" * 20}\r\n'.encode() for n in range(lines)] + [b'\r\n']
        self.interval = interval
        self.socket = socket.create_connection(('127.0.0.1', port), timeout=WAIT_S)
        self.started = None
        self.answered = None
        self.status = None
        self._done = threading.Event()
        self._sender = threading.Thread(target=self._send, daemon=True)
        self._reader = threading.Thread(target=self._read, daemon=True)

    def start(self):
        self.started = time.monotonic()
        self._sender.start()
        self._reader.start()

    def _send(self):
        try:
            for line in self.head:
                self.socket.sendall(line)
                if self._done.wait(self.interval):
                    return
        except OSError:
            pass  # the service closed it

    def _read(self):
        data = b''
        try:
            while b'\r\n' not in data:
                chunk = self.socket.recv(4096)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        self.answered = time.monotonic() - self.started
        if data.startswith(b'HTTP/1.1 '):
            self.status = int(data.split(b' ')[1])
        self._done.set()

    def finished(self):
        return self._done.is_set()

    def close(self):
        self._done.set()
        self.socket.close()
        self._sender.join(timeout=WAIT_S)
        self._reader.join(timeout=WAIT_S)


class serveSlowClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = serveharness.scratch_folder(ARGS.work, 'serve-slow')
        cls.service = Serve(ARGS.streamer, cls.work, CHANNELS, token=None)
        content = os.path.join(cls.work, 'content')
        serveharness.make_production(ARGS.streamer, os.path.join(content, 'news'), 1, segments=0,
                                     modules_per_segment=300)
        cls.service.start()
        os.mkfifo(os.path.join(cls.work, 'out', 'fifo'))
        cls.service.play('news', 'news', 1)

    @classmethod
    def tearDownClass(cls):
        cls.service.end()

    def read_times(self, until, paths=('/healthz', '/api/channels', '/api/channels/news')):
        """Reads every path again and again until until() holds; the longest answer of each, in
        seconds (a read that got no answer within WAIT_S fails the test)."""
        longest = dict.fromkeys(paths, 0.0)
        while not until():
            for path in paths:
                began = time.monotonic()
                answer = requests.get(self.service.url + path, timeout=WAIT_S)
                self.assertEqual(answer.status_code, 200, f'{path}: {answer.text}')
                longest[path] = max(longest[path], time.monotonic() - began)
        return longest

    def test_slow_clients_hold_no_thread_and_are_dropped_after_10_s(self):
        port = self.service.port
        crawlers = [SlowClient(port, 3.0, 6) for _ in range(28)]  # whole after 18 s, if ever
        dribbler = SlowClient(port, 1.0, 13)                        # whole after 14 s, if ever
        brisk = SlowClient(port, 0.5, 4)                            # whole after 2.5 s
        clients = crawlers + [dribbler, brisk]
        try:
            for client in clients:
                client.start()
            longest = self.read_times(lambda: all(client.finished() for client in clients)
                                      or time.monotonic() - clients[0].started > 3 * REQUEST_S * ARGS.time_factor)
            for path, seconds in longest.items():
                self.assertLess(seconds, 1.0 * ARGS.time_factor, f'{path} took {seconds:.2f} s beside 30 slow clients')
            self.assertEqual(brisk.status, 200, 'a request dribbled in within the bound is answered')
            self.assertLess(brisk.answered, REQUEST_S)
            for client in crawlers + [dribbler]:
                self.assertEqual(client.status, 408)
                # Held as long as the bound allows, not dropped at once.
                self.assertGreaterEqual(client.answered, REQUEST_S - 0.5)
                self.assertLess(client.answered, REQUEST_S + 2.0 * ARGS.time_factor)
            serveharness.note(f'30 slow clients: reads answered within {max(longest.values()) * 1000:.0f} ms, '
                              f'the slow ones dropped after {min(c.answered for c in crawlers):.1f} to '
                              f'{max(c.answered for c in crawlers):.1f} s')
        finally:
            for client in clients:
                client.close()

    def test_control_calls_wait_a_bounded_number_at_a_time_while_reads_answer(self):
        results = []
        lock = threading.Lock()

        def control(n):
            operation = 'live-pause' if n % 2 == 0 else 'live-resume'
            began = time.monotonic()
            code, body = self.service.request('POST', f'/api/channels/news/{operation}',
                                              {'hide': True} if operation == 'live-pause' else None)
            with lock:
                results.append((code, time.monotonic() - began, body))

        callers = [threading.Thread(target=control, args=(n,), daemon=True) for n in range(30)]
        for caller in callers:
            caller.start()
        longest = self.read_times(lambda: not any(caller.is_alive() for caller in callers))
        for caller in callers:
            caller.join(timeout=WAIT_S)
        for path, seconds in longest.items():
            self.assertLess(seconds, 1.0 * ARGS.time_factor, f'{path} took {seconds:.2f} s beside 30 control calls')
        codes = sorted(code for code, _, _ in results)
        self.assertEqual(len(codes), 30)
        self.assertTrue(set(codes) <= {200, 409, 503}, codes)
        bounded = [seconds for code, seconds, body in results if code == 503 and 'wait for it' in body['error']]
        self.assertTrue(bounded, f'the bound of calls waiting on one channel never engaged: {results}')
        for seconds in bounded:
            self.assertLess(seconds, 1.0 * ARGS.time_factor, 'beyond the bound, 503 at once')
        for code, seconds, body in results:
            # Nobody waits longer than a turn and the call it waited for.
            self.assertLess(seconds, TURN_S + 5.0 * ARGS.time_factor, (code, body))
        serveharness.note(f'30 control calls: {codes.count(503)} refused with 503, reads answered within '
                          f'{max(longest.values()) * 1000:.0f} ms')
        # The channel is still on air and takes calls, whichever of the calls came last.
        # A hiding pause ends once its resume module has gone, a moment after its resume's answer.
        if self.service.status('news')['live_paused']:
            self.service.request('POST', '/api/channels/news/live-resume')
        wait_until(lambda: not self.service.status('news')['live_paused'], 'the last live pause to end')
        self.service.operate('news', 'live-pause', {'hide': False})
        self.service.operate('news', 'live-resume')
        self.assertEqual(self.service.state('news'), 'RUNNING')

    def test_a_control_call_that_cannot_get_its_turn_within_5_s_gets_503(self):
        service = self.service
        fifo = os.path.join(self.work, 'out', 'fifo')
        # A play into a FIFO nobody reads keeps the channel's turn: its output's open waits for a reader.
        holder = {}
        holding = threading.Thread(target=lambda: holder.update(answer=service.request(
            'POST', '/api/channels/fifo/play', {'dir': 'news', 'playtime': 1})), daemon=True)
        holding.start()
        drained = threading.Event()
        try:
            wait_until(lambda: service.metric('streamer_api_control_calls') == 1, 'the play to take its turn')
            began = time.monotonic()
            code, body = service.request('POST', '/api/channels/fifo/skip', {'ms': 2000})
            waited = time.monotonic() - began
            self.assertEqual(code, 503, body)
            self.assertIn('busy', body['error'])
            self.assertGreaterEqual(waited, TURN_S - 0.5)
            self.assertLess(waited, TURN_S + 2.0 * ARGS.time_factor)
            self.assertTrue(holding.is_alive(), 'the play was still waiting for its output')
        finally:
            # A reader for the FIFO lets the play go on.
            reader = threading.Thread(target=lambda: drain(fifo, drained), daemon=True)
            reader.start()
            holding.join(timeout=WAIT_S)
        self.assertEqual(holder['answer'][0], 200, holder)
        # The control: once the turn is free, the same call goes through at once.
        self.assertEqual(service.request('POST', '/api/channels/fifo/skip', {'ms': 2000})[0], 200)
        service.operate('fifo', 'stop')
        drained.set()
        reader.join(timeout=WAIT_S)


def drain(path, done):
    """Reads a FIFO and drops what comes until done is set and the writer has closed it."""
    with open(path, 'rb') as fifo:
        while fifo.read(65536) or not done.is_set():
            pass


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--time-factor', type=float, default=1.0)
    ARGS, ARGV = serveharness.unittest_arguments(parser)
    serveharness.run_unittest(ARGV, keep=ARGS.keep)
