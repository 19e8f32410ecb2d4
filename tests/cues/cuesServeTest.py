#!/usr/bin/python3
"""A channel of `streamer serve` follows its programme's cues: a programme stream with SCTE-35
splice_inserts (the tests' own encoder, each section read back by tshark first) is sent in real
time to the channel's `cues` address while the channel plays, and every break is a hiding live
pause on air: its LIVE_PAUSE module at the splice time (the next slot at the latest), no data
module inside the break, the LIVE_RESUME module at the return; the cues counted in the metrics,
the channel's status `cues` up while the stream comes and lost once it has been silent for 5 s.

Usage: cuesServeTest.py --streamer STREAMER --stream CUES_TEST_STREAM --work FOLDER
"""
import argparse
import os
import shutil
import time

from cuesEndToEndTest import Run, cue, free_udp_port, number, pts_at, scenario, splice_insert
from onair import utc_seconds
from serveharness import Serve, check, make_production, note, run_test, skip, wait_until

MODULE_S = 2.0
SILENCE_S = 5.0
# A hiding live pause holds when the send thread ends its cycle: its module goes at the next slot.
PAUSE_LATENESS_S = MODULE_S + 1.0
# A live resume's module goes out at once.
RESUME_LATENESS_S = 1.0


def programme():
    """A break of 6 s with its duration and auto-return, then one that waits for its return."""
    return scenario(20000, [
        cue(1500, splice_insert(21, 4000, duration_ms=6000, auto_return=True), repeat=2),
        cue(12000, splice_insert(22)),              # immediate, no duration
        cue(15000, splice_insert(22, out=False)),   # immediate return
    ])


def breaks_on_record(rows):
    """(LIVE_PAUSE row, LIVE_RESUME row) pairs in order, and the data rows between each pair."""
    pairs, inside, pause = [], [], None
    for row in rows:
        if row['kind'] == 'LIVE_PAUSE':
            pause, between = row, []
        elif row['kind'] == 'LIVE_RESUME' and pause is not None:
            pairs.append((pause, row))
            inside.append(between)
            pause = None
        elif pause is not None:
            between.append(row)
    return pairs, inside


def main(args):
    run = Run(args, 'serve')
    sections = run.own_stream(programme())
    inserts = [s for s in sections if number(s, 'scte35.splice_command_type') == 0x05]
    check(len(inserts) == 4, f'tshark reads {len(inserts)} splice_insert sections, expected 4')
    content = make_production(args.streamer, os.path.join(run.folder, 'content', 'itv'), 1)
    port = free_udp_port()
    channel = {'name': 'itv', 'backend': 'mpeg', 'output': 'file:out/itv.ts', 'cues': f'udp://127.0.0.1:{port}'}
    with Serve(args.streamer, run.folder, [channel]) as serve:
        serve.start()
        check(serve.status('itv')['cues'] == 'waiting', f"status cues before any stream: {serve.status('itv')}")
        serve.play('itv', content, 1)
        serve.wait_row('itv', 'the play on air', lambda row: row['kind'] == 'DATA')
        run.send(('127.0.0.1', port))
        wait_until(lambda: serve.status('itv')['cues'] == 'up', 'the cue stream up')
        run.wait_sent()
        sent_at = time.time()
        t = lambda ms: run.instant_of_pts(pts_at(run, ms))  # noqa: E731
        immediate_out = run.instant_of_frame(inserts[2]['frame'])
        immediate_return = run.instant_of_frame(inserts[3]['frame'])
        expected = [(t(4000), t(10000)), (immediate_out, immediate_return)]
        wait_until(lambda: len(breaks_on_record(serve.asrun('itv'))[0]) >= 2, 'both breaks on the record')

        pairs, inside = breaks_on_record(serve.asrun('itv'))
        check(len(pairs) == 2, f'{len(pairs)} breaks on the record, expected 2')
        for n, ((pause, resume), (out_at, back_at), between) in enumerate(zip(pairs, expected, inside)):
            paused, resumed = utc_seconds(pause['sent_utc']), utc_seconds(resume['sent_utc'])
            check(out_at - 0.05 <= paused <= out_at + PAUSE_LATENESS_S,
                  f'break {n + 1}: its pause module left {paused - out_at:+.2f} s from the splice time')
            check(back_at - 0.05 <= resumed <= back_at + RESUME_LATENESS_S,
                  f'break {n + 1}: its resume module left {resumed - back_at:+.2f} s from the return')
            check(pause['trigger'] == 'PAUSE_PRODUCTION' and resume['trigger'] == 'RESUME_PRODUCTION',
                  f'break {n + 1}: triggers {pause["trigger"]}, {resume["trigger"]}')
            check(not between, f'break {n + 1}: modules on air inside the break: {between}')
            note(f'break {n + 1}: pause module {paused - out_at:+.3f} s after the splice, '
                 f'resume module {resumed - back_at:+.3f} s after the return')
        check(not serve.status('itv')['live_paused'], 'the channel is still live-paused after the last return')

        metrics = serve.metrics()
        check('streamer_cues_total{channel="itv",command="splice_insert"} 4' in metrics,
              f"the cues are not counted: {[l for l in metrics.splitlines() if 'cues' in l]}")
        check('streamer_cues_malformed_total{channel="itv"} 0' in metrics, 'malformed sections counted')
        log = serve.log_text()
        check(log.count('the data service is hidden') == 2 and log.count('the data service is shown again') == 2,
              'the channel did not log what it did for each cue')

        # Silent now: lost once the silence time has passed, told once.
        wait_until(lambda: serve.status('itv')['cues'] == 'lost', 'the cue stream lost',
                   timeout=SILENCE_S + 10)
        check(time.time() - sent_at >= SILENCE_S - 0.5, 'the cue stream was called lost before 5 s of silence')
        check('streamer_cues_up{channel="itv"} 0' in serve.metrics(), 'streamer_cues_up is not 0 once lost')
        check(serve.terminate() == 0, f'serve did not stop cleanly:\n{serve.log_tail()}')
        check(sum('WARNING' in line and 'cue stream' in line and ' lost: ' in line
                  for line in serve.log_text().splitlines()) == 1, 'the silence is not told exactly once')
    run.close()


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--streamer', required=True)
    parser.add_argument('--stream', required=True)
    parser.add_argument('--work', required=True)
    arguments = parser.parse_args()
    if not shutil.which('tshark'):
        skip('tshark is missing')
    run_test(lambda: main(arguments))
