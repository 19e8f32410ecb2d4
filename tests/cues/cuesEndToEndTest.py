#!/usr/bin/python3
"""The programme's cues end to end: a transport stream with SCTE-35 sections, made by GStreamer's
mpegtsmux (examples/serve/cueProgramme.py) or by the tests' own encoder (cues_test_stream), is
read back by tshark's SCTE-35 dissector first, so that the test knows from a tool nobody here
wrote which cues it carries and at which PTS; then it is sent in real time, paced by its PCRs,
over UDP, RTP, multicast (in a network namespace of the test's own) or SRT (through
srt-live-transmit) to cues_probe, a cue source on the system clock, and what the probe did is
checked: its breaks in order, each at the instant the PCR puts its splice time.

Usage: cuesEndToEndTest.py CASE --probe CUES_PROBE --stream CUES_TEST_STREAM --work FOLDER
"""
import argparse
import json
import os
import queue
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

from serveharness import check, die_with_parent, note, run_test, scratch_folder, skip

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'examples', 'serve'))

PACKET = 188
PACKETS_PER_DATAGRAM = 7
PCR_MODULUS = (1 << 33) * 300
PTS_MODULUS = 1 << 33
# How far a break's splice time on the probe's clock may lie from where the PCRs put it, and how
# late its call may come after it: generous, for a loaded machine; a wrong mapping is off by far more.
SPLICE_TOLERANCE_S = 0.25
CALL_LATENESS_S = 1.0
WAIT_S = 60.0
SRT_LATENCY_MS = 80


# ---- the stream as packets, datagrams and a capture

def pcr_of(packet):
    """The 27 MHz PCR of a packet, or None."""
    if packet[3] & 0x20 == 0 or packet[4] < 7 or packet[5] & 0x10 == 0:
        return None
    base = (packet[6] << 25) | (packet[7] << 17) | (packet[8] << 9) | (packet[9] << 1) | (packet[10] >> 7)
    return base * 300 + (((packet[10] & 1) << 8) | packet[11])


def datagrams_of(data):
    """The stream cut into datagrams of up to seven packets, a new one at each PCR, each with the
    programme time (27 MHz, counted on from the first PCR) at which it leaves."""
    out, current, now, first, last = [], [], None, None, None
    for n in range(0, len(data) - len(data) % PACKET, PACKET):
        packet = data[n:n + PACKET]
        pcr = pcr_of(packet)
        if pcr is not None:
            if current:
                out.append([now, b''.join(current)])
                current = []
            if first is None:
                first = last = now = pcr
            else:
                now += (pcr - last) % PCR_MODULUS
                last = pcr
        current.append(packet)
        if len(current) == PACKETS_PER_DATAGRAM:
            out.append([now, b''.join(current)])
            current = []
    if current:
        out.append([now, b''.join(current)])
    for datagram in out:  # the packets before the first PCR leave with it
        datagram[0] = (datagram[0] if datagram[0] is not None else first) - first
    return first, out


def write_pcap(path, datagrams, port):
    with open(path, 'wb') as pcap:
        pcap.write(struct.pack('<IHHiIII', 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))  # raw IP
        for n, (at, payload) in enumerate(datagrams):
            udp = struct.pack('!HHHH', 40000, port, 8 + len(payload), 0) + payload
            ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + len(udp), n & 0xFFFF, 0, 64, 17, 0,
                             socket.inet_aton('127.0.0.1'), socket.inet_aton('127.0.0.1'))
            seconds = at / 27e6
            pcap.write(struct.pack('<IIII', int(seconds), int((seconds % 1) * 1e6), len(ip) + len(udp),
                                   len(ip) + len(udp)) + ip + udp)


def tshark_sections(pcap, port):
    """Every splice_info_section as tshark's dissector reads it, in order: its fields by name
    (the show values), the command's and the descriptors' included, with the capture's frame."""
    pdml = subprocess.run(['tshark', '-r', pcap, '-d', f'udp.port=={port},mp2t', '-Y', 'scte35', '-T', 'pdml'],
                          capture_output=True, check=True, timeout=WAIT_S).stdout
    sections = []
    for packet in ElementTree.fromstring(pdml).iter('packet'):
        frame = None
        for proto in packet.iter('proto'):
            name = proto.get('name')
            if name == 'frame':
                frame = int(proto.find("field[@name='frame.number']").get('show'))
            if name == 'scte35':
                sections.append({'frame': frame})
            if name.startswith('scte35') and sections:
                for field in proto.iter('field'):
                    key = field.get('name')
                    if key:
                        sections[-1].setdefault(key, []).append(field.get('show'))
    return sections


