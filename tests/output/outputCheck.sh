#!/usr/bin/env bash
# End-to-end checks of what `streamer play` writes for MPEG-2, made by tools nobody here wrote:
# ffprobe, tsinfo (tstools), GStreamer's tsdemux, tshark, and for the network cases a receiver
# inside a network namespace of the test's own (multicast never reaches a real interface).
# Every check has a control that must fail the same check.
# Usage: outputCheck.sh STREAMER CASE    (CASE: psi, continuity, muxrate, pipes, mainjob,
#                                          multicast, rtp, noreceiver, unroutable, servepsi)
set -euo pipefail
streamer=$1
case=$2
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3

# The network cases run in a network namespace of their own, with loopback up and multicast routed to it.
# Without the right to make one (no root, no user namespaces) the case is skipped (exit 77), never
# run on the machine's own network.
if [[ $case =~ ^(multicast|rtp|noreceiver|unroutable|servepsi)$ && ${STREAMER_IN_NETNS:-} != 1 ]]; then
  unshareArgs=(--net)
  [ "$(id -u)" -eq 0 ] || unshareArgs=(-rn)
  if ! unshare "${unshareArgs[@]}" true 2>/dev/null; then
    echo "SKIP [$case]: cannot make a network namespace (unshare ${unshareArgs[*]})" >&2
    exit 77
  fi
  exec unshare "${unshareArgs[@]}" env STREAMER_IN_NETNS=1 bash "$0" "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/streamer-output-XXXXXX")
children=()
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL [$case]: $*" >&2; exit 1; }
note() { echo "[$case] $*"; }
expect() { [ "$2" = "$3" ] || fail "$1: expected \"$3\", got \"$2\""; note "$1: $2"; }

dir=$("$streamer" make --dir "$scratch/production" | tail -n 1)
header="$dir/1.header.xml"
pid=1001
play() { "$streamer" play --dir "$dir" --playtime 1 --header-xml "$header" --log-level 1 "$@" </dev/null; }
# The packets of one PID as tshark reads the stream, one line each: frame number and counter.
pidFrames() { tshark -r "$1" -T fields -e frame.number -e mp2t.pid -e mp2t.cc 2>/dev/null | awk -v p="$2" '$2 == p'; }
# tshark's continuity findings over every PID: "expert N drop M", its expert infos on missing
# packets and the packets it marks with mp2t.cc.drop.
ccErrors() {
  echo "expert $(tshark -r "$1" -q -z expert 2>/dev/null | grep -c "missing TS frames" || true)" \
       "drop $(tshark -r "$1" -Y mp2t.cc.drop 2>/dev/null | wc -l)"
}
noLoss="expert 0 drop 0"
oneLoss="expert 1 drop 1"
# The stream without packet N (counted from 0).
withoutPacket() { { dd if="$1" bs=188 count="$2" status=none; dd if="$1" bs=188 skip=$(($2 + 1)) status=none; } >"$3"; }
# Programs and streams as ffprobe describes them.
probe() {
  ffprobe -v error -show_entries program=program_id,pmt_pid,nb_streams:stream=id,codec_tag -of compact=nk=0 "$1" 2>/dev/null |
    grep -v '^$' | sort -u | tr '\n' ' ' | sed 's/ $//'
}
dataPackets() { pidFrames "$1" 0x000003e9 | wc -l; }
# Starts the receiver in the background and waits until it is bound.
startReceiver() {
  local ready="$scratch/ready.$RANDOM"
  "$python" "$here/udpReceiver.py" --ready "$ready" "$@" >"$scratch/receiver.out" &
  children+=($!)
  receiver=$!
  for _ in $(seq 300); do [ -e "$ready" ] && return 0; kill -0 "$receiver" 2>/dev/null || break; sleep 0.1; done
  fail "the receiver did not start"
}
waitReceiver() { wait "$receiver" || fail "the receiver failed"; }

