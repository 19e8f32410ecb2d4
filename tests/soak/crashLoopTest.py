"""A crash loop on air: `serve` killed with kill -9 again and again at random moments and started
again each time, while one channel runs its breaks by itself (killed in and out of them), one is
held in a hiding live pause across some of the kills, and one plays plainly. After every restart
a held channel is still held (nothing on air, status live-paused) until its live resume; at the
end every channel's record holds its data modules in order, none skipped, at most one twice per
kill, and so does its output file.

Usage: crashLoopTest.py STREAMER SCRATCH [TIME_FACTOR] [KILLS]
"""

import os
import random
import time

from onair import check_continuous, modules_on_air, read_bytes
from serveharness import Serve, check, make_production, note, run_test, script_arguments, wait_until

PACKETS = 4
MODULE_S = 2.0
BREAK_S = 3


ON_THE_GRID = ('DATA', 'LIVE_RESUME', 'GENERATED_PAUSE', 'FREEZE_CLOCK')


def dedup(modules):
    """The modules with each run of one module taken once."""
    return [module for n, module in enumerate(modules) if n == 0 or module != modules[n - 1]]


def main():
    streamer, folder, factor, more = script_arguments('crashLoop')
    kills = int(more[0]) if more else 8
    seed = int(os.environ.get('STREAMER_TEST_SEED', time.time_ns() % 100000))
    note(f'seed {seed} (STREAMER_TEST_SEED repeats it), {kills} kills')
    rng = random.Random(seed)
    specs = {'auto': (31, 200), 'held': (32, 0), 'plain': (33, 0)}  # playtime, segments of 3 modules
    dirs = {name: make_production(streamer, os.path.join(folder, 'content', name), playtime, segments=segments,
                                  modules_per_segment=3 if segments else 600)
            for name, (playtime, segments) in specs.items()}
    outputs = {name: os.path.join(folder, f'{name}.ts') for name in specs}
    channels = [{'name': name, 'backend': 'mpeg', 'output': f'file:{outputs[name]}',
                 'header_xml': os.path.join(dirs[name], f'{playtime}.header.xml')}
                for name, (playtime, _) in specs.items()]
    channels[0]['breaks'] = BREAK_S

    def data_rows(serve, name):
        return [row for row in serve.asrun(name) if row['kind'] in ('DATA', 'LIVE_RESUME')]

    with Serve(streamer, folder, channels) as serve:
        serve.start()
        for name, (playtime, _) in specs.items():
            serve.play(name, dirs[name], playtime)
        for name in specs:
            wait_until(lambda n=name: len(data_rows(serve, n)) >= 2, f'{name} on air', 30 * factor)
        held_kills = 0
        for kill in range(kills):
            hold = rng.random() < 0.5
            if hold:
                serve.operate('held', 'live-pause', {'hide': True})
            time.sleep(rng.uniform(0.1, 2 * MODULE_S + BREAK_S))
            check(serve.kill9() == -9, 'serve did not die of SIGKILL')
            serve.start()
            if hold:
                held_kills += 1
                before = len(data_rows(serve, 'held'))
                plain_before = len(data_rows(serve, 'plain'))
                wait_until(lambda n=plain_before: len(data_rows(serve, 'plain')) >= n + 2,
                           'plain on air after the restart', 30 * factor)
                check(len(data_rows(serve, 'held')) == before, f'kill {kill + 1}: the held channel sent data after the restart')
                check(serve.status('held')['live_paused'], f'kill {kill + 1}: the held channel lost its live pause')
                serve.operate('held', 'live-resume')
            for name in specs:
                count = len(data_rows(serve, name))
                wait_until(lambda n=name, c=count: len(data_rows(serve, n)) > c, f'kill {kill + 1}: {name} on air again',
                           (2 * MODULE_S + BREAK_S + 10) * factor)
        note(f'{kills} kills, {held_kills} of them in a live pause')
        check(serve.terminate() == 0, f'serve did not stop cleanly:\n{serve.log_tail()}')

        for name in specs:
            rows = serve.asrun_rows(name)
            # A break's pause module goes again as generated pauses or a freeze-clock hold, and
            # the one a kill cut off the record goes again as the pause after the restart.
            data = [row['module'] for row in rows if row['kind'] in ON_THE_GRID]
            if name == 'auto':
                data = dedup(data)
            repeats = check_continuous(data, f'{name}: as-run data modules')
            check(repeats <= kills, f'{name}: {repeats} modules twice over {kills} kills')
            aired = [m.module for m in modules_on_air(read_bytes(outputs[name]), PACKETS) if m.whole]
            if name == 'auto':
                aired = dedup(aired)
            check(check_continuous(aired, f'{name}: modules on air') <= kills, f'{name}: too many modules twice on air')
            note(f'{name}: {len(data)} data modules on record, {repeats} twice')


if __name__ == '__main__':
    run_test(main)