def number(section, key, index=0):
    values = section.get(key)
    return int(values[index], 0) if values and len(values) > index else None


# ---- the sender and the probe

class Sender(threading.Thread):
    """Sends the datagrams to the address in real time, as their PCRs say; wrap turns each into
    what goes on the wire (RTP). `t0` is the wall time at which programme time 0 leaves."""

    def __init__(self, datagrams, address, wrap=None, family=socket.AF_INET, multicast_if=None):
        super().__init__(daemon=True)
        self.datagrams, self.address, self.wrap = datagrams, address, wrap or (lambda n, d: d)
        self.socket = socket.socket(family, socket.SOCK_DGRAM)
        if multicast_if:
            self.socket.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(multicast_if))
            self.socket.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        self.t0 = None
        self.stop = threading.Event()

    def run(self):
        start = time.monotonic() + 0.5
        self.t0 = time.time() + (start - time.monotonic())
        for n, (at, payload) in enumerate(self.datagrams):
            if self.stop.wait(max(0.0, start + at / 27e6 - time.monotonic())):
                break
            self.socket.sendto(self.wrap(n, payload), self.address)
        self.socket.close()


class Probe:
    """cues_probe on a URL, its JSON lines gathered as they come."""

    def __init__(self, probe, url, folder, extra=()):
        self.lines = queue.Queue()
        self.seen = []
        self.stderr = open(os.path.join(folder, 'probe.stderr'), 'w')
        self.process = subprocess.Popen([probe, url, *extra], stdout=subprocess.PIPE, stderr=self.stderr, text=True,
                                        preexec_fn=die_with_parent)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.port = self.wait(lambda e: e['event'] in ('ready', 'error'), 'the probe to start')['port']

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def _take(self, timeout):
        try:
            event = self.lines.get(timeout=timeout)
        except queue.Empty:
            return False
        if event is None:
            raise AssertionError(f'cues_probe ended early: {self.seen[-5:]}')
        if event['event'] == 'error':
            raise AssertionError(f"cues_probe: {event['message']}")
        self.seen.append(event)
        return True

    def wait(self, condition, what, timeout=WAIT_S):
        for event in self.seen:
            if condition(event):
                return event
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._take(0.1) and condition(self.seen[-1]):
                return self.seen[-1]
        raise AssertionError(f'timed out waiting for {what}; the probe said: {self.seen[-8:]}')

    def finish(self):
        """Stops the probe; its status."""
        self.process.send_signal(signal.SIGTERM)
        status = self.wait(lambda e: e['event'] == 'status', 'the probe status')
        self.process.wait(timeout=WAIT_S)
        check(self.process.returncode == 0, f'cues_probe exited with {self.process.returncode}')
        self.stderr.close()
        with open(self.stderr.name) as errors:
            text = errors.read()
        check('Sanitizer' not in text and 'runtime error:' not in text, f'cues_probe reported: {text[-2000:]}')
        return status

    def actions(self):
        return [e for e in self.seen if e['event'] in ('out', 'return')]

    def log(self, level=None):
        return [e['line'] for e in self.seen if e['event'] == 'log' and (level is None or e['level'] == level)]

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


# ---- one run: a stream, what tshark reads in it, what the probe did with it

