"""Several machines, one stream: three `serve` nodes on loopback share six MPEG-2 channels (three
sending RTP, three UDP, each to a receiver of its own) through one PostgreSQL server that the test
starts. Each node binds its own source address (127.0.0.2, .3, .4), so every datagram tells which
node sent it, and each stint of a node on a channel has a source port of its own. The faults come
one after the other, each a row of the table below with its own control of what the receiver must
see: kill -9 of an owner at a random moment, inside a module, during a pause and during a live
pause; SIGSTOP for twice the lease; the owner's database connection cut (a TCP relay between the
node and the server that stops forwarding); the server stopped for half and for twice the lease; a
planned move; a rolling restart of all three nodes.

What is checked is what a receiver gets, read by tools nobody here wrote (tshark's mp2t.cc.drop
over the capture rewritten to one source, as a multiplexer hears it, and tshark's RTP analysis),
and by reading the data PID: every data module in order, none skipped, at most one twice per kill;
no two nodes ever sending one channel at the same time; no continuity error where the old owner
stopped at a module boundary, at most one per PID where it was killed; the takeover times; and
the as-run record, row by row, with each row's node and epoch, equal to what the receiver got.

Usage: clusterFaultTest.py STREAMER SCRATCH TIME_FACTOR --postgres-helper PATH [--rows NAME,...]
"""

import argparse
import os
import random
import select
import shutil
import signal
import socket
import subprocess
import threading
import time

from capture import Receiver, continuity_drops, keep_pcap, rtp_sequence, rtp_streams, sequence_breaks
from onair import MADE_PID, PACKET, modules_on_air, utc_seconds
from serveharness import (WAIT_S, EventStream, Failure, Serve, check, free_port, make_production, note, run_test,
                          scratch_folder, skip, wait_until)

LEASE_MS = 2500
LEASE_S = LEASE_MS / 1000
SLOT_S = 2.0
BURST_PACKETS = 20  # 10 bursts of 2 packets, 100 ms apart: a module is on its way for a second
PLAYTIME = 31
RTP_HEADER = 12
NODES = {'a': '127.0.0.2', 'b': '127.0.0.3', 'c': '127.0.0.4'}
NODE_OF_ADDRESS = {address: node for node, address in NODES.items()}
# Six channels, each node first in the order of two of them; odd ones RTP, even ones UDP.
CHANNELS = {f'ch{n}': {'rtp': n % 2 == 1, 'nodes': [list(NODES)[(n - 1 + k) % 3] for k in range(3)]}
            for n in range(1, 7)}
PIDS = 3  # data, PAT, PMT: at most one continuity error each where an owner died inside a module
# A node cut off the database sends on until its fence shuts (its last renewal plus the lease, less
# the margin) while its rows no longer reach the record: the module whose row was on its way at the
# cut and the one sent after it go on air again from the next owner, which goes on from the record.
CUT_UNRECORDED = 2


# ---- the parts of the site: a database server, a relay per node, the receivers

