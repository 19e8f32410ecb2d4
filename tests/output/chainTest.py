#!/usr/bin/python3
"""What `streamer play` sends over SRT, RIST and two RTP paths, as software nobody here wrote
receives it: ffmpeg, GStreamer's srtsrc and srt-live-transmit for SRT, ristreceiver for RIST.
Every received stream is checked packet by packet (every data packet once, in order: each
packet of a made production names its module and its place) and by tshark's continuity
analysis. A relay of the test's own (UDP on loopback) drops, delays and cuts datagrams between
the sender and a receiver. The test runs in a network namespace of its own, so that its ports
are its own; where none can be made it is skipped (exit code 77).

Usage: chainTest.py STREAMER SCRATCH CASE
"""

import heapq
import os
import random
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

import onair
import serveharness
from serveharness import SKIPPED, check, note, wait_until

PACKET = 188
MODULE_PACKETS = onair.MPEG_PACKETS_PER_MODULE
WAIT_S = 60.0           # the bound of any wait; a module leaves every 2 s
PASSPHRASE = 'correct-horse-battery-staple'
OTHER_PASSPHRASE = 'a-different-passphrase'


# ---- the namespace

def enter_namespace():
    """Runs the test again inside a network namespace of its own, with loopback up."""
    if os.environ.get('STREAMER_IN_NETNS') == '1':
        subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
        return
    args = ['--net'] if os.geteuid() == 0 else ['-rn']
    if subprocess.run(['unshare', *args, 'true'], capture_output=True, check=False).returncode != 0:
        print(f"SKIPPED: cannot make a network namespace (unshare {' '.join(args)})", flush=True)
        sys.exit(SKIPPED)
    os.execvpe('unshare', ['unshare', *args, sys.executable, *sys.argv], {**os.environ, 'STREAMER_IN_NETNS': '1'})


# ---- processes