class Run:
    def __init__(self, args, name):
        self.args = args
        self.folder = scratch_folder(args.work, name)
        self.probe = None

    def own_stream(self, scenario_value, as_meant=True):
        """A stream written by cues_test_stream from the scenario; with as_meant, every section
        tshark reads in it is checked against the scenario."""
        scenario_path = os.path.join(self.folder, 'scenario.json')
        with open(scenario_path, 'w') as out:
            json.dump(scenario_value, out)
        ts = os.path.join(self.folder, 'stream.ts')
        subprocess.run([self.args.stream, scenario_path, ts], check=True, timeout=WAIT_S)
        sections = self.load(ts)
        if as_meant:
            check_as_meant(self, scenario_value, sections)
        return sections

    def gstreamer_stream(self, cues, seconds):
        try:
            import cueProgramme  # pylint: disable=import-outside-toplevel
        except (ImportError, ValueError) as error:
            skip(f'GStreamer through python3-gi is missing: {error}')
        ts = os.path.join(self.folder, 'programme.ts')
        check(cueProgramme.make_programme([cueProgramme.Cue(*c) for c in cues], seconds, out=ts),
              'mpegtsmux did not make the programme')
        return self.load(ts)

    def load(self, ts):
        with open(ts, 'rb') as stream:
            data = stream.read()
        check(len(data) > 0 and len(data) % PACKET == 0, f'{ts} is not a transport stream')
        self.pcr0, self.datagrams = datagrams_of(data)
        pcap = os.path.join(self.folder, 'stream.pcap')
        write_pcap(pcap, self.datagrams, 5000)
        self.sections = tshark_sections(pcap, 5000)
        check(self.sections, 'tshark finds no SCTE-35 section in the stream')
        return self.sections

    def start_probe(self, url, extra=()):
        self.probe = Probe(self.args.probe, url, self.folder, extra)
        return self.probe

    def send(self, address, **more):
        sender = Sender(self.datagrams, address, **more)
        sender.start()
        self.sender = sender
        return sender

    def instant_of_pts(self, pts):
        """Where the PCRs put a PTS, as wall time of the sender's clock."""
        ticks = (pts * 300 - self.pcr0) % PCR_MODULUS
        if ticks > PCR_MODULUS // 2:
            ticks -= PCR_MODULUS
        return self.sender.t0 + ticks / 27e6

    def instant_of_frame(self, frame):
        """When the capture's frame (1 based) left."""
        return self.sender.t0 + self.datagrams[frame - 1][0] / 27e6

    def wait_sent(self):
        self.sender.join(timeout=WAIT_S * 4)
        check(not self.sender.is_alive(), 'the sender did not finish')

    def close(self):
        if self.probe:
            self.probe.kill()


def check_action(action, kind, event_id, at, why=None):
    """An action of the probe: its kind, event, its splice time where the stream puts it, called
    at it (not before, not much after), and why a break ended."""
    what = f'{kind} of event {event_id} at {at:.3f}'
    check(action['event'] == kind and action['event_id'] == event_id, f'expected {what}, got {action}')
    check(abs(action['splice'] - at) <= SPLICE_TOLERANCE_S,
          f"{what}: the probe put the splice {action['splice'] - at:+.3f} s from where the PCRs put it")
    check(action['called'] >= action['splice'] - 0.005, f'{what}: called {action["splice"] - action["called"]:.3f} s early')
    check(action['called'] - action['splice'] <= CALL_LATENESS_S,
          f"{what}: called {action['called'] - action['splice']:.3f} s late")
    if why:
        check(action.get('why') == why, f"{what}: ended by {action.get('why')}, expected {why}")


def check_actions(run, expected):
    """expected: (kind, event_id, instant, why) in order; waits for them all, and for no more."""
    probe = run.probe
    probe.wait(lambda e: len(probe.actions()) >= len(expected), f'{len(expected)} actions',
               timeout=WAIT_S * 2)
    run.wait_sent()
    actions = probe.actions()
    check(len(actions) == len(expected), f'expected {len(expected)} actions, the probe did {actions}')
    for action, (kind, event_id, at, why) in zip(actions, expected):
        check_action(action, kind, event_id, at, why)
    note(f"splice times within {max(abs(a['splice'] - e[2]) for a, e in zip(actions, expected)) * 1000:.1f} ms "
         f"of the PCRs', calls at most {max(a['called'] - a['splice'] for a in actions) * 1000:.1f} ms late")


# ---- the cases

def scenario(duration_ms, cues, **more):
    return {'duration_ms': duration_ms, 'pcr_interval_ms': 40, 'psi_interval_ms': 100, 'cues': cues, **more}


def splice_insert(event_id, at_ms=None, **fields):
    section = {'command': 'splice_insert', 'event_id': event_id, **fields}
    if at_ms is not None:
        section['at_ms'] = at_ms
    else:
        section['immediate'] = True
    return section