case $case in
psi)
  play --fast --out "$scratch/psi.ts"
  play --fast --no-psi --out "$scratch/bare.ts"
  expect "ffprobe" "$(probe "$scratch/psi.ts")" \
      "program|program_id=1|nb_streams=1|pmt_pid=256|stream|codec_tag=0x0005|id=0x3e9 stream|codec_tag=0x0005|id=0x3e9"
  expect "ffprobe, control without PSI" "$(probe "$scratch/bare.ts")" ""
  tsinfo "$scratch/psi.ts" >"$scratch/tsinfo" 2>&1 || true
  grep -q "Program 1 -> PID 0100 (256)" "$scratch/tsinfo" || fail "tsinfo lists no PAT entry: $(cat "$scratch/tsinfo")"
  grep -q "PID 03e9 (1001) -> Stream type 05" "$scratch/tsinfo" || fail "tsinfo lists no PMT entry: $(cat "$scratch/tsinfo")"
  note "tsinfo: PAT and PMT of program 1, PID 1001 stream type 05"
  tsinfo "$scratch/bare.ts" >"$scratch/tsinfo.bare" 2>&1 || true
  grep -q "Program 1 -> PID" "$scratch/tsinfo.bare" && fail "control: tsinfo found a PAT without PSI"
  # The payload kind and the numbering the options give.
  sed 's/PrivateSection PID="1001" tableId="131"/ElementaryStream PID="1001"/' "$header" >"$scratch/es.xml"
  "$streamer" play --dir "$dir" --playtime 1 --header-xml "$scratch/es.xml" --fast --program 7 --pmt-pid 0x200 \
      --out "$scratch/es.ts" --log-level 1 </dev/null
  tsinfo "$scratch/es.ts" >"$scratch/tsinfo.es" 2>&1 || true
  grep -q "Program 7 -> PID 0200 (512)" "$scratch/tsinfo.es" || fail "tsinfo: no program 7 on PID 512: $(cat "$scratch/tsinfo.es")"
  grep -q "PID 03e9 (1001) -> Stream type 06" "$scratch/tsinfo.es" || fail "tsinfo: not stream type 06: $(cat "$scratch/tsinfo.es")"
  note "tsinfo: program 7, PMT PID 512, stream type 06 for PES data"
  gst() { timeout 60 gst-launch-1.0 filesrc location="$1" ! tsparse ! tsdemux ! fakesink 2>&1 || true; }
  gst "$scratch/psi.ts" >"$scratch/gst"
  grep -q "No program activated" "$scratch/gst" && fail "GStreamer activated no program: $(cat "$scratch/gst")"
  grep -q "activating program" "$scratch/gst" || fail "GStreamer did not activate the program: $(cat "$scratch/gst")"
  note "GStreamer tsdemux activates the program (and has no decoder for private sections)"
  # Without PSI tsdemux waits for a program that never comes (it reaches no EOS): 10 s are enough.
  timeout 10 gst-launch-1.0 filesrc location="$scratch/bare.ts" ! tsparse ! tsdemux ! fakesink >"$scratch/gst.bare" 2>&1 || true
  grep -q "activating program" "$scratch/gst.bare" && fail "control: GStreamer activated a program without PSI"
  ;;
continuity)
  play --fast --out "$scratch/out.ts"
  expect "continuity errors on any PID" "$(ccErrors "$scratch/out.ts")" "$noLoss"
  [ "$(pidFrames "$scratch/out.ts" 0x00000000 | wc -l)" -gt 100 ] || fail "too few PAT packets"
  # Control: one PMT packet, one data packet lost.
  pmt=$(pidFrames "$scratch/out.ts" 0x00000100 | sed -n 5p | cut -f1)
  withoutPacket "$scratch/out.ts" $((pmt - 1)) "$scratch/nopmt.ts"
  expect "control: continuity errors without one PMT packet" "$(ccErrors "$scratch/nopmt.ts")" "$oneLoss"
  data=$(pidFrames "$scratch/out.ts" 0x000003e9 | sed -n 5p | cut -f1)
  withoutPacket "$scratch/out.ts" $((data - 1)) "$scratch/nodata.ts"
  expect "control: continuity errors without one data packet" "$(ccErrors "$scratch/nodata.ts")" "$oneLoss"
  ;;
