"""What a receiver on loopback gets, kept as a capture file that tshark dissects: each datagram
with the instant it came and the address and port it came from, so that a test can tell the
senders apart, count what the stream's own counters say (MPEG-2 continuity, RTP sequence) by a
tool nobody here wrote, and find the gaps in time."""

import os
import re
import socket
import struct
import subprocess
import threading
import time

LINKTYPE_IPV4 = 228


def pcap_record(payload, source, port, stamp):
    """One datagram as a pcap record of a raw IPv4 frame: from `source` (address, port) to
    127.0.0.1:port."""
    source_address, source_port = source
    ip_total = 20 + 8 + len(payload)
    ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, ip_total, 0, 0, 64, 17, 0, socket.inet_aton(source_address),
                     socket.inet_aton('127.0.0.1'))
    udp = struct.pack('!HHHH', source_port, port, 8 + len(payload), 0)
    frame = ip + udp + payload
    seconds = int(stamp)
    return struct.pack('<IIII', seconds, int((stamp - seconds) * 1e6), len(frame), len(frame)) + frame


# The one source of a capture made as a receiver hears it: a multiplexer listens on its port and
# takes whoever sends there as one stream, while tshark follows a stream's counters per source.
AS_ONE_SOURCE = ('127.0.0.1', 40000)


def write_pcap(path, datagrams, port, source=None):
    """datagrams: (instant, (address, port), payload) as a Receiver keeps them; with `source`,
    all of them from that address and port."""
    with open(path, 'wb') as out:
        out.write(struct.pack('<IHHiIII', 0xa1b2c3d4, 2, 4, 0, 0, 65535, LINKTYPE_IPV4))
        for stamp, sender, payload in datagrams:
            out.write(pcap_record(payload, source or sender, port, stamp))


class Receiver(threading.Thread):
    """Receives the datagrams of one loopback port until stopped, keeping each with its arrival
    time (seconds since the epoch) and where it came from."""

    def __init__(self, port=0):
        super().__init__(daemon=True)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        self.socket.bind(('127.0.0.1', port))
        self.socket.settimeout(0.1)
        self.port = self.socket.getsockname()[1]
        self.lock = threading.Lock()
        self.datagrams = []
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            try:
                payload, source = self.socket.recvfrom(65536)
            except socket.timeout:
                continue
            with self.lock:
                self.datagrams.append((time.time(), source, payload))

    def stop(self):
        self.stopping.set()
        self.join()
        self.socket.close()

    def taken(self, since=0.0):
        """The datagrams that came at or after `since`."""
        with self.lock:
            return [d for d in self.datagrams if d[0] >= since]

    def count(self):
        with self.lock:
            return len(self.datagrams)


def tshark(*args):
    return subprocess.run(['tshark', *args], capture_output=True, text=True, check=True, timeout=120).stdout


def decode_as(port, rtp):
    return ['-d', f'udp.port=={port},{"rtp" if rtp else "mp2t"}']


def continuity_drops(pcap, port, rtp):
    """The frames in which tshark marks a continuity-counter drop (mp2t.cc.drop), each as the
    list of the PIDs the frame carries: a datagram holds several packets."""
    out = tshark('-r', pcap, *decode_as(port, rtp), '-Y', 'mp2t.cc.drop', '-T', 'fields', '-e', 'frame.number',
                 '-e', 'mp2t.pid')
    frames = []
    for line in out.splitlines():
        number, pids = (line.split('\t') + [''])[:2]
        frames.append((int(number), sorted({int(pid, 0) for pid in pids.split(',') if pid})))
    return frames


def rtp_streams(pcap, port):
    """tshark's RTP stream analysis: one dict per stream with `ssrc`, `packets`, `lost` and
    `problems` (tshark's mark for a sequence or timing problem)."""
    streams = []
    for line in tshark('-r', pcap, *decode_as(port, True), '-q', '-z', 'rtp,streams').splitlines():
        match = re.search(r'(0x[0-9a-fA-F]{8})\s+\S.*?\s(\d+)\s+(-?\d+) \(', line)
        if match:
            streams.append({'ssrc': int(match.group(1), 16), 'packets': int(match.group(2)), 'lost': int(match.group(3)),
                            'problems': line.rstrip().endswith('X')})
    return streams


def rtp_sequence(pcap, port):
    """(instant, source port, sequence, timestamp, SSRC) of every RTP datagram, as tshark reads them."""
    rows = []
    out = tshark('-r', pcap, *decode_as(port, True), '-Y', 'rtp', '-T', 'fields', '-e', 'frame.time_epoch',
                 '-e', 'udp.srcport', '-e', 'rtp.seq', '-e', 'rtp.timestamp', '-e', 'rtp.ssrc')
    for line in out.splitlines():
        stamp, source, seq, timestamp, ssrc = line.split('\t')
        rows.append((float(stamp), int(source), int(seq), int(timestamp), int(ssrc, 16)))
    return rows


def sequence_breaks(rows):
    """The places where an RTP sequence number is not the one after the last (mod 2^16)."""
    return [(a, b) for a, b in zip(rows, rows[1:]) if (a[2] + 1) & 0xFFFF != b[2]]


def keep_pcap(folder, name, datagrams, port, source=AS_ONE_SOURCE):
    """A capture in the folder; by default as the receiver hears it, from one source."""
    path = os.path.join(folder, name)
    write_pcap(path, datagrams, port, source)
    return path