class Postgres:
    """The scratch server of the helper program, which stops and starts it on command."""

    def __init__(self, helper):
        self.process = subprocess.Popen([helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)  # pylint: disable=consider-using-with
        line = self.process.stdout.readline().strip()
        if not line.startswith('postgresql://'):
            self.close()
            skip(line or 'no PostgreSQL server')
        self.url = line
        self.port = int(line.split('@127.0.0.1:')[1].split('/')[0])

    def command(self, word, answer):
        self.process.stdin.write(word + '\n')
        self.process.stdin.flush()
        line = self.process.stdout.readline().strip()
        check(line == answer, f'the database server did not {word}: {line}')

    def stop(self):
        self.command('stop', 'stopped')

    def start(self):
        self.command('start', 'started')

    def psql(self, sql):
        out = subprocess.run(['psql', '-At', '-F', '\t', '-c', sql, self.url], capture_output=True, text=True,
                             timeout=WAIT_S, check=False)
        check(out.returncode == 0, f'psql: {out.stderr.strip()}')
        return [line.split('\t') for line in out.stdout.splitlines() if line]

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(timeout=4 * WAIT_S)


class Relay(threading.Thread):
    """A TCP relay on loopback between one node and the database server. cut() stops it
    forwarding anything, as a cable pulled out would: the connections stay open at both ends and
    no end hears that the other is gone; heal() drops those connections and forwards again."""

    def __init__(self, upstream_port):
        super().__init__(daemon=True)
        self.upstream_port = upstream_port
        self.listener = socket.create_server(('127.0.0.1', 0))
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.pairs = []
        self.cut_now = False
        self.stopping = False

    def run(self):
        while not self.stopping:
            ready, _, _ = select.select([self.listener] + self.sockets(), [], [], 0.05)
            for sock in ready:
                if sock is self.listener:
                    self.accept()
                else:
                    self.forward(sock)

    def sockets(self):
        with self.lock:
            return [] if self.cut_now else [s for pair in self.pairs for s in pair]

    def accept(self):
        client, _ = self.listener.accept()
        with self.lock:
            if self.cut_now:
                self.pairs.append((client, None))  # held, never answered, as behind a cut
                return
        try:
            server = socket.create_connection(('127.0.0.1', self.upstream_port), timeout=2)
        except OSError:
            client.close()
            return
        with self.lock:
            self.pairs.append((client, server))

    def forward(self, sock):
        with self.lock:
            pair = next((p for p in self.pairs if sock in p), None)
        if pair is None or None in pair:
            return
        other = pair[1] if sock is pair[0] else pair[0]
        try:
            data = sock.recv(65536)
            if data:
                other.sendall(data)
                return
        except OSError:
            pass
        self.drop(pair)

    def drop(self, pair):
        with self.lock:
            if pair in self.pairs:
                self.pairs.remove(pair)
        for sock in pair:
            if sock is not None:
                sock.close()

    def cut(self):
        with self.lock:
            self.cut_now = True

    def heal(self):
        with self.lock:
            pairs, self.pairs, self.cut_now = self.pairs, [], False
        for pair in pairs:
            for sock in pair:
                if sock is not None:
                    sock.close()

    def stop(self):
        self.stopping = True
        self.join()
        self.heal()
        self.listener.close()


class Node(Serve):
    """One node: a service whose channels send from the node's own address, reaching the
    database through its relay, with the [cluster] table that names it."""

    def __init__(self, streamer, folder, name, channels, database, shared):
        super().__init__(streamer, folder, channels, database=database, service={'content_root': shared})
        self.name = name

    def write_config(self):
        super().write_config()
        with open(self.config, 'a', encoding='utf-8') as config:
            config.write(f'\n[cluster]\nnode = "{self.name}"\nlease_ms = {LEASE_MS}\n'
                         f'advertise = "http://127.0.0.1:{self.port}"\n')


def stream_of(datagrams, rtp):
    return b''.join(payload[RTP_HEADER:] if rtp else payload for _, _, payload in datagrams)


def from_module_start(stream):
    """The stream from the first data packet that begins a module: a window cut into a stream
    begins in the middle of one."""
    for offset in range(0, len(stream) - PACKET + 1, PACKET):
        packet = stream[offset:offset + PACKET]
        if ((packet[1] & 0x1F) << 8 | packet[2]) == MADE_PID and b' packet 0' in packet[:64]:
            return stream[offset:]
    return b''


class Site:
    """The cluster under test and what it sent."""

    def __init__(self, streamer, folder, factor, helper, channels=None):
        self.channels = channels or CHANNELS
        self.factor = factor
        self.folder = folder
        self.postgres = Postgres(helper)
        self.receivers = {name: Receiver() for name in self.channels}
        for receiver in self.receivers.values():
            receiver.start()
        shared = os.path.join(folder, 'shared')
        self.content = make_production(streamer, os.path.join(shared, 'p'), PLAYTIME, module_size=BURST_PACKETS * 188)
        self.relays = {}
        self.nodes = {}
        for node, address in NODES.items():
            relay = Relay(self.postgres.port)
            relay.start()
            self.relays[node] = relay
            url = self.postgres.url.replace(f'127.0.0.1:{self.postgres.port}', f'127.0.0.1:{relay.port}')
            channels = []
            for name, spec in self.channels.items():
                scheme = 'rtp' if spec['rtp'] else 'udp'
                channels.append({'name': name, 'backend': 'mpeg', 'header_xml': os.path.join(self.content, f'{PLAYTIME}.header.xml'),
                                 'psi': True, 'nodes': spec['nodes'],
                                 'output': f'{scheme}://127.0.0.1:{self.receivers[name].port}?localaddr={address}'})
            self.nodes[node] = Node(streamer, os.path.join(folder, node), node, channels, url, shared)
        self.row_start = 0.0  # where the checks of the fault under way begin
        self.kills = {name: 0 for name in self.channels}  # owners killed inside or beside a module
        # Modules that may have gone on air without reaching the record, at stints that ended uncleanly.
        self.unrecorded = {name: 0 for name in self.channels}

    def close(self):
        for node in self.nodes.values():
            node.close()
        for relay in self.relays.values():
            relay.stop()
        for receiver in self.receivers.values():
            receiver.stop()
        self.postgres.close()

    def any_node(self, besides=()):
        """A running node other than those named, for a view of the cluster that is not the
        view of a node under a fault (which may be stale)."""
        return next(node for node in self.nodes.values() if node.name not in besides and node.alive() and node.healthy())

    def cluster(self, besides=()):
        return self.any_node(besides).get('/api/cluster').json()

    def owner(self, channel):
        """The node on air with the channel now, as the receiver hears it (a held channel still
        sends its PAT and PMT)."""
        return wait_until(lambda: self.sending_node(channel, time.time() - 0.3), f'{channel} on air', WAIT_S * self.factor)

    def recorded_owner(self, channel):
        return next((n['node'] for n in self.cluster()['nodes'] if channel in n['channels']), None)

    def owned_by(self, node):
        """The channels the node owns, as the other nodes read the record."""
        return next((n['channels'] for n in self.cluster((node,))['nodes'] if n['node'] == node), [])

    def wait_live(self, node):
        wait_until(lambda: any(n['node'] == node and n['live'] for n in self.cluster((node,))['nodes']),
                   f'node {node} live in the cluster', WAIT_S * self.factor)

    def senders(self, channel, since=0.0):
        return [sender for _, sender, _ in self.receivers[channel].taken(since)]

    def sending_node(self, channel, since):
        """The node of the newest datagram since `since`, or None."""
        taken = self.receivers[channel].taken(since)
        return NODE_OF_ADDRESS[taken[-1][1][0]] if taken else None

    def first_from_other(self, channel, node, since):
        """The instant of the first datagram since `since` from a node other than `node`."""
        return next((stamp for stamp, sender, _ in self.receivers[channel].taken(since)
                     if NODE_OF_ADDRESS[sender[0]] != node), None)

    def modules(self, channel, since=0.0):
        """The modules on air since `since`, from the first that begins after it."""
        rtp = self.channels[channel]['rtp']
        return modules_on_air(from_module_start(stream_of(self.receivers[channel].taken(since), rtp)), BURST_PACKETS)

    def whole_modules(self, channel, since=0.0):
        return [m for m in self.modules(channel, since) if m.whole]

    def wait_modules(self, channel, count, since, what):
        wait_until(lambda: len(self.whole_modules(channel, since)) >= count, f'{channel}: {what}', WAIT_S * self.factor)

    def last_module_partly_out(self, channel, since):
        modules = self.modules(channel, since)
        return modules and 0 < modules[-1].packets < BURST_PACKETS // 2

    def rows(self, channel):
        """The channel's as-run rows of data modules: (module, node, epoch, due_utc), by id."""
        return [(int(module), node, int(epoch), due) for module, node, epoch, due in self.postgres.psql(
            f"SELECT module, node, epoch, due_utc FROM asrun WHERE channel = '{channel}' AND kind = 'DATA' ORDER BY id")]

    def slot_after_record(self, channel, epoch, fallback):
        """The slot of the module after the last one on the record before the epoch: where the
        new owner's first module belongs on the play's grid."""
        before = [due for _, _, row_epoch, due in self.rows(channel) if row_epoch < epoch]
        return utc_seconds(before[-1]) + SLOT_S if before else fallback

    def first_module_from(self, channel, node, since):
        """The instant of the first datagram since `since` from the node that begins a module."""
        rtp = self.channels[channel]['rtp']
        for stamp, sender, payload in self.receivers[channel].taken(since):
            if NODE_OF_ADDRESS[sender[0]] == node and from_module_start(stream_of([(stamp, sender, payload)], rtp)):
                return stamp
        return None

    def play(self, node, channel):
        """A play asked of any node; a channel coming on air from its new owner answers 503 for a moment."""
        body = {'dir': 'p', 'playtime': PLAYTIME, 'start_paused': False}
        wait_until(lambda: node.post(f'/api/channels/{channel}/play', body).status_code == 200, f'{channel}: played',
                   WAIT_S * self.factor)

    def pcap(self, channel, name, datagrams):
        return keep_pcap(self.folder, f'{channel}.{name}.pcap', datagrams, self.receivers[channel].port)


# ---- what the nodes tell of an owner's change: events, metrics, answers

def labelled_metric(node, name, label, value):
    """The value of one series of a labelled metric on the node's /metrics, 0 when it has none yet."""
    series = f'{name}{{{label}="{value}"}} '
    return next((float(line[len(series):]) for line in node.metrics().splitlines() if line.startswith(series)), 0.0)


def check_metrics_page(node):
    """The node's /metrics as Prometheus reads it: promtool's lint finds nothing wrong."""
    if shutil.which('promtool') is None:
        return
    linted = subprocess.run(['promtool', 'check', 'metrics'], input=node.metrics(), capture_output=True, text=True,
                            timeout=WAIT_S, check=False)
    check(linted.returncode == 0, f'node {node.name}: promtool check metrics: {linted.stdout}{linted.stderr}')


class OwnerWatch:
    """From the start of a fault: the events of every running node, and each node's count of
    the channel's takeovers."""

    def __init__(self, site, channel):
        self.site = site
        self.channel = channel
        self.streams = {name: EventStream(node.url) for name, node in site.nodes.items() if node.alive()}
        self.takeovers = {name: labelled_metric(node, 'streamer_cluster_takeovers_total', 'channel', channel)
                          for name, node in site.nodes.items() if node.alive()}

    def close(self):
        for stream in self.streams.values():
            stream.close()

    def check_told(self, owner, epoch, taken_over, besides=()):
        """Every node that ran throughout told the new owner and epoch in an owner event and in
        the channel's status; the new owner counted a takeover where it took the channel from
        an owner that could not hand it over, and only then."""
        for name, stream in self.streams.items():
            if name in besides:
                continue
            node = self.site.nodes[name]
            wait_until(lambda s=stream: any(e['node'] == owner and e['epoch'] == epoch for e in s.of(self.channel, 'owner')),
                       f'{self.channel}: node {name} tells owner {owner}, epoch {epoch}', WAIT_S * self.site.factor)
            try:
                wait_until(lambda n=node: (n.status(self.channel)['owner'], n.status(self.channel)['epoch']) == (owner, epoch),
                           f'{self.channel}: node {name} has owner {owner}, epoch {epoch} in its status',
                           WAIT_S * self.site.factor)
            except Failure as failure:
                status = node.status(self.channel)
                raise Failure(f'{failure}: it has owner {status["owner"]}, epoch {status["epoch"]}') from failure
            check_metrics_page(node)
        counted = labelled_metric(self.site.nodes[owner], 'streamer_cluster_takeovers_total', 'channel', self.channel)
        check(counted == self.takeovers.get(owner, 0.0) + (1 if taken_over else 0),
              f'{self.channel}: node {owner} counts {counted} takeovers, {self.takeovers.get(owner, 0.0)} before')
        owned = self.site.owned_by(owner)
        wait_until(lambda: labelled_metric(self.site.nodes[owner], 'streamer_cluster_channels_owned', 'node', owner)
                   == len(self.site.owned_by(owner)), f'node {owner}: streamer_cluster_channels_owned of {len(owned)}',
                   WAIT_S * self.site.factor)


def check_answered_by_owner(site, channel):
    """A call the owner refuses is answered alike by every node: the owner's own answer."""
    body = {'dir': 'p', 'playtime': PLAYTIME, 'start_paused': False}
    answers = {name: node.request('POST', f'/api/channels/{channel}/play', body)
               for name, node in site.nodes.items() if node.alive()}
    owner = site.recorded_owner(channel)
    check(answers[owner][0] == 409, f'{channel}: a second play at its owner {owner}: {answers[owner]}')
    for name, answer in answers.items():
        check(answer == answers[owner], f'{channel}: node {name} answers {answer}, its owner {owner} {answers[owner]}')


# ---- the checks of one window of the stream

def check_window(site, channel, since, what, drops_per_pid, rtp_breaks, repeats):
    """Over the channel's datagrams since `since`, as one source: continuity drops (at most the
    allowed number for each PID), RTP sequence breaks and SSRC, and the data modules in order."""
    datagrams = site.receivers[channel].taken(since)
    rtp = CHANNELS[channel]['rtp']
    pcap = site.pcap(channel, what.replace(' ', '-'), datagrams)
    drops = continuity_drops(pcap, site.receivers[channel].port, rtp)
    per_pid = {}
    for _, pids in drops:
        for pid in pids:
            per_pid[pid] = per_pid.get(pid, 0) + 1
    check(all(count <= drops_per_pid for count in per_pid.values()),
          f'{channel} {what}: continuity drops by PID {per_pid} (at most {drops_per_pid} each), frames {drops[:6]}')
    if rtp:
        rows = rtp_sequence(pcap, site.receivers[channel].port)
        breaks = sequence_breaks(rows)
        check(len(breaks) <= rtp_breaks, f'{channel} {what}: the RTP sequence breaks {len(breaks)} times: {breaks[:3]}')
        check(len({row[4] for row in rows}) == 1, f'{channel} {what}: the RTP stream changed its SSRC')
        streams = rtp_streams(pcap, site.receivers[channel].port)
        check(len(streams) == 1, f'{channel} {what}: tshark sees RTP streams {streams}, not one')
    aired = [m.module for m in site.whole_modules(channel, since)]
    twice = check_in_order(aired, f'{channel} {what}: data modules on air')
    check(twice <= repeats, f'{channel} {what}: {twice} modules on air twice, at most {repeats}')
    return per_pid


def check_in_order(modules, what):
    """Data modules in air order: each the one after the one before, or, where an owner's last
    modules did not reach the record, back to the first of those; none skipped. The count of
    modules on air twice."""
    repeats = 0
    for before, after in zip(modules, modules[1:]):
        check(after <= before + 1, f'{what}: module {after} follows {before}: skipped')
        repeats += before + 1 - after
    return repeats


def check_no_gap(site, channel, since, until, what, longest):
    """No silence longer than `longest` seconds in the channel's datagrams between the instants."""
    stamps = [stamp for stamp, _, _ in site.receivers[channel].taken(since) if stamp <= until]
    check(stamps, f'{channel} {what}: nothing on air')
    gaps = [b - a for a, b in zip(stamps, stamps[1:])]
    check(max(gaps, default=0) <= longest, f'{channel} {what}: silent for {max(gaps):.2f} s (at most {longest:.2f})')


def check_one_sender_at_a_time(site, channel):
    """Each stint of a node on the channel has a source of its own (address and port): once the
    next stint has begun, the one before never sends again, so no two nodes send at once."""
    seen, current = set(), None
    for stamp, sender, _ in site.receivers[channel].taken():
        if sender == current:
            continue
        check(sender not in seen, f'{channel}: {sender} sends again at {stamp:.3f} after another node took over '
                                  f'(two nodes on air at once)')
        if current is not None:
            seen.add(current)
        current = sender


def check_record_matches_air(site, channel):
    """The as-run record, row by row, is what the receiver got: each whole data module with the
    node that sent it, each stint under one epoch, the epochs growing. A module on air may lack
    its row only where its node stopped uncleanly, once for each such stop."""
    rtp = CHANNELS[channel]['rtp']
    aired = []  # (module, node)
    runs = []
    for stamp, sender, payload in site.receivers[channel].taken():
        if not runs or runs[-1][0] != sender:
            runs.append((sender, []))
        runs[-1][1].append((stamp, sender, payload))
    for sender, datagrams in runs:
        for module in modules_on_air(stream_of(datagrams, rtp), BURST_PACKETS):
            if module.whole:
                aired.append((module.module, NODE_OF_ADDRESS[sender[0]]))
    rows = site.rows(channel)
    on_record = [(module, node) for module, node, _, _ in rows]
    missing = 0
    n_row = 0
    first_missing = None  # of the modules in a row that have no row
    for module, node in aired:
        if n_row < len(on_record) and on_record[n_row] == (module, node):
            n_row += 1
            first_missing = None
            continue
        # Sent, but its row refused by the fence or lost with its process: the next owner sends it
        # again, or (a held play put back where it was kept) goes on after it.
        missing += 1
        first_missing = module if first_missing is None else first_missing
        check(n_row < len(on_record) and first_missing <= on_record[n_row][0] <= module + 1,
              f'{channel}: module {module} from node {node} on air is not on the record (next row {on_record[n_row:n_row + 1]})')
    check(n_row == len(on_record) or n_row >= len(on_record) - 1,
          f'{channel}: rows {on_record[n_row:n_row + 3]} name modules the receiver did not get whole')
    check(missing <= site.unrecorded[channel], f'{channel}: {missing} modules on air have no row, more than the '
                                               f'{site.unrecorded[channel]} the stints that ended uncleanly may leave')
    epochs = [epoch for _, _, epoch, _ in rows]
    check(epochs == sorted(epochs), f'{channel}: the epochs of the rows go back: {epochs}')
    nodes_by_epoch = {}
    for _, node, epoch, _ in rows:
        nodes_by_epoch.setdefault(epoch, set()).add(node)
    check(all(len(nodes) == 1 for nodes in nodes_by_epoch.values()), f'{channel}: one epoch under two nodes: {nodes_by_epoch}')


# ---- the faults: each does one and checks its own control

def takeover_after(site, channel, owner, since, what):
    """Waits for another node on the channel; the instant of its first datagram."""
    return wait_until(lambda: site.first_from_other(channel, owner, since), f'{channel}: another node on air after {what}',
                      (LEASE_S + 3 * SLOT_S) * site.factor + WAIT_S)


def restart(site, node):
    site.nodes[node].start()
    site.wait_live(node)


def fault_kill(site, channel, moment):
    owner = site.owner(channel)
    node = site.nodes[owner]
    mark = time.time()
    site.wait_modules(channel, 1, mark, 'a module before the kill')
    if moment == 'inside':
        wait_until(lambda: site.last_module_partly_out(channel, mark), f'{channel}: a module partly out', WAIT_S * site.factor,
                   interval=0.005)
    elif moment == 'random':
        time.sleep(random.uniform(0, SLOT_S))  # the moment of the kill, chosen at random
    since = site.row_start
    owned = site.owned_by(owner)
    watch = OwnerWatch(site, channel)
    check(node.kill9() == -9, f'node {owner} did not die of SIGKILL')
    killed = time.time()
    for other in owned:
        site.kills[other] += 1
        site.unrecorded[other] += 1
    first = takeover_after(site, channel, owner, killed, 'the kill')
    new_owner = site.sending_node(channel, first)
    epoch = site.nodes[new_owner].status(channel)['epoch']
    first_module = wait_until(lambda: site.first_module_from(channel, new_owner, killed), f'{channel}: a module from {new_owner}',
                              WAIT_S * site.factor)
    slot = site.slot_after_record(channel, epoch, killed)
    note(f'{channel}: node {owner} killed ({moment}); node {new_owner} on air after {first - killed:.3f} s, its first '
         f'module after {first_module - killed:.3f} s, its slot {slot - killed:+.3f} s')
    check(first_module <= max(killed + 0.5, slot) + 0.15 * site.factor,
          f'{channel}: the first module of the new owner left {first_module - killed:.3f} s after the kill, its slot at '
          f'{slot - killed:+.3f} s')
    site.wait_modules(channel, 2, first, 'modules from the new owner')
    try:
        watch.check_told(new_owner, epoch, taken_over=True, besides=(owner,))
    finally:
        watch.close()
    restart(site, owner)
    check(channel not in site.owned_by(owner), f'{channel}: node {owner}, back, took the channel from a healthy owner')
    check_answered_by_owner(site, channel)
    check_window(site, channel, since, f'kill-{moment}', drops_per_pid=1, rtp_breaks=1, repeats=1)


def fault_kill_held(site, channel, operation):
    """A kill while the channel is paused or live-paused: the new owner holds it the same way,
    and the play goes on from there when the hold ends."""
    pause, resume, held = {'pause': ('pause', 'resume', lambda s: s['state'] == 'PAUSED'),
                           'live-pause': ('live-pause', 'live-resume', lambda s: s['live_paused'])}[operation]
    owner = site.owner(channel)
    any_node = site.any_node()
    any_node.post(f'/api/channels/{channel}/{pause}', {} if pause == 'pause' else {'hide': False}, expect=200)
    wait_until(lambda: held(site.any_node().status(channel)), f'{channel}: held', WAIT_S * site.factor)
    since = site.row_start
    owned = site.owned_by(owner)
    site.nodes[owner].kill9()
    for other in owned:
        site.kills[other] += 1
        site.unrecorded[other] += 1
    restart_needed = owner
    wait_until(lambda: site.owner(channel) not in (None, owner), f'{channel}: a new owner', (LEASE_S + SLOT_S) * site.factor + WAIT_S)
    new_owner = site.owner(channel)
    wait_until(lambda: held(site.nodes[new_owner].status(channel)), f'{channel}: held on node {new_owner}', WAIT_S * site.factor)
    restart(site, restart_needed)
    # The hold ends through any node: the call goes to the owner.
    site.nodes[restart_needed].post(f'/api/channels/{channel}/{resume}', {}, expect=200)
    site.wait_modules(channel, 3, time.time(), f'modules after {resume}')
    check_window(site, channel, since, f'kill-{operation}', drops_per_pid=1, rtp_breaks=1, repeats=1)


def fault_freeze(site, channel):
    owner = site.owner(channel)
    node = site.nodes[owner]
    since = site.row_start
    owned = site.owned_by(owner)
    node.process.send_signal(signal.SIGSTOP)
    frozen = time.time()
    for other in owned:
        site.unrecorded[other] += 1
    try:
        first = takeover_after(site, channel, owner, frozen, 'SIGSTOP')
        note(f'{channel}: node {owner} frozen; back after {first - frozen:.3f} s')
        check(first - frozen <= LEASE_S + SLOT_S + 0.3 * site.factor,
              f'{channel}: back {first - frozen:.2f} s after the freeze, beyond the lease and one module')
        time.sleep(max(0.0, frozen + 2 * LEASE_S - time.time()))  # the freeze lasts twice the lease
    finally:
        node.process.send_signal(signal.SIGCONT)
    thawed = time.time()
    site.wait_live(owner)
    site.wait_modules(channel, 2, thawed, 'modules after the thaw')
    late = [stamp for stamp, sender, _ in site.receivers[channel].taken(thawed) if NODE_OF_ADDRESS[sender[0]] == owner]
    check(not late, f'{channel}: node {owner}, thawed, sent {len(late)} datagrams of a channel it no longer owns')
    check(not site.owned_by(owner), f'node {owner}, thawed, took back {site.owned_by(owner)} instead of joining as a standby')
    check_window(site, channel, since, 'sigstop', drops_per_pid=1, rtp_breaks=1, repeats=1)


def fault_cut(site, channel):
    owner = site.owner(channel)
    since = site.row_start
    owned = site.owned_by(owner)
    site.relays[owner].cut()
    cut = time.time()
    for other in owned:
        site.unrecorded[other] += CUT_UNRECORDED
    try:
        first = takeover_after(site, channel, owner, cut, 'the cut')
        note(f'{channel}: node {owner} cut off the database; back after {first - cut:.3f} s')
        check(first - cut <= LEASE_S + SLOT_S + 0.3 * site.factor,
              f'{channel}: back {first - cut:.2f} s after the cut, beyond the lease and one module')
        time.sleep(max(0.0, cut + 2 * LEASE_S - time.time()))  # the cut lasts twice the lease
    finally:
        site.relays[owner].heal()
    site.wait_live(owner)
    check(not site.owned_by(owner), f'node {owner}, reconnected, took back {site.owned_by(owner)}')
    site.wait_modules(channel, 2, time.time(), 'modules after the cut healed')
    check_window(site, channel, since, 'cut', drops_per_pid=1, rtp_breaks=1, repeats=CUT_UNRECORDED)


def fault_outage(site, channel, lease_fraction):
    owners = {name: site.owner(name) for name in CHANNELS}
    since = site.row_start
    site.postgres.stop()
    stopped = time.time()
    time.sleep(max(0.0, stopped + lease_fraction * LEASE_S - time.time()))  # the outage's length
    if lease_fraction > 1:
        # Safety before air: every channel is silent once its owner's lease has lapsed.
        for name in CHANNELS:
            last = max((stamp for stamp, _, _ in site.receivers[name].taken(stopped)), default=stopped)
            check(last <= stopped + LEASE_S + 0.2 * site.factor,
                  f'{name}: still on air {last - stopped:.2f} s into an outage longer than the lease')
            site.unrecorded[name] += 1
    site.postgres.start()
    back = time.time()
    for name in CHANNELS:
        site.wait_modules(name, 2, back, 'modules after the database came back')
    if lease_fraction < 1:
        now = time.time()
        for name in CHANNELS:
            check(site.owner(name) == owners[name], f'{name}: moved to {site.owner(name)} in an outage shorter than the lease')
            check_no_gap(site, name, since, now, 'through a short outage', SLOT_S - 0.5)
            check_window(site, name, since, 'short-outage', drops_per_pid=0, rtp_breaks=0, repeats=0)
    else:
        first = min(site.receivers[name].taken(back)[0][0] for name in CHANNELS)
        note(f'database back after {back - stopped:.2f} s; the first channel on air {first - back:.3f} s later')
        for name in CHANNELS:
            check_window(site, name, since, 'long-outage', drops_per_pid=1, rtp_breaks=1, repeats=1)


def fault_move(site, channel):
    owner = site.owner(channel)
    target = next(node for node in CHANNELS[channel]['nodes'] if node != owner and site.nodes[node].alive())
    since = site.row_start
    # Asked of a node that owns nothing of it: the owner carries it out.
    asked = next((n for n in site.nodes.values() if n.name not in (owner,) and n.alive()), site.nodes[target])
    check_answered_by_owner(site, channel)
    epoch = site.nodes[owner].status(channel)['epoch']
    watch = OwnerWatch(site, channel)
    try:
        status = asked.operate(channel, 'move', {'node': target})
        check(status['owner'] == target and status['epoch'] == epoch + 1,
              f'{channel}: the move answers owner {status["owner"]}, epoch {status["epoch"]}, not {target}, {epoch + 1}')
        watch.check_told(target, epoch + 1, taken_over=False)
    finally:
        watch.close()
    site.wait_modules(channel, 3, time.time(), 'modules after the move')
    check(site.sending_node(channel, time.time() - 1) == target, f'{channel}: not on air from {target} after the move')
    check_no_gap(site, channel, since, time.time(), 'across the move', SLOT_S - 0.5)
    check_window(site, channel, since, 'move', drops_per_pid=0, rtp_breaks=0, repeats=0)


def fault_rolling_restart(site, channel):
    since = site.row_start
    for name, node in site.nodes.items():
        check(node.terminate() == 0, f'node {name} did not stop cleanly:\n{node.log_tail()}')
        # Every channel it had goes on from another node at its next slot.
        for other in CHANNELS:
            site.wait_modules(other, 1, time.time(), f'on air with node {name} stopped')
        restart(site, name)
    now = time.time()
    for name in CHANNELS:
        check_no_gap(site, name, since, now, 'through the rolling restart', SLOT_S - 0.5)
        check_window(site, name, since, 'rolling-restart', drops_per_pid=0, rtp_breaks=0, repeats=0)


def refused_with_other_settings(site, streamer):
    """A fourth node whose settings for a channel differ from those the running nodes have is
    refused at start, in one line naming the channel and the key."""
    a = site.nodes['a']
    channels = [dict(channel) for channel in a.channels]
    channels[2]['psi'] = False
    odd = Node(streamer, os.path.join(site.folder, 'd'), 'd', channels, a.database, a.service['content_root'])
    odd.port = free_port()
    odd.write_config()
    started = subprocess.run([streamer, 'serve', '--config', odd.config], capture_output=True, text=True,
                             timeout=WAIT_S * site.factor, check=False)
    lines = started.stderr.strip().splitlines()
    check(started.returncode == 1 and len(lines) == 1 and
          lines[0].startswith('streamer: channel ch3: psi is false here, but true on the cluster\'s record'),
          f'a node with other settings: exit code {started.returncode}, {started.stderr.strip()!r}')


FAULTS = [
    # name, what it does, whether the sanitizer builds run it too
    ('move', lambda site: fault_move(site, 'ch1'), True),
    ('kill-random', lambda site: fault_kill(site, 'ch2', 'random'), True),
    ('kill-inside-module', lambda site: fault_kill(site, 'ch3', 'inside'), False),
    ('kill-paused', lambda site: fault_kill_held(site, 'ch4', 'pause'), False),
    ('kill-live-paused', lambda site: fault_kill_held(site, 'ch5', 'live-pause'), False),
    ('sigstop', lambda site: fault_freeze(site, 'ch6'), True),
    ('database-cut', lambda site: fault_cut(site, 'ch1'), False),
    ('outage-half-lease', lambda site: fault_outage(site, 'ch1', 0.5), False),
    ('outage-twice-lease', lambda site: fault_outage(site, 'ch1', 2.0), False),
    ('rolling-restart', lambda site: fault_rolling_restart(site, 'ch1'), True),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('streamer')
    parser.add_argument('scratch')
    parser.add_argument('factor', type=float)
    parser.add_argument('--postgres-helper', required=True)
    parser.add_argument('--rows', help='the rows to run, by name; default: all (the sanitizer builds: the short ones)')
    parser.add_argument('--short', action='store_true', help='only the rows marked for the sanitizer builds')
    args = parser.parse_args()
    if shutil.which('tshark') is None or shutil.which('psql') is None:
        skip('tshark and psql are needed')
    rows = [row for row in FAULTS if (not args.short or row[2]) and (not args.rows or row[0] in args.rows.split(','))]
    folder = scratch_folder(args.scratch, 'cluster')
    random.seed(os.getpid())
    site = Site(args.streamer, folder, args.factor, args.postgres_helper)
    try:
        for node in site.nodes.values():
            node.start(timeout=WAIT_S * args.factor)
        for node in site.nodes:
            site.wait_live(node)
        entry = site.nodes['a']
        # Each channel to the first node of its order, then a play on each, asked of any node.
        for name, spec in CHANNELS.items():
            wait_until(lambda n=name: site.recorded_owner(n), f'{name}: owned', WAIT_S * args.factor)
            if site.recorded_owner(name) != spec['nodes'][0]:
                entry.operate(name, 'move', {'node': spec['nodes'][0]})
        for n, name in enumerate(CHANNELS):
            site.play(list(site.nodes.values())[n % 3], name)
        for name in CHANNELS:
            site.wait_modules(name, 2, 0, 'on air')
        for name, spec in CHANNELS.items():
            check(site.sending_node(name, time.time() - 1) == spec['nodes'][0],
                  f'{name}: on air from {site.sending_node(name, time.time() - 1)}, not {spec["nodes"][0]}')
        refused_with_other_settings(site, args.streamer)
        failures = []
        for name, fault, _ in rows:
            note(f'fault {name}')
            site.row_start = time.time()
            try:
                fault(site)
            except Failure as failure:
                failures.append(f'{name}: {failure}')
                note(f'FAILED {name}: {failure}')
        for node in site.nodes.values():
            if not node.alive():
                node.start(timeout=WAIT_S * args.factor)
                site.wait_live(node.name)
        # Every node stopped, one after the other, each handing its channels on at a boundary with
        # its last rows written: the record is then complete for all that went on air.
        for name, node in site.nodes.items():
            check(node.terminate(timeout=WAIT_S * args.factor) == 0, f'node {name} did not stop cleanly:\n{node.log_tail()}')
        for name in CHANNELS:
            try:
                check_one_sender_at_a_time(site, name)
                check_record_matches_air(site, name)
                repeats = check_in_order([m.module for m in site.whole_modules(name)], f'{name}: data modules on air')
                check(repeats <= site.unrecorded[name], f'{name}: {repeats} modules twice, at most {site.unrecorded[name]} '
                                                        'at the stints that ended uncleanly')
            except Failure as failure:
                failures.append(f'{name} overall: {failure}')
        check(not failures, '; '.join(failures))
    finally:
        site.close()


if __name__ == '__main__':
    run_test(main)