muxrate)
  rate=200000
  play --fast --muxrate 10000 --out "$scratch/low.ts" 2>"$scratch/low.err" && fail "a rate too low was taken"
  grep -q "needs 45120 bit/s" "$scratch/low.err" || fail "the refusal does not name the rate needed: $(cat "$scratch/low.err")"
  note "refused: $(cat "$scratch/low.err")"
  play --fast --muxrate "$rate" --out "$scratch/cbr.ts" 2>"$scratch/cbr.err"
  seconds=$(sed -n 's/.* in \([0-9.]*\) s of stream time.*/\1/p' "$scratch/cbr.err")
  bytes=$(stat -c %s "$scratch/cbr.ts")
  # Every slot up to the end is filled: the size is the rate times the stream time, to one packet.
  "$python" -c "import sys; b, s, r = $bytes, $seconds, $rate; sys.exit(0 if abs(b * 8 - r * s) <= 1504 else 1)" ||
    fail "$bytes bytes in $seconds s is not $rate bit/s"
  note "$bytes bytes in $seconds s of stream time: $rate bit/s"
  expect "continuity errors at a mux rate" "$(ccErrors "$scratch/cbr.ts")" "$noLoss"
  expect "data packets at a mux rate" "$(dataPackets "$scratch/cbr.ts")" 48
  slots=$((rate / 15040))  # whole packet slots in 100 ms
  maxGap() { pidFrames "$1" 0x00000000 | awk 'NR > 1 && $1 - p > g { g = $1 - p } { p = $1 } END { print g + 0 }'; }
  gap=$(maxGap "$scratch/cbr.ts")
  [ "$gap" -le "$slots" ] || fail "PAT interval $gap slots is over 100 ms ($slots slots)"
  note "largest PAT interval $gap slots, 100 ms holds $slots"
  pat=$(pidFrames "$scratch/cbr.ts" 0x00000000 | sed -n 10p | cut -f1)
  withoutPacket "$scratch/cbr.ts" $((pat - 1)) "$scratch/nopat.ts"
  [ "$(maxGap "$scratch/nopat.ts")" -gt "$slots" ] || fail "control: a lost PAT was not seen"
  # In real time the size follows the clock on the wall.
  started=$(date +%s.%N)
  play --muxrate "$rate" --max-modules 2 --breaks 0 --out "$scratch/real.ts" 2>"$scratch/real.err"
  wall=$("$python" -c "import time; print(time.time() - $started)")
  bytes=$(stat -c %s "$scratch/real.ts")
  "$python" -c "import sys; t = $bytes * 8 / $rate; sys.exit(0 if $wall - 1.5 <= t <= $wall else 1)" ||
    fail "real time: $bytes bytes at $rate bit/s is not the $wall s the play took"
  note "real time: $bytes bytes, $wall s on the wall"
  ;;
pipes)
  # Real time: the reader gets the stream as it leaves, from the first burst on.
  start=$(date +%s.%N)
  play --max-modules 2 --breaks 0 --stdout | "$python" "$here/pipeArrivals.py" "$start" >"$scratch/stdout.arrivals"
  mkfifo "$scratch/fifo"
  start=$(date +%s.%N)
  "$python" "$here/pipeArrivals.py" "$start" "$scratch/fifo" >"$scratch/fifo.arrivals" &
  children+=($!)
  reader=$!
  play --max-modules 2 --breaks 0 --out "$scratch/fifo"
  wait "$reader"
  start=$(date +%s.%N)
  play --fast --stdout | "$python" "$here/pipeArrivals.py" "$start" >"$scratch/fast.arrivals"
  paced() {  # first bytes within 1 s, spread over at least 1.5 s in more than 20 reads
    read -r _ first _ span _ reads _ <"$1"
    "$python" -c "import sys; sys.exit(0 if $first < 1.0 and $span >= 1.5 and $reads > 20 else 1)"
  }
  for f in stdout fifo; do
    paced "$scratch/$f.arrivals" || fail "$f is not paced: $(cat "$scratch/$f.arrivals")"
    note "$f: $(cat "$scratch/$f.arrivals")"
  done
  paced "$scratch/fast.arrivals" && fail "control: --fast came paced: $(cat "$scratch/fast.arrivals")"
  note "control, --fast: $(cat "$scratch/fast.arrivals")"
  ;;
