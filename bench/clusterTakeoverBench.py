"""The cluster's takeover, measured at the receivers: three `serve` nodes on loopback and one
PostgreSQL server (the cluster test's site, tests/cluster/clusterFaultTest.py).

1. kill -9 of the owner of one channel at a random moment of its module period, N times (20 by
   default): the silence at the receiver (the old owner's last datagram to the new owner's first),
   and the time from the kill to the new owner's first data module against that module's slot;
   p50, p99 and max, each beside the module period (2000 ms).
2. With C channels (100 by default) over the three nodes, kill -9 of one node: the time until
   every channel it owned is on air again from another node, beside the module period.

Usage: PYTHONPATH=tests/harness:tests/cluster python3 bench/clusterTakeoverBench.py STREAMER \\
           POSTGRES_HELPER [--kills N] [--channels C] [--quick]
(POSTGRES_HELPER: build/tests/serve/scratch_postgres_server)
"""

import argparse
import os
import random
import shutil
import tempfile
import time

from clusterFaultTest import NODE_OF_ADDRESS, NODES, SLOT_S, Site
from serveharness import WAIT_S, wait_until


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def report(name, values_s):
    period_ms = SLOT_S * 1000
    p50, p99, top = (percentile(values_s, f) * 1000 for f in (0.5, 0.99, 1.0))
    print(f'{name:<46} p50 {p50:7.1f} ms  p99 {p99:7.1f} ms  max {top:7.1f} ms   '
          f'(module period {period_ms:.0f} ms: {p50 / period_ms:.3f} / {p99 / period_ms:.3f} / {top / period_ms:.3f})')


def channels_of(count):
    names = list(NODES)
    return {f'ch{n}': {'rtp': n % 2 == 1, 'nodes': [names[(n - 1 + k) % 3] for k in range(3)]} for n in range(1, count + 1)}


def start(site):
    for node in site.nodes.values():
        node.start(timeout=2 * WAIT_S)
    for node in site.nodes:
        site.wait_live(node)
    entry = site.nodes['a']
    for name, spec in site.channels.items():
        wait_until(lambda n=name: site.recorded_owner(n), f'{name}: owned')
        if site.recorded_owner(name) != spec['nodes'][0]:
            entry.operate(name, 'move', {'node': spec['nodes'][0]})
    for name in site.channels:
        site.play(entry, name)
    for name in site.channels:
        site.wait_modules(name, 1, 0, 'on air')


def random_kills(site, kills, args_verbose=False):
    channel = 'ch1'
    silences, after_slot, after_kill = [], [], []
    for _ in range(kills):
        owner = site.owner(channel)
        time.sleep(random.uniform(0, SLOT_S))  # the kill's moment in the module period, at random
        site.nodes[owner].kill9()
        killed = time.time()
        first = wait_until(lambda: site.first_from_other(channel, owner, killed), 'a new owner', 3 * WAIT_S)
        before = [stamp for stamp, sender, _ in site.receivers[channel].taken(killed - 3 * SLOT_S)
                  if NODE_OF_ADDRESS[sender[0]] == owner and stamp < first]
        new_owner = site.sending_node(channel, first)
        epoch = site.nodes[new_owner].status(channel)['epoch']
        first_module = wait_until(lambda: site.first_module_from(channel, new_owner, killed), 'a module from the new owner')
        slot = site.slot_after_record(channel, epoch, killed)
        silences.append(first - (before[-1] if before else killed))
        after_kill.append(first - killed)
        # The first module against the later of its slot on the grid and the kill.
        after_slot.append(first_module - max(slot, killed))
        if args_verbose:
            print(f'  kill at {killed:.3f}: {new_owner} on air {first - killed:+.3f} s, module {first_module - killed:+.3f} s, '
                  f'slot {slot - killed:+.3f} s')
        site.nodes[owner].start(timeout=2 * WAIT_S)
        site.wait_live(owner)
    report(f'kill -9 x{kills}: silence at the receiver', silences)
    report(f'kill -9 x{kills}: kill to the new owner\'s first datagram', after_kill)
    report(f'kill -9 x{kills}: first module after max(its slot, kill)', after_slot)


def node_kill(site):
    victim = 'a'
    owned = site.owned_by(victim)
    site.nodes[victim].kill9()
    killed = time.time()
    print(f'killed at {time.strftime("%H:%M:%S", time.gmtime(killed))}.{int(killed % 1 * 1000):03d}')
    firsts = {}
    for name in owned:
        firsts[name] = wait_until(lambda n=name: site.first_from_other(n, victim, killed), f'{name} back', 3 * WAIT_S)
    back = max(firsts.values()) - killed
    period_ms = SLOT_S * 1000
    print(f'kill -9 of a node with {len(owned)} of {len(site.channels)} channels: every one on air again after '
          f'{back * 1000:.0f} ms (module period {period_ms:.0f} ms: {back * 1000 / period_ms:.3f}); '
          f'the first after {(min(firsts.values()) - killed) * 1000:.0f} ms')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('streamer')
    parser.add_argument('postgres_helper')
    parser.add_argument('--kills', type=int, default=20)
    parser.add_argument('--channels', type=int, default=100)
    parser.add_argument('--quick', action='store_true', help='3 kills, 9 channels')
    parser.add_argument('--verbose', action='store_true', help='each kill on a line of its own')
    args = parser.parse_args()
    if args.quick:
        args.kills, args.channels = 3, 9
    random.seed(os.getpid())
    for what in ('kills', 'node'):
        folder = tempfile.mkdtemp(prefix=f'clusterBench.{what}.')
        site = Site(os.path.abspath(args.streamer), folder, 1, os.path.abspath(args.postgres_helper), channels_of(3 if what == 'kills' else args.channels))
        try:
            start(site)
            if what == 'kills':
                random_kills(site, args.kills, args.verbose)
            else:
                node_kill(site)
            for node in site.nodes.values():
                if node.alive():
                    node.terminate(timeout=3 * WAIT_S)
        finally:
            site.close()
            if not os.environ.get("CLUSTER_BENCH_KEEP"):
                shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