def cue(send_ms, section, repeat=1, every_ms=500):
    return {'at_ms': send_ms, 'repeat': repeat, 'every_ms': every_ms, 'section': section}


def meant_sections(scenario_value):
    """The sections of a scenario in the order cues_test_stream writes them."""
    interval = scenario_value.get('pcr_interval_ms', 40)
    gaps = scenario_value.get('gaps', [])
    order = []
    for index, c in enumerate(scenario_value['cues']):
        for n in range(c.get('repeat', 1)):
            at = c['at_ms'] + n * c.get('every_ms', 500)
            tick = at // interval * interval
            if at < scenario_value['duration_ms'] and not any(g['from_ms'] <= tick < g['to_ms'] for g in gaps):
                order.append((at // interval, index, n, c['section']))
    return [section for *_, section in sorted(order, key=lambda o: o[:3])]


def check_as_meant(run, scenario_value, sections):
    """Every section tshark reads is the one the scenario meant, field by field."""
    meant = meant_sections(scenario_value)
    check(len(sections) == len(meant), f'tshark reads {len(sections)} sections, the scenario has {len(meant)}')
    for n, (read, want) in enumerate(zip(sections, meant)):
        adjustment = want.get('pts_adjustment', 0)
        pts = None if 'at_ms' not in want else (pts_at(run, want['at_ms']) - adjustment) % PTS_MODULUS
        fields = [('scte35.pts_adjustment', adjustment)]
        if want['command'] == 'splice_insert':
            fields += [('scte35.splice_command_type', 0x05), ('scte35_si.event_id', want['event_id']),
                       ('scte35_si.cancelled', int(want.get('cancel', False)))]
            if not want.get('cancel'):
                fields += [('scte35_si.out_of_net', int(want.get('out', True))),
                           ('scte35_si.splice_immediate', int(want.get('immediate', False))),
                           ('scte35_si.splice_time.pts', pts)]
                if 'duration_ms' in want:
                    fields += [('scte35_si.break.duration', want['duration_ms'] * 90),
                               ('scte35_si.break.auto_return', int(want.get('auto_return', True)))]
        else:
            segments = want.get('segmentations', [])
            fields += [('scte35.splice_command_type', 0x06), ('scte35_time.splice.pts', pts)]
            fields += [(('scte35.splice_descriptor.event_id', i), g['event_id']) for i, g in enumerate(segments)]
            fields += [(('scte35.splice_descriptor.cancel_indicator', i), int(g.get('cancel', False)))
                       for i, g in enumerate(segments)]
            kept = [g for g in segments if not g.get('cancel')]
            fields += [(('scte35.splice_descriptor.segmentation_type_id', i), g['type']) for i, g in enumerate(kept)]
            timed = [g for g in kept if 'duration_ms' in g]
            fields += [(('scte35.splice_descriptor.segmentation_duration', i), g['duration_ms'] * 90)
                       for i, g in enumerate(timed)]
        for key, value in fields:
            name, index = key if isinstance(key, tuple) else (key, 0)
            check(number(read, name, index) == value,
                  f"section {n + 1} (frame {read['frame']}): tshark reads {name} as {number(read, name, index)}, "
                  f'the scenario meant {value}')


def pts_at(run, ms):
    """The PTS at ms of the programme (the own encoder's streams start at PTS pcr_start / 300)."""
    return (run.pcr0 // 300 + ms * 90) % PTS_MODULUS


def case_gstreamer(args):
    """Sections of mpegtsmux: out of the network with a break duration (GStreamer 1.22 sends no
    auto-return), its return before the duration, a cancel of a pending break, splice_null."""
    run = Run(args, 'gstreamer')
    try:
        sections = run.gstreamer_stream([(0.5, 'out', 100, 3.0, 6.0), (4.0, 'in', 100, 6.0),
                                          (5.0, 'out', 101, 9.0, 2.0), (6.0, 'cancel', 101)], seconds=12)
        inserts = [s for s in sections if number(s, 'scte35.splice_command_type') == 0x05]
        nulls = [s for s in sections if number(s, 'scte35.splice_command_type') == 0x00]
        check(len(inserts) == 4 and nulls, f'tshark reads {len(inserts)} splice_insert and {len(nulls)} null sections')
        out, back, _, cancel = inserts
        check(number(out, 'scte35_si.event_id') == 100 and number(out, 'scte35_si.out_of_net') == 1
              and number(out, 'scte35_si.break.duration') == 6 * 90000, f'tshark reads the out as {out}')
        check(number(back, 'scte35_si.out_of_net') == 0, f'tshark reads the return as {back}')
        check(number(cancel, 'scte35_si.cancelled') == 1 and number(cancel, 'scte35_si.event_id') == 101,
              f'tshark reads the cancel as {cancel}')
        port = free_udp_port()
        probe = run.start_probe(f'udp://127.0.0.1:{port}')
        run.send(('127.0.0.1', port))
        out_at = run.instant_of_pts(number(out, 'scte35_si.splice_time.pts'))
        back_at = run.instant_of_pts(number(back, 'scte35_si.splice_time.pts'))
        check_actions(run, [('out', 100, out_at, None), ('return', 100, back_at, 'return')])
        status = probe.finish()
        check(status['counters']['splice_insert'] == 4, f"splice_insert counted {status['counters']}")
        check(status['counters']['splice_null'] >= 10, f"splice_null counted {status['counters']}")
        check(status['malformed'] == 0 and status['continuity_errors'] == 0, f'the stream had faults: {status}')
        check(any('the pending break from' in line and 'cancelled' in line for line in probe.log('INFO')),
              'the cancel is not in the log')
    finally:
        run.close()


def insert_scenario():
    return scenario(20000, [
        cue(500, splice_insert(1, 3000, duration_ms=3000), repeat=4),               # repeats act once
        cue(4000, splice_insert(2, 8000, auto_return=False)),                       # until its return
        cue(8500, splice_insert(2, 10000, out=False), repeat=2),
        cue(12000, splice_insert(3, duration_ms=1500)),                             # immediate
        cue(13000, splice_insert(4, 16000, duration_ms=2000)),                      # cancelled
        cue(14000, splice_insert(4, cancel=True)),
        cue(15000, splice_insert(5, 17000, duration_ms=1000, pts_adjustment=(1 << 33) - 4500)),
    ])


def check_insert_sections(run, sections):
    inserts = [s for s in sections if number(s, 'scte35.splice_command_type') == 0x05]
    check(len(inserts) == 11, f'tshark reads {len(inserts)} splice_insert sections, expected 11')
    first = inserts[0]
    check(number(first, 'scte35_si.event_id') == 1 and number(first, 'scte35_si.splice_time.pts') == pts_at(run, 3000)
          and number(first, 'scte35_si.break.duration') == 3000 * 90 and number(first, 'scte35_si.break.auto_return') == 1,
          f'tshark reads the first out as {first}')
    immediate = inserts[7]
    check(number(immediate, 'scte35_si.splice_immediate') == 1, f'tshark reads the immediate out as {immediate}')
    adjusted = inserts[10]
    check(number(adjusted, 'scte35.pts_adjustment') == (1 << 33) - 4500, f'tshark reads the adjustment as {adjusted}')
    return inserts


def expected_inserts(run, inserts, delay=0.0):
    """What insert_scenario's stream makes the probe do; `delay`: what the path adds to every packet."""
    t = lambda ms: run.instant_of_pts(pts_at(run, ms)) + delay  # noqa: E731
    immediate_at = run.instant_of_frame(inserts[7]['frame']) + delay
    return [('out', 1, t(3000), None), ('return', 1, t(6000), 'duration'),
            ('out', 2, t(8000), None), ('return', 2, t(10000), 'return'),
            ('out', 3, immediate_at, None), ('return', 3, immediate_at + 1.5, 'duration'),
            ('out', 5, t(17000), None), ('return', 5, t(18000), 'duration')]


def case_insert(args):
    """splice_insert of the tests' own encoder: repeats, a return cue, immediate, cancel, pts_adjustment."""
    run = Run(args, 'insert')
    try:
        inserts = check_insert_sections(run, run.own_stream(insert_scenario()))
        port = free_udp_port()
        probe = run.start_probe(f'udp://127.0.0.1:{port}')
        run.send(('127.0.0.1', port))
        check_actions(run, expected_inserts(run, inserts))
        status = probe.finish()
        check(status['counters']['splice_insert'] == 11, f"counted {status['counters']}")
        check(sum(1 for line in probe.log('INFO') if 'a repeat' in line) == 4, f'repeats in the log: {probe.log("INFO")}')
    finally:
        run.close()


def case_timesignal(args):
    """time_signal with segmentation descriptors: a break with a placement opportunity inside it,
    an advertisement start and end, a type that is no break, a segmentation cancel."""
    run = Run(args, 'timesignal')
    try:
        seg = lambda event_id, kind, **more: {'event_id': event_id, 'type': kind, **more}  # noqa: E731
        def signal_at(ms, *segments):
            section = {'command': 'time_signal', 'segmentations': list(segments)}
            if ms is not None:
                section['at_ms'] = ms
            return section
        sections = run.own_stream(scenario(16000, [
            cue(500, signal_at(3000, seg(10, 0x22, duration_ms=5000), seg(11, 0x34, duration_ms=2000)), repeat=2),
            cue(4000, signal_at(6000, seg(11, 0x35), seg(12, 0x10))),
            cue(9000, signal_at(11000, seg(20, 0x30))),
            cue(9500, signal_at(13000, seg(20, 0x31))),
            cue(10000, signal_at(14500, seg(30, 0x36, duration_ms=1000))),
            cue(11500, signal_at(None, seg(30, 0x36, cancel=True))),
        ]))
        signals = [s for s in sections if number(s, 'scte35.splice_command_type') == 0x06]
        check(len(signals) == 7, f'tshark reads {len(signals)} time_signal sections, expected 7')
        first = signals[0]
        check(number(first, 'scte35_time.splice.pts') == pts_at(run, 3000)
              and number(first, 'scte35.splice_descriptor.segmentation_type_id', 0) == 0x22
              and number(first, 'scte35.splice_descriptor.segmentation_duration', 0) == 5000 * 90
              and number(first, 'scte35.splice_descriptor.event_id', 1) == 11
              and number(first, 'scte35.splice_descriptor.segmentation_type_id', 1) == 0x34,
              f'tshark reads the first time_signal as {first}')
        check(number(signals[-1], 'scte35.splice_descriptor.cancel_indicator') == 1, f'tshark reads {signals[-1]}')
        port = free_udp_port()
        probe = run.start_probe(f'udp://127.0.0.1:{port}')
        run.send(('127.0.0.1', port))
        t = lambda ms: run.instant_of_pts(pts_at(run, ms))  # noqa: E731
        check_actions(run, [('out', 10, t(3000), None), ('return', 10, t(8000), 'duration'),
                            ('out', 20, t(11000), None), ('return', 20, t(13000), 'return')])
        status = probe.finish()
        check(status['counters']['time_signal'] == 7 and status['ignored_segmentations'] == 1, f'counted {status}')
    finally:
        run.close()


def case_malformed(args):
    """Malformed sections among good ones: counted apart, logged, never acted on; the good cue acts."""
    run = Run(args, 'malformed')
    try:
        bad = [splice_insert(60 + n, 5000, duration_ms=1000, corrupt=kind)
               for n, kind in enumerate(['crc', 'section_length', 'command_length', 'unknown_command', 'truncate'])]
        run.own_stream(scenario(9000, [cue(500 + 200 * n, section) for n, section in enumerate(bad)]
                                + [cue(2000, splice_insert(7, 5000, duration_ms=1000))]), as_meant=False)
        port = free_udp_port()
        probe = run.start_probe(f'udp://127.0.0.1:{port}')
        run.send(('127.0.0.1', port))
        t = lambda ms: run.instant_of_pts(pts_at(run, ms))  # noqa: E731
        check_actions(run, [('out', 7, t(5000), None), ('return', 7, t(6000), 'duration')])
        status = probe.finish()
        check(status['malformed'] == 5, f"malformed counted {status['malformed']}, expected 5")
        check(status['counters']['splice_insert'] == 1, f"counted {status['counters']}")
        check(len([line for line in probe.log('WARNING') if 'malformed' in line]) == 1,
              f"the malformed lines are not limited: {probe.log('WARNING')}")
    finally:
        run.close()


def case_silence(args):
    """A cue stream that stops for 7 s and comes back: told once at WARNING, then again when back;
    the cue after the gap acts where its PCR puts it."""
    run = Run(args, 'silence')
    try:
        run.own_stream(scenario(16000, [cue(10000, splice_insert(8, 12000, duration_ms=1000))],
                                gaps=[{'from_ms': 2000, 'to_ms': 9000}]))
        port = free_udp_port()
        probe = run.start_probe(f'udp://127.0.0.1:{port}')
        run.send(('127.0.0.1', port))
        probe.wait(lambda e: e['event'] == 'log' and 'is up' in e['line'], 'the stream up')
        lost = probe.wait(lambda e: e['event'] == 'log' and 'lost' in e['line'], 'the loss', timeout=WAIT_S)
        check(lost['level'] == 'WARNING', f'the loss is told at {lost}')
        back = probe.wait(lambda e: e['event'] == 'log' and 'is back' in e['line'], 'the return', timeout=WAIT_S)
        check(back['level'] == 'WARNING', f'the return is told at {back}')
        t = lambda ms: run.instant_of_pts(pts_at(run, ms))  # noqa: E731
        check_actions(run, [('out', 8, t(12000), None), ('return', 8, t(13000), 'duration')])
        status = probe.finish()
        check(status['state'] == 'up', f'the state at the end is {status["state"]}')
        check(len([line for line in probe.log() if 'lost' in line]) == 1, 'the loss is told more than once')
    finally:
        run.close()


def rtp_wrap(n, payload):
    """RTP with two CSRCs and a header extension of one word, as some gateways send it."""
    header = struct.pack('!BBHII', 0x92, 33, n & 0xFFFF, n * 3003, 0x1234ABCD)
    return header + struct.pack('!II', 7, 8) + struct.pack('!HHI', 0xBEDE, 1, 0) + payload


def case_rtp(args):
    run = Run(args, 'rtp')
    try:
        inserts = check_insert_sections(run, run.own_stream(insert_scenario()))
        port = free_udp_port()
        probe = run.start_probe(f'rtp://127.0.0.1:{port}')
        run.send(('127.0.0.1', port), wrap=rtp_wrap)
        check_actions(run, expected_inserts(run, inserts))
        status = probe.finish()
        check(status['sync_losses'] == 0, f'the RTP header reached the demultiplexer: {status}')
    finally:
        run.close()


def case_multicast(args):
    """Two probes join one group on one port (two channels following one programme)."""
    if os.environ.get('STREAMER_IN_NETNS') != '1':
        unshare = ['unshare', '--net'] if os.geteuid() == 0 else ['unshare', '-rn']
        if subprocess.run(unshare + ['true'], capture_output=True, check=False).returncode != 0:
            skip(f"cannot make a network namespace ({' '.join(unshare)})")
        env = dict(os.environ, STREAMER_IN_NETNS='1')
        sys.exit(subprocess.run(unshare + [sys.executable] + sys.argv, env=env, check=False).returncode)
    subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
    subprocess.run(['ip', 'link', 'set', 'lo', 'multicast', 'on'], check=True)
    subprocess.run(['ip', 'route', 'add', '224.0.0.0/4', 'dev', 'lo'], check=True)
    run = Run(args, 'multicast')
    second = None
    try:
        run.own_stream(scenario(8000, [cue(500, splice_insert(9, 3000, duration_ms=2000))]))
        probe = run.start_probe('udp://239.1.2.3:6000?iface=lo')
        second = Probe(args.probe, 'udp://@239.1.2.3:6000?iface=127.0.0.1', run.folder)
        run.send(('239.1.2.3', 6000), multicast_if='127.0.0.1')
        t = lambda ms: run.instant_of_pts(pts_at(run, ms))  # noqa: E731
        expected = [('out', 9, t(3000), None), ('return', 9, t(5000), 'duration')]
        check_actions(run, expected)
        second.wait(lambda e: len(second.actions()) >= 2, 'the second probe')
        for action, (kind, event_id, at, why) in zip(second.actions(), expected):
            check_action(action, kind, event_id, at, why)
        probe.finish()
        second.finish()
    finally:
        run.close()
        if second:
            second.kill()


def srt_relay(folder, source, target):
    """srt-live-transmit from source to target, killed with the test."""
    log = open(os.path.join(folder, 'srt-live-transmit.log'), 'w')
    return subprocess.Popen(['srt-live-transmit', '-q', source, target], stdout=log, stderr=subprocess.STDOUT,
                            preexec_fn=die_with_parent)


def case_srt(args, listener):
    if not shutil.which('srt-live-transmit'):
        skip('srt-live-transmit is missing (Debian srt-tools)')
    run = Run(args, 'srtlistener' if listener else 'srtcaller')
    relay = None
    try:
        inserts = check_insert_sections(run, run.own_stream(insert_scenario()))
        udp_port = free_udp_port()
        srt_port = free_udp_port()
        if listener:
            probe = run.start_probe(f'srt://:{srt_port}?latency={SRT_LATENCY_MS}')
            relay = srt_relay(run.folder, f'udp://127.0.0.1:{udp_port}', f'srt://127.0.0.1:{srt_port}?latency={SRT_LATENCY_MS}')
            probe.wait(lambda e: e['event'] == 'log' and 'connected to' in e['line'], 'the relay to call')
        else:
            # The probe calls before anyone listens: told once, then it gets through.
            probe = run.start_probe(f'srt://127.0.0.1:{srt_port}?latency={SRT_LATENCY_MS}')
            probe.wait(lambda e: e['event'] == 'log' and 'cannot call' in e['line'], 'a failed call')
            relay = srt_relay(run.folder, f'udp://127.0.0.1:{udp_port}', f'srt://:{srt_port}?mode=listener&latency={SRT_LATENCY_MS}')
            probe.wait(lambda e: e['event'] == 'log' and e['line'].startswith('connected to'), 'the call to get through')
            check(len([line for line in probe.log() if 'cannot call' in line]) == 1, 'the failed calls are told more than once')
        # srt-live-transmit binds its UDP input after it has connected.
        time.sleep(0.5)
        run.send(('127.0.0.1', udp_port))
        # SRT delivers each packet its latency later; the PCRs move with them.
        check_actions(run, expected_inserts(run, inserts, delay=SRT_LATENCY_MS / 1000))
        probe.finish()
    finally:
        run.close()
        if relay:
            relay.kill()
            relay.wait()


def case_pmtchange(args):
    """A PMT that moves the SCTE-35 stream to another PID: the cues of the new PID act."""
    run = Run(args, 'pmtchange')
    try:
        run.own_stream(scenario(12000, [cue(500, splice_insert(1, 2000, duration_ms=1000)),
                                        cue(6000, splice_insert(2, 8000, duration_ms=1000))],
                                pmt_changes=[{'at_ms': 4000, 'scte_pid': 600}]))
        port = free_udp_port()
        probe = run.start_probe(f'udp://127.0.0.1:{port}')
        run.send(('127.0.0.1', port))
        t = lambda ms: run.instant_of_pts(pts_at(run, ms))  # noqa: E731
        check_actions(run, [('out', 1, t(2000), None), ('return', 1, t(3000), 'duration'),
                            ('out', 2, t(8000), None), ('return', 2, t(9000), 'duration')])
        status = probe.finish()
        check(status['program']['scte35_pid'] == 600, f"the probe follows PID {status['program']}")
        check(sum(1 for line in probe.log('INFO') if 'SCTE-35 on PID' in line) == 2, 'the PMT change is not logged')
    finally:
        run.close()


CASES = {
    'gstreamer': case_gstreamer,
    'insert': case_insert,
    'timesignal': case_timesignal,
    'malformed': case_malformed,
    'silence': case_silence,
    'rtp': case_rtp,
    'multicast': case_multicast,
    'srtlistener': lambda args: case_srt(args, True),
    'srtcaller': lambda args: case_srt(args, False),
    'pmtchange': case_pmtchange,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('case', choices=sorted(CASES))
    parser.add_argument('--probe', required=True)
    parser.add_argument('--stream', required=True)
    parser.add_argument('--work', required=True)
    args = parser.parse_args()
    if not shutil.which('tshark'):
        skip('tshark is missing')
    run_test(lambda: CASES[args.case](args))


if __name__ == '__main__':
    main()
