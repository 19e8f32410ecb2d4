#!/usr/bin/python3
"""The README's session with examples/serve/cues.toml, on a copy with free ports: the channel
plays, a multiplexer of nobody here (srt-live-transmit, passing it on to a UDP port of the
test's) pulls it from the channel's SRT listener, examples/serve/cueProgramme.py (GStreamer's
mpegtsmux) sends the programme with a break, and the break is a hiding live pause on the record;
what the receiver got is, module by module, what the as-run record says went on air, with no
continuity error by tshark: nothing lost over SRT.

Usage: cuesExampleTest.py --streamer STREAMER --examples EXAMPLES --work FOLDER
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys

import requests

from capture import Receiver, continuity_drops, keep_pcap
from onair import MADE_PID, MPEG_PACKETS_PER_MODULE, PACKET, check_rows_match_stream, modules_on_air, utc_seconds
from serveharness import WAIT_S, check, die_with_parent, free_port, note, run_test, scratch_folder, skip, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from cuesEndToEndTest import free_udp_port  # noqa: E402

PROGRAMME_S = 16       # a break from 5 s to 10 s into the programme, its cue sent 3 s ahead
BREAK = ['--first', '5', '--every', '60', '--duration', '5', '--lead', '3']


def copy_of_the_example(examples, folder):
    """The example in folder with its three ports free ones; the ports."""
    shutil.copytree(examples, folder, dirs_exist_ok=True, ignore=shutil.ignore_patterns('content', 'out', '*.db*'))
    ports = {'8081': free_port(), '9000': free_udp_port(), '6000': free_udp_port()}
    path = os.path.join(folder, 'cues.toml')
    with open(path, encoding='utf-8') as config:
        text = config.read()
    for port, free in ports.items():
        check(f'127.0.0.1:{port}' in text, f'cues.toml no longer names 127.0.0.1:{port}')
        text = text.replace(f'127.0.0.1:{port}', f'127.0.0.1:{free}')
    with open(path, 'w', encoding='utf-8') as config:
        config.write(text)
    return ports['8081'], ports['9000'], ports['6000']


def from_first_whole_module(stream):
    """The stream from the first packet of the first module it holds whole: a caller comes in
    the middle of one."""
    for offset in range(0, len(stream) - len(stream) % PACKET, PACKET):
        packet = stream[offset:offset + PACKET]
        if ((packet[1] & 0x1F) << 8 | packet[2]) == MADE_PID and re.search(rb'packet 0\b', packet):
            return stream[offset:]
    return b''


def main(args):
    folder = scratch_folder(args.work, 'cues-example')
    api_port, srt_port, cue_port = copy_of_the_example(args.examples, folder)
    subprocess.run([os.path.join(folder, 'make-content.sh'), args.streamer], check=True, capture_output=True,
                   timeout=4 * WAIT_S)
    api = f'http://127.0.0.1:{api_port}'
    log_path = os.path.join(folder, 'serve.log')
    multiplexer = Receiver()
    multiplexer.start()
    on_air = lambda: modules_on_air(from_first_whole_module(b''.join(d[2] for d in multiplexer.taken())))  # noqa: E731
    with open(log_path, 'w', encoding='utf-8') as log, \
            open(os.path.join(folder, 'srt.log'), 'w', encoding='utf-8') as srt_log:
        serve = subprocess.Popen([args.streamer, 'serve', '--config', 'cues.toml'], cwd=folder, stderr=log,
                                 preexec_fn=die_with_parent)
        receiver = None
        try:
            wait_until(lambda: requests.get(f'{api}/healthz', timeout=WAIT_S).ok, 'the service up',
                       retry_on=(requests.ConnectionError,))
            receiver = subprocess.Popen(['srt-live-transmit', f'srt://127.0.0.1:{srt_port}?mode=caller',
                                         f'udp://127.0.0.1:{multiplexer.port}'], stdout=srt_log, stderr=srt_log,
                                        preexec_fn=die_with_parent)
            play = requests.post(f'{api}/api/channels/promo/play', json={'dir': 'news', 'playtime': 1}, timeout=WAIT_S)
            check(play.ok, f'play: {play.status_code} {play.text}')
            # The listener opens with the channel's first play and the multiplexer calls until it answers.
            wait_until(lambda: '(1 connected)' in open(log_path, encoding='utf-8').read(), 'the multiplexer connected')
            channel = lambda: requests.get(f'{api}/api/channels/promo', timeout=WAIT_S).json()  # noqa: E731
            wait_until(lambda: channel()['on_air'], 'the channel on air')
            programme = subprocess.run([sys.executable, os.path.join(folder, 'cueProgramme.py'), '--udp',
                                        f'127.0.0.1:{cue_port}', '--seconds', str(PROGRAMME_S)] + BREAK,
                                       capture_output=True, text=True, timeout=PROGRAMME_S + 4 * WAIT_S, check=False)
            check(programme.returncode == 0, f'cueProgramme.py: {programme.stderr}')

            def record():
                return requests.get(f'{api}/api/channels/promo/asrun?limit=10000', timeout=WAIT_S).json()['entries']
            wait_until(lambda: any(row['kind'] == 'LIVE_RESUME' for row in record()), 'the break over on the record')
            kinds = [row['kind'] for row in record()]
            check(kinds.count('LIVE_PAUSE') == 1 and kinds.count('LIVE_RESUME') == 1
                  and kinds.index('LIVE_PAUSE') < kinds.index('LIVE_RESUME'), f'the break on the record: {kinds}')
            metrics = requests.get(f'{api}/metrics', timeout=WAIT_S).text
            check('streamer_cues_total{channel="promo",command="splice_insert"} 2' in metrics,
                  f"the break's two cues are not counted: {[l for l in metrics.splitlines() if 'cues_total' in l]}")
            srt = channel()['srt']
            check(srt is not None and srt['rtt_ms'] >= 0 and srt['dropped'] == 0, f'status srt: {srt}')
            families = {line.split('{')[0] for line in metrics.splitlines() if line.startswith('streamer_srt_')}
            check(families == {'streamer_srt_rtt_seconds', 'streamer_srt_retransmitted_total', 'streamer_srt_dropped_total'},
                  f'SRT metrics: {families}')
            check('streamer_srt_dropped_total{channel="promo"} 0' in metrics, 'the SRT sender dropped packets')

            stop = requests.post(f'{api}/api/channels/promo/stop', json={}, timeout=WAIT_S)
            check(stop.ok, f'stop: {stop.status_code} {stop.text}')
            # Every module on the record from the first the multiplexer was there for reaches it
            # within SRT's latency.
            first = on_air()[0]
            rows = record()
            rows = rows[next(n for n, row in enumerate(rows) if (row['playtime'], row['module']) == (first.playtime, first.module)):]
            wait_until(lambda: len(on_air()) >= len(rows), 'every module at the multiplexer')
            check_rows_match_stream(rows, on_air(), MPEG_PACKETS_PER_MODULE, 'over SRT')
            capture = keep_pcap(folder, 'multiplexer.pcap', multiplexer.taken(), multiplexer.port)
            drops = continuity_drops(capture, multiplexer.port, rtp=False)
            check(not drops, f'tshark finds continuity drops in frames {drops[:5]}')
            paused, resumed = (utc_seconds(next(row['sent_utc'] for row in rows if row['kind'] == kind))
                               for kind in ('LIVE_PAUSE', 'LIVE_RESUME'))
            note(f'{len(rows)} modules over SRT with a break of {resumed - paused:.1f} s, every one at the multiplexer')
            serve.send_signal(signal.SIGTERM)
            check(serve.wait(timeout=WAIT_S) == 0, 'serve did not stop cleanly')
        finally:
            for process in (receiver, serve):
                if process is not None and process.poll() is None:
                    process.kill()
                    process.wait()
            multiplexer.stop()


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--streamer', required=True)
    parser.add_argument('--examples', required=True)
    parser.add_argument('--work', required=True)
    arguments = parser.parse_args()
    arguments.examples = os.path.abspath(arguments.examples)
    if not shutil.which('srt-live-transmit'):
        skip('srt-live-transmit is missing')
    run_test(lambda: main(arguments))