class Processes:
    """The test's children: each one dies with the test, and is ended and reaped at its end."""

    def __init__(self, folder):
        self.folder = folder
        self.children = []

    def start(self, name, args, stdin=None):
        out = open(os.path.join(self.folder, f'{name}.out'), 'wb')
        err = open(os.path.join(self.folder, f'{name}.err'), 'wb')
        child = subprocess.Popen(args, stdin=stdin, stdout=out, stderr=err, preexec_fn=serveharness.die_with_parent)
        child.name, child.out_path, child.err_path = name, out.name, err.name
        out.close()
        err.close()
        self.children.append(child)
        return child

    @staticmethod
    def log(child):
        with open(child.err_path, 'rb') as err:
            return err.read().decode(errors='replace')

    @staticmethod
    def output(child):
        with open(child.out_path, 'rb') as out:
            return out.read()

    @staticmethod
    def stop(child, sig=signal.SIGINT):
        if child.poll() is None:
            child.send_signal(sig)
        try:
            child.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()

    def close(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
            child.wait()


def bound_udp_ports():
    ports = set()
    for table in ('/proc/net/udp', '/proc/net/udp6'):
        with open(table, encoding='ascii') as lines:
            for line in list(lines)[1:]:
                ports.add(int(line.split()[1].rsplit(':', 1)[1], 16))
    return ports


def wait_bound(port, what):
    wait_until(lambda: port in bound_udp_ports(), f'{what} to bind UDP port {port}', timeout=WAIT_S)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


# ---- the relay and the receivers of the test's own

class Relay:
    """UDP between a sender and a receiver: the sender sends to the relay's port, the relay to
    the receiver's, and the receiver's answers go back the same way. It drops a share of the
    datagrams both ways (seeded, so a run repeats), delays each by the same time, and cuts the
    path (drops everything) while cut is set. With lossy_until it drops only until that many
    datagrams have come from the sender (a protocol that learns of a loss from the packets after
    it cannot recover the last ones of a stream), and with drop_each every drop_each-th of the
    sender's meanwhile as well, so that some loss is certain however the timing draws."""

    def __init__(self, target_port, drop=0.0, delay=0.0, seed=20227, lossy_until=None, drop_each=None):
        self.target = ('127.0.0.1', target_port)
        self.drop, self.delay, self.random = drop, delay, random.Random(seed)
        self.lossy_until, self.drop_each, self.from_sender = lossy_until, drop_each, 0
        self.cut = False
        self.front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.front.bind(('127.0.0.1', 0))
        self.back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.back.bind(('127.0.0.1', 0))
        self.port = self.front.getsockname()[1]
        self.sender = None
        self.forwarded = self.dropped = 0
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        due = []  # (time, order, socket, data, address)
        order = 0
        while self.running:
            timeout = max(0.0, due[0][0] - time.monotonic()) if due else 0.05
            ready, _, _ = select.select([self.front, self.back], [], [], min(timeout, 0.05))
            for sock in ready:
                data, address = sock.recvfrom(65536)
                if sock is self.front:
                    self.sender = address
                    self.from_sender += 1
                    way = (self.back, self.target)
                elif self.sender is not None:
                    way = (self.front, self.sender)
                else:
                    continue
                lossy = self.lossy_until is None or self.from_sender <= self.lossy_until
                certain = (sock is self.front and self.drop_each is not None
                           and self.from_sender % self.drop_each == 0)
                if self.cut or ((self.random.random() < self.drop or certain) and lossy):
                    self.dropped += 1
                    continue
                order += 1
                heapq.heappush(due, (time.monotonic() + self.delay, order, way[0], data, way[1]))
            while due and due[0][0] <= time.monotonic():
                _, _, sock, data, address = heapq.heappop(due)
                sock.sendto(data, address)
                self.forwarded += 1

    def close(self):
        self.running = False
        self.thread.join()
        self.front.close()
        self.back.close()


class DatagramSink:
    """Keeps every datagram that comes to a loopback port, with its time."""

    def __init__(self, port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        self.sock.bind(('127.0.0.1', port))
        self.sock.settimeout(0.05)
        self.port = self.sock.getsockname()[1]
        self.datagrams = []
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                self.datagrams.append((time.monotonic(), self.sock.recv(65536)))
            except socket.timeout:
                continue

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()
        return [data for _, data in self.datagrams]


def rtp_fields(datagram):
    """(sequence number, timestamp, SSRC, payload type, payload) of an RTP datagram."""
    first, kind, sequence, stamp, ssrc = struct.unpack('!BBHII', datagram[:12])
    check(first == 0x80, f'not an RTP version 2 header without extras: {datagram[:12].hex()}')
    return sequence, stamp, ssrc, kind & 0x7F, datagram[12:]


# ---- what was received

def data_keys(stream):
    """(module, packet) of each data packet, in the order received."""
    return [(module, packet) for _, module, packet, _ in onair.data_packets(stream)]


def check_every_packet(stream, what, modules, from_start=True):
    """Every data packet once and in order: from module 0 (or from wherever the receiver came in)
    to the last of `modules` modules; and tshark finds no gap in any PID's continuity counters."""
    keys = data_keys(stream)
    check(keys, f'{what}: no data packet came')
    if from_start:
        check(keys[0] == (0, 0), f'{what}: the first data packet is {keys[0]}, not module 0 packet 0')
    for before, after in zip(keys, keys[1:]):
        following = (before[0], before[1] + 1) if before[1] + 1 < MODULE_PACKETS else (before[0] + 1, 0)
        check(after == following, f'{what}: data packet {after} follows {before}: one lost or sent twice')
    check(keys[-1] == (modules - 1, MODULE_PACKETS - 1), f'{what}: the last data packet is {keys[-1]}, '
                                                         f'not packet {MODULE_PACKETS - 1} of module {modules - 1}')
    check_continuity(stream, what)
    return len(keys)


def check_continuity(stream, what):
    path = os.path.join(SCRATCH, f'continuity.{abs(hash(what))}.ts')
    with open(path, 'wb') as out:
        out.write(stream)
    drops = subprocess.run(['tshark', '-r', path, '-Y', 'mp2t.cc.drop'], capture_output=True, text=True, check=False)
    expert = subprocess.run(['tshark', '-r', path, '-q', '-z', 'expert'], capture_output=True, text=True, check=False)
    packets = subprocess.run(['tshark', '-r', path, '-T', 'fields', '-e', 'mp2t.pid'], capture_output=True, text=True,
                             check=False)
    check(packets.stdout.count('\n') == len(stream) // PACKET,
          f'{what}: tshark reads {packets.stdout.count(chr(10))} packets of {len(stream) // PACKET}')
    check(drops.stdout.strip() == '' and 'missing TS frames' not in expert.stdout,
          f'{what}: tshark finds continuity errors: {drops.stdout[:300]} {expert.stdout[:300]}')


def check_fails(check_call, what):
    try:
        check_call()
    except serveharness.Failure:
        return
    raise serveharness.Failure(f'control: {what} passed the check')


def summary(play):
    """The play's last line: what it sent, lost and measured."""
    lines = [line for line in Processes.log(play).splitlines() if ' of stream time' in line]
    check(lines, f'the play wrote no summary:\n{Processes.log(play)}')
    return lines[-1]


def datagrams_sent(line):
    found = re.search(r', (\d+) datagrams, ', line)
    check(found, f'no datagram count in: {line}')
    return int(found.group(1))


def number_after(text, label):
    found = re.search(re.escape(label) + r' (\d+)', text)
    check(found, f'no "{label} N" in: {text}')
    return int(found.group(1))


# ---- the cases

class Chain:
    def __init__(self, streamer, folder):
        self.streamer = streamer
        self.folder = folder
        self.processes = Processes(folder)
        self.production = serveharness.make_production(streamer, os.path.join(folder, 'production'), 1, 'mpeg',
                                                       segments=0, modules_per_segment=40)
        self.key = os.path.join(folder, 'srt.key')
        with open(self.key, 'w', encoding='ascii') as key:
            key.write(PASSPHRASE + '\n')

    def play(self, name, outputs, modules, *more, stdin=None):
        args = [self.streamer, 'play', '--dir', self.production, '--playtime', '1', '--header-xml',
                os.path.join(self.production, '1.header.xml'), '--max-modules', str(modules), '--breaks', '0',
                '--log-level', '1', *more]
        for output in outputs:
            args += ['--out', output]
        return self.processes.start(name, args, stdin=stdin)

    def finished(self, play):
        check(play.wait(timeout=WAIT_S + 30) == 0, f'{play.name} failed:\n{Processes.log(play)}')
        line = summary(play)
        note(line)
        return line

    def srt_caller_to_ffmpeg(self):
        """A caller with a passphrase to ffmpeg listening with the same one: every packet from the start."""
        port = free_udp_port()
        receiver = self.processes.start('ffmpeg', [
            'ffmpeg', '-hide_banner', '-loglevel', 'error', '-y', '-f', 'data', '-i',
            f'srt://127.0.0.1:{port}?mode=listener&passphrase={PASSPHRASE}&pbkeylen=32',
            '-map', '0', '-c', 'copy', '-f', 'data', os.path.join(self.folder, 'ffmpeg.ts')])
        wait_bound(port, 'ffmpeg')
        play = self.play('play', [f'srt://127.0.0.1:{port}?latency=200&passphrase_file={self.key}&pbkeylen=32'], 3)
        line = self.finished(play)
        check(receiver.wait(timeout=WAIT_S) is not None, 'ffmpeg did not end with the connection')
        with open(os.path.join(self.folder, 'ffmpeg.ts'), 'rb') as received:
            stream = received.read()
        check_every_packet(stream, 'ffmpeg', 3)
        # Control: the same stream without one data packet fails the same check.
        data_offsets = [n for n in range(0, len(stream), PACKET) if ((stream[n + 1] & 0x1F) << 8 | stream[n + 2]) == onair.MADE_PID]
        check_fails(lambda: check_every_packet(stream[:data_offsets[5]] + stream[data_offsets[5] + PACKET:], 'control', 3),
                    'a stream without one data packet')
        check(number_after(line, 'send errors') == 0 and 'connections 1 ' in line, f'the sender counted: {line}')
        check(PASSPHRASE not in Processes.log(play), 'the passphrase is in the log of the play')
        probe = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'program=program_id,pmt_pid', '-of', 'csv',
                                os.path.join(self.folder, 'ffmpeg.ts')], capture_output=True, text=True, check=False)
        check('program,1,256' in probe.stdout, f'ffprobe finds no program 1 on PMT PID 256: {probe.stdout}')

    def srt_listener_callers(self):
        """A listener: two callers at once, one leaves, another comes; each gets every packet from
        its connection on, the first one every packet, and the listener listens on throughout."""
        port = free_udp_port()
        play = self.play('play', [f'srt://127.0.0.1:{port}?mode=listener'], 4, '--start-paused', stdin=subprocess.PIPE)
        wait_bound(port, 'the listener')
        connected = lambda n: (lambda: f'({n} connected)' in Processes.log(play))
        first = self.processes.start('slt', ['srt-live-transmit', '-q', f'srt://127.0.0.1:{port}', 'file://con'])
        second = self.processes.start('gst', ['gst-launch-1.0', '-q', 'srtsrc', f'uri=srt://127.0.0.1:{port}', '!',
                                              'filesink', f"location={os.path.join(self.folder, 'gst.ts')}",
                                              'buffer-mode=unbuffered'])
        wait_until(connected(2), 'two callers on the listener', timeout=WAIT_S)
        play.stdin.write(b'resume\n')
        play.stdin.flush()
        wait_until(lambda: len(data_keys(Processes.output(first)[:len(Processes.output(first)) // PACKET * PACKET])) >= 6,
                   'the first module at srt-live-transmit', timeout=WAIT_S)
        Processes.stop(second)
        wait_until(lambda: 'left (1 connected)' in Processes.log(play), 'the listener to see GStreamer leave')
        third = self.processes.start('ffmpeg', ['ffmpeg', '-hide_banner', '-loglevel', 'error', '-y', '-f', 'data', '-i',
                                                f'srt://127.0.0.1:{port}', '-map', '0', '-c', 'copy', '-f', 'data',
                                                os.path.join(self.folder, 'ffmpeg.ts')])
        wait_until(connected(2), 'a new caller after one left', timeout=WAIT_S)
        play.stdin.close()
        line = self.finished(play)
        third.wait(timeout=WAIT_S)
        Processes.stop(first)
        # The first callers came while the play was paused at its start, when the first packet had left.
        there = Processes.output(first)
        check_every_packet(there, 'srt-live-transmit, there throughout', 4, from_start=False)
        check(data_keys(there)[0][0] == 0, 'srt-live-transmit missed the first module')
        with open(os.path.join(self.folder, 'ffmpeg.ts'), 'rb') as received:
            late = received.read()
        count = check_every_packet(late, 'ffmpeg, come later', 4, from_start=False)
        check(count < 16, f'ffmpeg came later but got all {count} data packets')
        with open(os.path.join(self.folder, 'gst.ts'), 'rb') as received:
            early = received.read()
        early = early[:len(early) // PACKET * PACKET]
        keys = data_keys(early)
        check(keys and keys[0] == data_keys(there)[0], f'GStreamer did not start where srt-live-transmit did: {keys[:3]}')
        check_continuity(early, 'GStreamer, gone early')
        check('connections 3 ' in line and number_after(line, 'send errors') == 0, f'the sender counted: {line}')

    def srt_passphrase_refused(self):
        """A wrong passphrase, and none against a listener that wants one, are refused: the
        receiver gets nothing, the sender counts the refusals and the datagrams not sent."""
        ports = [free_udp_port() for _ in range(2)]
        receivers = [self.processes.start(f'slt{n}', ['srt-live-transmit', '-q',
                                                      f'srt://:{port}?passphrase={OTHER_PASSPHRASE}',
                                                      'file://con'])
                     for n, port in enumerate(ports)]
        for port in ports:
            wait_bound(port, 'srt-live-transmit')
        plays = [self.play('wrong', [f'srt://127.0.0.1:{ports[0]}?passphrase_file={self.key}'], 2),
                 self.play('none', [f'srt://127.0.0.1:{ports[1]}'], 2)]
        for play in plays:
            line = self.finished(play)
            check(number_after(line, 'refused by the far end') >= 1, f'{play.name}: no refusal counted: {line}')
            check(number_after(line, 'not connected') >= 1, f'{play.name}: no datagram counted as not sent: {line}')
            check('the far end refused the connection' in Processes.log(play), f'{play.name}: the refusal is not told')
        for receiver in receivers:
            Processes.stop(receiver)
            check(Processes.output(receiver) == b'', f'{receiver.name} got data from a refused caller')

    def srt_caller_reconnects(self):
        """The far end goes and comes back: the caller connects again by itself, and the new
        receiver gets every packet from its connection on to the end."""
        port = free_udp_port()
        first = self.processes.start('slt1', ['srt-live-transmit', '-q', f'srt://:{port}', 'file://con'])
        wait_bound(port, 'srt-live-transmit')
        play = self.play('play', [f'srt://127.0.0.1:{port}'], 7)
        wait_until(lambda: len(Processes.output(first)) >= 40 * PACKET, 'data at the first receiver')
        Processes.stop(first)
        wait_until(lambda: 'lost the far end' in Processes.log(play), 'the caller to see the far end go')
        second = self.processes.start('slt2', ['srt-live-transmit', '-q', f'srt://:{port}', 'file://con'])
        wait_until(lambda: Processes.log(play).count(': connected') == 2, 'the caller to connect again')
        line = self.finished(play)
        Processes.stop(second)
        keys = data_keys(Processes.output(first))
        check(keys and keys[0] == (0, 0), f'the first receiver did not get the start: {keys[:3]}')
        check_every_packet(Processes.output(second), 'the receiver that came back', 7, from_start=False)
        check('connections 2 ' in line, f'the sender counted: {line}')

    def srt_loss(self):
        """One datagram in ten lost each way and every one delayed by 20 ms: SRT still delivers
        every packet within its latency."""
        port = free_udp_port()
        receiver = self.processes.start('slt', ['srt-live-transmit', '-q', f'srt://:{port}?latency=600', 'file://con'])
        wait_bound(port, 'srt-live-transmit')
        relay = Relay(port, drop=0.1, delay=0.02)
        try:
            play = self.play('play', [f'srt://127.0.0.1:{relay.port}?latency=600'], 3)
            line = self.finished(play)
        finally:
            relay.close()
        Processes.stop(receiver)
        note(f'relay: {relay.forwarded} forwarded, {relay.dropped} dropped')
        check(relay.dropped > 5, f'the relay dropped only {relay.dropped}')
        check_every_packet(Processes.output(receiver), 'srt-live-transmit behind a lossy relay', 3)
        check(number_after(line, 'retransmitted') > 0, f'nothing retransmitted: {line}')

    def rist(self, profile, drop):
        port = free_udp_port() & ~1  # even: the simple profile's RTCP goes to the port after it
        sink = DatagramSink()
        receiver = self.processes.start('ristreceiver', ['ristreceiver', '-p', '0' if profile == 'simple' else '1', '-b',
                                                         '1000', '-S', '0', '-i', f'rist://@127.0.0.1:{port}', '-o',
                                                         f'udp://127.0.0.1:{sink.port}'])
        wait_bound(port, 'ristreceiver')
        # Its last datagrams pass: a lost one there shows in no later sequence number to recover by.
        relay = Relay(port, drop=drop, delay=0.01, lossy_until=40, drop_each=10) if drop else None
        try:
            target = f'rist://127.0.0.1:{relay.port if relay else port}?profile={profile}&buffer=1000'
            line = self.finished(self.play('play', [target], 3))
            # ristreceiver hands each datagram on once its buffer's time has passed; in the simple
            # profile it keeps a flow's very first one to itself (librist's ristsender meets the same).
            expected = datagrams_sent(line) - (1 if profile == 'simple' else 0)
            wait_until(lambda: len(sink.datagrams) >= expected, f'{expected} datagrams from ristreceiver')
        finally:
            if relay:
                relay.close()
        Processes.stop(receiver)
        stream = b''.join(sink.close())
        what = f'ristreceiver ({profile} profile{", lossy relay" if drop else ""})'
        check_every_packet(stream, what, 3, from_start=profile != 'simple')
        check(data_keys(stream)[0] == (0, 0) or profile == 'simple', f'{what}: the start is missing')
        check(number_after(line, 'send errors') == 0 and 'rist rtt' in line, f'the sender counted: {line}')
        if drop:
            check(number_after(line, 'retransmitted') > 0, f'nothing retransmitted: {line}')

    def two_paths(self):
        """One RTP stream on two paths, the second cut for four seconds by the relay: the first
        path lost nothing, both carry the same packets, and their merge by sequence number holds
        every data packet."""
        good, cut = DatagramSink(), DatagramSink()
        relay = Relay(cut.port)
        play = self.play('play', [f'rtp://127.0.0.1:{good.port}', f'rtp://127.0.0.1:{relay.port}'], 5)
        wait_until(lambda: len(good.datagrams) > 30, 'datagrams on the first path')
        relay.cut = True
        wait_until(lambda: relay.dropped > 40, 'the cut to last a while')
        relay.cut = False
        line = self.finished(play)
        relay.close()
        paths = [[rtp_fields(d) for d in sink.close()] for sink in (good, cut)]
        bySequence = [{fields[0]: fields for fields in path} for path in paths]
        first = [fields[0] for fields in paths[0]]
        check(all((b - a) % 65536 == 1 for a, b in zip(first, first[1:])), 'the first path has a gap in its sequence numbers')
        check(len(paths[1]) < len(paths[0]) - 40, f'the cut path got {len(paths[1])} of {len(paths[0])} datagrams')
        for sequence, fields in bySequence[1].items():
            check(bySequence[0].get(sequence) == fields, f'datagram {sequence} differs between the paths')
        check(len({fields[2] for path in paths for fields in path}) == 1, 'the paths carry more than one SSRC')
        merged = {**bySequence[1], **bySequence[0]}
        start = paths[0][0][0]
        ordered = [merged[(start + n) % 65536][4] for n in range(len(merged))]
        check_every_packet(b''.join(ordered), 'the two paths merged', 5)
        check_fails(lambda: check_every_packet(b''.join(fields[4] for fields in paths[1]), 'control', 5), 'the cut path alone')
        check(f'path 1 rtp://127.0.0.1:{good.port}: {len(paths[0])} datagrams, send errors 0' in line,
              f'the first path is not counted whole: {line}')

    def two_paths_one_unroutable(self):
        """The second path has no route: each of its datagrams is counted on it alone, and the
        first path carries the whole stream."""
        good = DatagramSink()
        play = self.play('play', [f'rtp://127.0.0.1:{good.port}', 'rtp://10.255.0.1:5004'], 2)
        line = self.finished(play)
        stream = b''.join(rtp_fields(d)[4] for d in good.close())
        check_every_packet(stream, 'the path with a route', 2)
        sent = number_after(line, f'path 1 rtp://127.0.0.1:{good.port}:')
        check(re.search(rf'path 2 rtp://10\.255\.0\.1:5004: 0 datagrams, send errors {sent} \(Network is unreachable {sent}\)',
                        line), f'the unroutable path is not counted on its own: {line}')


CASES = {
    'srt_caller': Chain.srt_caller_to_ffmpeg,
    'srt_listener': Chain.srt_listener_callers,
    'srt_passphrase': Chain.srt_passphrase_refused,
    'srt_reconnect': Chain.srt_caller_reconnects,
    'srt_loss': Chain.srt_loss,
    # The main profile has one port, which the relay carries; the simple profile's RTCP goes to the next one.
    'rist_main_loss': lambda chain: chain.rist('main', 0.05),
    'rist_simple': lambda chain: chain.rist('simple', 0.0),
    'two_paths': Chain.two_paths,
    'two_paths_unroutable': Chain.two_paths_one_unroutable,
}

SCRATCH = None


def main():
    global SCRATCH
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        raise SystemExit(f"usage: chainTest.py STREAMER SCRATCH CASE (CASE: {', '.join(CASES)})")
    enter_namespace()
    streamer, case = sys.argv[1], sys.argv[3]
    SCRATCH = serveharness.scratch_folder(sys.argv[2], f'chain-{case}')
    chain = Chain(streamer, SCRATCH)
    try:
        CASES[case](chain)
    finally:
        chain.processes.close()


if __name__ == '__main__':
    serveharness.run_test(main)
