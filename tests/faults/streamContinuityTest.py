"""One stream across plays and restarts: an MPEG-2 channel sends RTP with PSI to a receiver on
loopback that listens throughout, while the channel plays twice, the service is stopped with
SIGTERM and started again, then killed with kill -9 inside a module and started again. What the
receiver got is read by tshark, as one stream whoever sent it: after the SIGTERM no
continuity-counter drop on any PID and no break in the RTP sequence; after the kill at most one
of each per PID; one SSRC throughout, RTP timestamps that run with the clock, and every data
module in order, none skipped, at most one twice.

Usage: streamContinuityTest.py STREAMER SCRATCH [TIME_FACTOR]
"""

import os
import time

from capture import Receiver, continuity_drops, keep_pcap, rtp_sequence, rtp_streams, sequence_breaks
from onair import check_continuous, modules_on_air
from serveharness import Serve, check, make_production, note, run_test, script_arguments, wait_until

BURST_PACKETS = 20  # 10 bursts of 2 packets, 100 ms apart: a module is on its way for a second
PLAYTIME = 21
RTP_HEADER = 12
RTP_CLOCK = 90000


def stream_of(datagrams):
    return b''.join(payload[RTP_HEADER:] for _, _, payload in datagrams)


def whole_modules(datagrams):
    return [m for m in modules_on_air(stream_of(datagrams), BURST_PACKETS) if m.whole]


def check_timeline(rows, what, tolerance_s):
    """Across every pause in arrival, the RTP timestamps advance as the clock did."""
    for a, b in zip(rows, rows[1:]):
        arrival = b[0] - a[0]
        if arrival < 1.0:
            continue
        stamped = ((b[3] - a[3]) & 0xFFFFFFFF) / RTP_CLOCK
        check(abs(stamped - arrival) <= tolerance_s,
              f'{what}: across a gap of {arrival:.2f} s the RTP timestamps advance {stamped:.2f} s')


def main():
    streamer, folder, factor, _ = script_arguments('streamContinuity')
    content = os.path.join(folder, 'content', 'rtp')
    make_production(streamer, content, PLAYTIME, module_size=BURST_PACKETS * 188)
    receiver = Receiver()
    receiver.start()
    channel = {'name': 'rtp', 'backend': 'mpeg', 'output': f'rtp://127.0.0.1:{receiver.port}',
               'header_xml': os.path.join(content, f'{PLAYTIME}.header.xml'), 'psi': True}
    try:
        with Serve(streamer, folder, [channel]) as serve:
            serve.start()
            serve.play('rtp', content, PLAYTIME)
            wait_until(lambda: len(whole_modules(receiver.taken())) >= 3, 'the channel on air', 30 * factor)
            # A new play goes on with the channel's stream.
            serve.operate('rtp', 'stop')
            serve.play('rtp', content, PLAYTIME)
            wait_until(lambda: len(whole_modules(receiver.taken())) >= 5, 'the second play on air', 30 * factor)

            # SIGTERM: the service keeps where the stream ended, and the restart goes on from there.
            check(serve.terminate() == 0, f'serve did not stop cleanly:\n{serve.log_tail()}')
            before = len(whole_modules(receiver.taken()))
            serve.start()
            wait_until(lambda: len(whole_modules(receiver.taken())) >= before + 3, 'back on air after SIGTERM',
                       30 * factor)
            after_term = receiver.taken()
            pcap = keep_pcap(folder, 'sigterm.pcap', after_term, receiver.port)
            drops = continuity_drops(pcap, receiver.port, rtp=True)
            check(not drops, f'after SIGTERM tshark finds continuity drops in frames {drops[:5]}')
            rows = rtp_sequence(pcap, receiver.port)
            check(not sequence_breaks(rows), f'after SIGTERM the RTP sequence breaks: {sequence_breaks(rows)[:3]}')
            # tshark tells a stream by its source port too, which is the new process's own.
            streams = rtp_streams(pcap, receiver.port)
            check(len({s['ssrc'] for s in streams}) == 1 and all(s['lost'] == 0 for s in streams),
                  f'after SIGTERM tshark sees RTP streams {streams}, not one SSRC without loss')
            check_timeline(rows, 'after SIGTERM', 0.5 * factor)

            # kill -9 while a module is partly out: at most one discontinuity per PID.
            mark = len(after_term)
            def partly_out():
                modules = modules_on_air(stream_of(receiver.taken()[mark:]), BURST_PACKETS)
                return modules and 0 < modules[-1].packets < BURST_PACKETS
            wait_until(partly_out, 'a module partly out', 30 * factor, interval=0.005)
            check(serve.kill9() == -9, 'serve did not die of SIGKILL')
            killed_at = time.time()
            cut = modules_on_air(stream_of(receiver.taken()), BURST_PACKETS)[-1]
            note(f'killed with {cut.packets} of {BURST_PACKETS} packets of module {cut.module} out')
            before = len(whole_modules(receiver.taken()))
            serve.start()
            wait_until(lambda: len(whole_modules(receiver.taken())) >= before + 3, 'back on air after kill -9',
                       30 * factor)
            check(serve.terminate() == 0, f'serve did not stop cleanly:\n{serve.log_tail()}')
    finally:
        receiver.stop()

    everything = receiver.taken()
    pcap = keep_pcap(folder, 'kill.pcap', everything[mark - 50:], receiver.port)
    drops = continuity_drops(pcap, receiver.port, rtp=True)
    note(f'after kill -9: continuity drops in frames {drops}')
    check(len(drops) <= 3, f'after kill -9 more than one continuity drop per PID: {drops}')
    rows = rtp_sequence(pcap, receiver.port)
    breaks = sequence_breaks(rows)
    check(len(breaks) <= 1, f'after kill -9 the RTP sequence breaks {len(breaks)} times: {breaks[:3]}')
    check(all(b[0] >= killed_at for _, b in breaks), 'the RTP sequence breaks before the kill')
    check(len({row[4] for row in rows}) == 1, 'the RTP stream changed its SSRC')
    check_timeline(rows, 'after kill -9', 0.5 * factor)

    aired = [m.module for m in whole_modules(everything)]
    second_play = next(n for n, (a, b) in enumerate(zip(aired, aired[1:])) if b == 0 and a > 0) + 1
    repeats = check_continuous(aired[second_play:], 'data modules on air')
    check(repeats <= 1, f'{repeats} modules on air twice over one kill')


if __name__ == '__main__':
    run_test(main)