mainjob)
  # The README's main job, as scripts/demo plays it.
  "$streamer" play --dir "$dir" --playtime 1 --header-xml "$header" --breaks 0 --max-modules 5 \
      --out "$scratch/demo.ts" --log-level 3 </dev/null 2>"$scratch/demo.log" || fail "play: $(tail -3 "$scratch/demo.log")"
  expect "ffprobe of the main job" "$(probe "$scratch/demo.ts")" \
      "program|program_id=1|nb_streams=1|pmt_pid=256|stream|codec_tag=0x0005|id=0x3e9 stream|codec_tag=0x0005|id=0x3e9"
  expect "continuity errors in the main job" "$(ccErrors "$scratch/demo.ts")" "$noLoss"
  ;;
multicast)
  ip link set lo up
  ip route add 224.0.0.0/4 dev lo
  startReceiver --group 239.1.1.1 --port 5000 --out "$scratch/received.ts"
  play --max-modules 2 --breaks 0 --out "udp://239.1.1.1:5000?ttl=1&iface=lo&pkts=7" 2>"$scratch/play.err"
  waitReceiver
  note "sender: $(cat "$scratch/play.err")"
  grep -q ", send errors 0" "$scratch/play.err" || fail "send errors: $(cat "$scratch/play.err")"
  expect "ffprobe of the received stream" "$(probe "$scratch/received.ts")" \
      "program|program_id=1|nb_streams=1|pmt_pid=256|stream|codec_tag=0x0005|id=0x3e9 stream|codec_tag=0x0005|id=0x3e9"
  # Every data packet once: the 8 of two modules, with no gap in their counters.
  expect "data packets received" "$(dataPackets "$scratch/received.ts")" 8
  expect "continuity errors in the received stream" "$(ccErrors "$scratch/received.ts")" "$noLoss"
  data=$(pidFrames "$scratch/received.ts" 0x000003e9 | sed -n 3p | cut -f1)
  withoutPacket "$scratch/received.ts" $((data - 1)) "$scratch/short.ts"
  expect "control: data packets without one" "$(dataPackets "$scratch/short.ts")" 7
  expect "control: continuity errors without one" "$(ccErrors "$scratch/short.ts")" "$oneLoss"
  ;;
rtp)
  ip link set lo up
  startReceiver --port 5004 --out "$scratch/rtp.bin" --pcap "$scratch/rtp.pcap"
  play --max-modules 2 --breaks 0 --muxrate 200000 --out "rtp://127.0.0.1:5004?pkts=3&tos=184&ttl=9" 2>"$scratch/play.err"
  waitReceiver
  note "sender: $(cat "$scratch/play.err")"
  rtpFields() { tshark -r "$1" -d udp.port==5004,rtp -T fields -e rtp.p_type -e rtp.seq -e rtp.timestamp -e rtp.ssrc 2>/dev/null; }
  # Payload type 33 throughout, sequence numbers one apart, timestamps not going back, one SSRC.
  rtpOk() {
    rtpFields "$1" | awk 'BEGIN { ok = 1 } $1 != 33 { ok = 0 } NR > 1 && ($2 - s + 65536) % 65536 != 1 { ok = 0 }
                          NR > 1 && $3 < t && t - $3 < 2147483648 { ok = 0 } NR > 1 && $4 != c { ok = 0 }
                          { s = $2; t = $3; c = $4; n++ } END { exit !(ok && n > 10) }'
  }
  rtpOk "$scratch/rtp.pcap" || fail "RTP header fields: $(rtpFields "$scratch/rtp.pcap" | head -20)"
  # pkts=3 at a mux rate: every datagram but the last holds three packets behind its RTP header.
  largest=$(tshark -r "$scratch/rtp.pcap" -T fields -e udp.length 2>/dev/null | head -n -1 | sort -u | tr "\n" " ")
  expect "datagram sizes (UDP length)" "$largest" "$((8 + 12 + 3 * 188)) "
  note "$(rtpFields "$scratch/rtp.pcap" | wc -l) RTP datagrams, payload type 33, consecutive sequence numbers"
  rtpPackets=$(tshark -r "$scratch/rtp.pcap" -d udp.port==5004,rtp -T fields -e mp2t.pid 2>/dev/null | tr ',' '\n' | grep -c . || true)
  [ "$rtpPackets" -ge 56 ] || fail "tshark found only $rtpPackets MPEG-2 packets in the RTP payload"
  expect "continuity errors in the RTP payload" \
      "$(tshark -r "$scratch/rtp.pcap" -d udp.port==5004,rtp -q -z expert 2>/dev/null | grep -c "missing TS frames" || true)" 0
  editcap "$scratch/rtp.pcap" "$scratch/gap.pcap" 4 >/dev/null 2>&1
  rtpOk "$scratch/gap.pcap" && fail "control: a lost RTP datagram was not seen"
  note "control: one datagram left out is seen"
  ;;
