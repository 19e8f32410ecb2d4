#!/usr/bin/python3
"""A programme with SCTE-35 cues for a channel's `cues` to follow: a tone, its MPEG-2 audio and
splice_insert sections, multiplexed by GStreamer's mpegtsmux (its SCTE-35 stream on PID 500,
splice_null heartbeats every second). Every --every seconds from --first on, the programme goes
to a break of --duration seconds: a splice_insert out of the network, sent --lead seconds
before its splice time, and the splice_insert back in at the break's end.

Live, to a channel configured with cues = "udp://239.1.1.1:6000" (or a unicast address):

    examples/serve/cueProgramme.py --udp 239.1.1.1:6000 --seconds 600

or into a file, as fast as it can be made:

    examples/serve/cueProgramme.py --out programme.ts --seconds 60

Needs python3-gi, python3-gst-1.0, gir1.2-gst-plugins-bad-1.0 and gstreamer1.0-plugins-good
(scripts/setup installs them).
"""
import argparse
import sys

import gi

gi.require_version('Gst', '1.0')
gi.require_version('GstMpegts', '1.0')
from gi.repository import Gst, GstMpegts  # noqa: E402

SCTE35_PID = 500


class Cue:
    """One section to send: at `send_at` seconds of the programme, a splice_insert `kind` ('out',
    'in' or 'cancel') of `event_id` for `splice_at` seconds, out for `duration` seconds."""

    def __init__(self, send_at, kind, event_id, splice_at=0.0, duration=0.0):
        self.send_at, self.kind, self.event_id = send_at, kind, event_id
        self.splice_at, self.duration = splice_at, duration

    def section(self):
        # The times are the programme's running time; mpegtsmux makes them PTS.
        at = int(self.splice_at * Gst.SECOND)
        if self.kind == 'out':
            sit = GstMpegts.scte_splice_out_new(self.event_id, at, int(self.duration * Gst.SECOND))
        elif self.kind == 'in':
            sit = GstMpegts.scte_splice_in_new(self.event_id, at)
        else:
            sit = GstMpegts.scte_cancel_new(self.event_id)
        return GstMpegts.Section.from_scte_sit(sit, SCTE35_PID)


def regular_breaks(seconds, first, every, duration, lead):
    cues, event_id, at = [], 1, first
    while at + duration < seconds:
        cues.append(Cue(max(0.0, at - lead), 'out', event_id, at, duration))
        cues.append(Cue(max(0.0, at + duration - lead), 'in', event_id, at + duration))
        event_id, at = event_id + 1, at + every
    return cues


def make_programme(cues, seconds, out=None, udp=None):
    """Runs the pipeline to its end: into the file `out`, or live to `udp` ("HOST:PORT")."""
    Gst.init(None)
    GstMpegts.initialize()
    live = udp is not None
    if live:
        host, port = udp.rsplit(':', 1)
        sink = f'udpsink host={host} port={port} sync=true auto-multicast=true ttl-mc=1'
    else:
        sink = f'filesink location={out}'
    buffers = int(seconds * 44100 / 1024)
    pipeline = Gst.parse_launch(
        f'audiotestsrc is-live={str(live).lower()} num-buffers={buffers} samplesperbuffer=1024 ! '
        'audio/x-raw,rate=44100,channels=1 ! lamemp3enc ! mpegaudioparse name=parse ! '
        f'mpegtsmux name=mux scte-35-pid={SCTE35_PID} scte-35-null-interval=90000 alignment=7 ! {sink}')
    mux = pipeline.get_by_name('mux')
    pending = sorted(cues, key=lambda c: c.send_at)

    # Each cue goes into the multiplex with the first audio buffer at or after its time.
    def on_buffer(_pad, info):
        pts = info.get_buffer().pts
        while pending and pts != Gst.CLOCK_TIME_NONE and pts >= pending[0].send_at * Gst.SECOND:
            pending.pop(0).section().send_event(mux)
        return Gst.PadProbeReturn.OK

    pipeline.get_by_name('parse').get_static_pad('src').add_probe(Gst.PadProbeType.BUFFER, on_buffer)
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(Gst.CLOCK_TIME_NONE, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    failed = message.type == Gst.MessageType.ERROR
    if failed:
        error, debug = message.parse_error()
        print(f'cueProgramme: {error.message} ({debug})', file=sys.stderr)
    pipeline.set_state(Gst.State.NULL)
    return not failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    target = parser.add_mutually_exclusive_group(required=True)
    target.add_argument('--out', help='a file to write')
    target.add_argument('--udp', help='HOST:PORT to send to, live')
    parser.add_argument('--seconds', type=float, default=60)
    parser.add_argument('--first', type=float, default=10, help='the first break, seconds into the programme')
    parser.add_argument('--every', type=float, default=30)
    parser.add_argument('--duration', type=float, default=10)
    parser.add_argument('--lead', type=float, default=4, help='how long before its splice time a cue is sent')
    args = parser.parse_args()
    cues = regular_breaks(args.seconds, args.first, args.every, args.duration, args.lead)
    return 0 if make_programme(cues, args.seconds, args.out, args.udp) else 1


if __name__ == '__main__':
    sys.exit(main())