noreceiver)
  ip link set lo up
  # Nobody listens for the first 1.5 s; the loopback answers with ICMP port unreachable.
  "$python" "$here/udpReceiver.py" --port 5006 --after 1.5 --out "$scratch/late.ts" >"$scratch/receiver.out" &
  children+=($!)
  receiver=$!
  play --max-modules 3 --breaks 0 --out "udp://127.0.0.1:5006" 2>"$scratch/play.err" || fail "play: $(cat "$scratch/play.err")"
  waitReceiver
  note "sender: $(cat "$scratch/play.err")"
  grep -q ", send errors 0, refused by the target [1-9]" "$scratch/play.err" ||
    fail "the refusals are not counted, or datagrams were lost: $(cat "$scratch/play.err")"
  [ "$(grep -c "reports Connection refused" "$scratch/play.err")" = 1 ] || fail "refusals not told exactly once"
  # Once the receiver listened, every datagram came: no packet is missing on any PID.
  expect "continuity errors after the receiver started" "$(ccErrors "$scratch/late.ts")" "$noLoss"
  [ "$(stat -c %s "$scratch/late.ts")" -gt $((20 * 188)) ] || fail "the receiver got too little"
  pat=$(pidFrames "$scratch/late.ts" 0x00000000 | sed -n 5p | cut -f1)
  withoutPacket "$scratch/late.ts" $((pat - 1)) "$scratch/lost.ts"
  expect "control: continuity errors without one packet" "$(ccErrors "$scratch/lost.ts")" "$oneLoss"
  ;;
unroutable)
  ip link set lo up
  # No route to this address in the namespace: every send fails, each is counted, told once.
  play --max-modules 2 --breaks 0 --out "udp://10.255.0.1:5008" 2>"$scratch/play.err" || fail "play: $(cat "$scratch/play.err")"
  note "sender: $(cat "$scratch/play.err")"
  grep -q ", 0 datagrams, send errors [1-9][0-9]* (Network is unreachable [1-9]" "$scratch/play.err" ||
    fail "the send errors are not counted: $(cat "$scratch/play.err")"
  [ "$(grep -c "Network is unreachable; each datagram" "$scratch/play.err")" = 1 ] || fail "the error is not told once"
  ;;
servepsi)
  # Two channels of one service: each one's PAT at least every 100 ms of the wall clock while
  # the data comes every 2 s, and both on one grid (one pacer sends them one after the other).
  ip link set lo up
  mkdir -p "$scratch/serve/content"
  cp -r "$dir" "$scratch/serve/content/a"
  cp -r "$dir" "$scratch/serve/content/b"
  cat >"$scratch/serve/serve.toml" <<TOML
[service]
listen = "127.0.0.1:8089"
database = "asrun.db"
content_root = "content"

[[channel]]
name = "a"
backend = "mpeg"
output = "udp://127.0.0.1:5010"
header_xml = "content/a/1.header.xml"

[[channel]]
name = "b"
backend = "mpeg"
output = "udp://127.0.0.1:5011"
header_xml = "content/b/1.header.xml"
TOML
  "$streamer" serve --config "$scratch/serve/serve.toml" 2>"$scratch/serve.err" &
  children+=($!)
  servePid=$!
  for _ in $(seq 600); do curl -sf http://127.0.0.1:8089/healthz >/dev/null && break; sleep 0.1; done
  curl -sf http://127.0.0.1:8089/healthz >/dev/null || fail "serve did not come up: $(cat "$scratch/serve.err")"
  startReceiver --port 5010 --limit 4 --out "$scratch/a.ts" --pcap "$scratch/a.pcap"
  receiverA=$receiver
  startReceiver --port 5011 --limit 4 --out "$scratch/b.ts" --pcap "$scratch/b.pcap"
  for channel in a b; do
    curl -sf --json "{\"dir\": \"$channel\", \"playtime\": 1}" "http://127.0.0.1:8089/api/channels/$channel/play" >/dev/null ||
      fail "the play of channel $channel was refused"
    # The plays start 50 ms apart, so grids of their own would lie apart too.
    sleep 0.05
  done
  waitReceiver
  wait "$receiverA" || fail "the receiver of channel a failed"
  kill -TERM "$servePid"
  wait "$servePid" || fail "serve did not stop cleanly: $(cat "$scratch/serve.err")"
  # The receive times of the PAT packets of a capture, in seconds.
  patTimes() { tshark -r "$1" -d "udp.port==$2,mp2t" -Y "mp2t.pid == 0" -T fields -e frame.time_epoch 2>/dev/null; }
  patTimes "$scratch/a.pcap" 5010 >"$scratch/a.pat"
  patTimes "$scratch/b.pcap" 5011 >"$scratch/b.pat"
  [ "$(wc -l <"$scratch/a.pat")" -gt 20 ] || fail "too few PAT packets on channel a: $(wc -l <"$scratch/a.pat")"
  expect "data packets of channel a" "$(( $(dataPackets "$scratch/a.ts") > 0 ))" 1
  # Largest gap between PATs, in ms; 100 ms of grid plus the wake-up jitter of a loaded machine.
  maxGap() { awk 'NR > 1 && ($1 - p) * 1000 > g { g = ($1 - p) * 1000 } { p = $1 } END { printf "%d", g }' "$1"; }
  for channel in a b; do
    gap=$(maxGap "$scratch/$channel.pat")
    [ "$gap" -le 200 ] || fail "channel $channel: a PAT gap of $gap ms"
    note "channel $channel: largest PAT gap $gap ms"
  done
  awk 'NR % 5 != 2 && NR % 5 != 3' "$scratch/a.pat" >"$scratch/a.lost.pat"
  [ "$(maxGap "$scratch/a.lost.pat")" -gt 200 ] || fail "control: two lost PATs in a row were not seen"
  # Share of channel a's PATs with one of channel b within 10 ms.
  aligned() {
    awk -v shift="$3" 'NR == FNR { b[n++] = $1 + shift; next }
         { best = 1; for (i = 0; i < n; i++) { d = $1 - b[i]; if (d < 0) d = -d; if (d < best) best = d }
           total++; if (best < 0.010) near++ }
         END { printf "%d", 100 * near / total }' "$2" "$1"
  }
  share=$(aligned "$scratch/a.pat" "$scratch/b.pat" 0)
  [ "$share" -ge 80 ] || fail "only $share% of channel a's PATs are on channel b's grid"
  note "$share% of channel a's PATs within 10 ms of one of channel b's"
  [ "$(aligned "$scratch/a.pat" "$scratch/b.pat" 0.05)" -lt 80 ] || fail "control: a grid 50 ms apart was taken for the same"
  ;;
*)
  fail "unknown case"
  ;;
esac
note "ok"
