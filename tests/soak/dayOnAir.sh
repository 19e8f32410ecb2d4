#!/usr/bin/env bash
# A day on air, rendered fast: 24 hours of content (43,200 modules of 2000 ms in 96 segments of a
# quarter of an hour) played through the MPEG-2 back end with a two-minute break at every segment
# end, then the whole stream checked by ffprobe, by `streamer inspect` and packet by packet.
# Usage: dayOnAir.sh STREAMER SCRATCH_PARENT   (ffprobe and jq from FFPROBE / JQ or the PATH)
set -euo pipefail

streamer=$1
ffprobe=${FFPROBE:-ffprobe}
jq=${JQ:-jq}
scratch=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/dayOnAir.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'echo "dayOnAir: FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

fail() { echo "dayOnAir: FAIL: $*" >&2; exit 1; }
expect() { [ "$2" = "$3" ] || fail "$1: $2, expected $3"; }  # what, actual, expected
note() { echo "dayOnAir: $*"; }
nowMs() { date +%s%3N; }

playtime=24
segments=96
modulesPerSegment=450
moduleSize=752    # the MPEG-2 default of `make`: 4 packets of 188 bytes
uid=320255973501901  # 0x00012345 6789ABCD: both 32-bit halves of the triggers' UID in use
breakSeconds=120
pid=1001          # of the sample header description
modules=$((segments * modulesPerSegment))
packets=$((modules * moduleSize / 188))
expect "modules of 2000 ms in a day" "$modules" 43200

# Every break is handled on time (PrepareToPause before the pause module, PauseContent after it),
# so each module of the file leaves exactly once: no freeze-clock repeat, no generated pause.
# The resume module leaves one break after the slot it would have had, so the stream runs the day
# plus the breaks exactly.
expectedStreamMs=$((modules * 2000 + segments * breakSeconds * 1000))

started=$(nowMs)
made=$("$streamer" make --backend mpeg --dir "$scratch/production" --playtime "$playtime" \
       --segments "$segments" --modules-per-segment "$modulesPerSegment" --uid "$uid")
production=$(tail -n 1 <<<"$made")
config="$production/$playtime.config.mpeg"
data="$production/$playtime.modules.mpeg"
header="$production/$playtime.header.xml"
grep -q "^currentDataTypeModuleSize: $moduleSize\$" "$config" || fail "$config: module size is not $moduleSize"
grep -q "PrivateSection PID=\"$pid\"" "$header" || fail "$header: not PID $pid"
expect "data file bytes" "$(stat -c %s "$data")" $((modules * moduleSize))

playStart=$(nowMs)
stream="$scratch/day.ts"
log="$scratch/play.log"
"$streamer" play --backend mpeg --dir "$production" --playtime "$playtime" --fast --no-psi \
    --breaks "$breakSeconds" --header-xml "$header" --out "$stream" --log-level 0 \
    </dev/null 2>"$log" || { rc=$?; tail -n 20 "$log" >&2; fail "play exited with $rc"; }
playMs=$(($(nowMs) - playStart))
note "played $modules modules in $playMs ms"

expect "stream bytes" "$(stat -c %s "$stream")" $((packets * 188))

# The library's log: the message text without the time stamp and level.
messages="$scratch/messages"
sed -E 's/^[^ ]+ [A-Z]+ +//' "$log" >"$messages"
count() { grep -c -x -F -- "$1" "$messages" || true; }
grep -E '^[^ ]+ (FAILURE|WARNING) ' "$log" >&2 && fail "the play logged failures or warnings"
grep '^streamer:' "$log" >&2 && fail "the program reported trouble"
expect "content pauses sent as pauses" "$(count "setting pause variable now after checking for usingsegments")" "$segments"
expect "breaks" "$(count "Streamer paused sending data modules.")" "$segments"
expect "breaks that found the resume module next" \
    "$(count "read pTrigAndModule->TriggerType = eTriggerType_RESUME_PRODUCTION for the first time")" $((segments - 1))
expect "resume modules sent as resumes" "$(count "resetting pause variable")" $((segments - 1))
expect "break at the end of the data" "$(count "end of file, no more data to read!!!")" 1
expect "ends of the play" "$(count "Finished sending all data for playtime $playtime")" 1
for unwanted in "waiting for pause trigger" "setting triggertype to PAUSE and doing platformsendmodule" \
                "Pausing because we found a resume trigger after sending pauses."; do
  expect "\"$unwanted\"" "$(count "$unwanted")" 0
done
expect "conversions to freeze clock" "$(grep -c '^Converting trigger to FREEZE_CLOCK' "$messages" || true)" 0
expect "generated triggers" "$(grep -c '^Sending generated' "$messages" || true)" 0
# One pacing line per module sent, each on schedule: 4 bursts of 100 ms, then the rest of 2000 ms.
expect "modules paced" "$(grep -c '^Time: .* sleepBetweenModules = ' "$messages" || true)" "$modules"
expect "modules paced late or early" "$(grep '^Time: ' "$messages" | grep -c -v ' sleepBetweenModules = 1600$' || true)" 0
stampMs() { date -u -d "$(grep -m 1 -F -- " $1" "$log" | cut -d ' ' -f 1)" +%s%3N; }
expect "stream time of the play in ms" \
    $(($(stampMs "Finished sending all data for playtime $playtime") - $(stampMs "SendDataThreadProc started..."))) \
    "$expectedStreamMs"

# Packet by packet: sync byte, PID, the streamer's own continuity counter from 1 on, and the
# payload of the data file's packet at the same place, so no module is repeated, lost or changed.
checked=$(perl -e '
  my ($streamFile, $dataFile, $pid) = @ARGV;
  open(my $s, "<:raw", $streamFile) or die "$streamFile: $!\n";
  open(my $d, "<:raw", $dataFile) or die "$dataFile: $!\n";
  my ($n, $cc) = (0, 1);
  while ((my $got = read($s, my $p, 188)) > 0) {
    die "packet $n: $got bytes\n" if $got != 188;
    die "packet $n: beyond the data file\n" if read($d, my $q, 188) != 188;
    my ($sync, $b1, $b2, $b3) = unpack("C4", $p);
    die sprintf("packet %d: sync byte 0x%02X\n", $n, $sync) if $sync != 0x47;
    die sprintf("packet %d: header 0x%02X%02X, not a section start on PID %d\n", $n, $b1, $b2, $pid)
      if $b1 != (0x60 | ($pid >> 8)) || $b2 != ($pid & 0xFF);
    die sprintf("packet %d: continuity counter %d, expected %d\n", $n, $b3 & 0x0F, $cc) if $b3 != (0x10 | $cc);
    die sprintf("packet %d (module %d): payload differs from the data file\n", $n, $n / 4)
      if substr($p, 4) ne substr($q, 4);
    $cc = ($cc + 1) & 0x0F;
    ++$n;
  }
  die "the data file has more packets than the stream\n" if read($d, my $rest, 1);
  print "$n\n";
' "$stream" "$data" "$pid") || fail "packet check of $stream"
expect "packets checked" "$checked" "$packets"

# ffprobe reports a PID as a stream, and counts its sections as packets, only when a PMT declares
# it, and only for SCTE-35 (type 0x86 in a program registered "CUEI"); the back end sends no PSI,
# so a PAT and a PMT that declare PID 1001 so go in front, as a multiplexer would add them. Each
# packet of the stream carries one whole section, so ffprobe's packet count is the packet count.
psi="$scratch/psi.ts"
perl -e '
  my ($pid) = @ARGV;
  sub crc32 { my $crc = 0xFFFFFFFF;
    for my $byte (unpack("C*", $_[0])) { $crc ^= $byte << 24;
      for (1 .. 8) { $crc = $crc & 0x80000000 ? (($crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF : ($crc << 1) & 0xFFFFFFFF } }
    return $crc; }
  sub section { my ($tableId, $body) = @_;
    my $s = pack("Cn", $tableId, 0xB000 | (length($body) + 9)) . pack("nCCC", 1, 0xC1, 0, 0) . $body;
    return $s . pack("N", crc32($s)); }
  sub packet { my ($packetPid, $section) = @_;
    my $p = pack("CnC", 0x47, 0x4000 | $packetPid, 0x10) . "\0" . $section;
    return $p . ("\xFF" x (188 - length($p))); }
  my $pmtPid = 0x100;
  print packet(0, section(0x00, pack("nn", 1, 0xE000 | $pmtPid)));
  print packet($pmtPid, section(0x02, pack("nn", 0xFFFF, 0xF006) . "\x05\x04CUEI" . pack("Cnn", 0x86, 0xE000 | $pid, 0xF000)));
' "$pid" >"$psi"
probe() {  # FILE: ffprobe's stream line on stdout, its debug log in FILE.log
  "$ffprobe" -v debug -count_packets -show_entries stream=id,nb_read_packets -of compact \
      "concat:$psi|$1" 2>"$1.log" | grep '^stream|' || true
}
continuityErrors() { grep -c -i 'continuity check failed' "$1.log" || true; }

# The check is known to see a lost packet: one dropped from a slice of the stream.
slice="$scratch/slice.ts"
{ dd if="$stream" bs=188 count=500 status=none; dd if="$stream" bs=188 skip=501 count=499 status=none; } >"$slice"
expect "ffprobe on a slice with a lost packet" "$(probe "$slice")" "stream|id=$(printf '0x%x' "$pid")|nb_read_packets=999"
grep -q "Continuity check failed for pid $pid expected 5 got 6" "$slice.log" \
    || fail "ffprobe did not name the lost packet: $(grep -i continuity "$slice.log")"

expect "ffprobe on the day" "$(probe "$stream")" "stream|id=$(printf '0x%x' "$pid")|nb_read_packets=$packets"
expect "continuity errors in the day" "$(continuityErrors "$stream")" 0

# The stream as a production of its own: every module whole, with its trigger where it was made.
inspected="$scratch/inspect"
mkdir "$inspected"
cp "$config" "$inspected/"
ln -s "$stream" "$inspected/$playtime.modules.mpeg"
"$streamer" inspect --backend mpeg --dir "$inspected" --playtime "$playtime" --json >"$scratch/inspect.json"
summary=$("$jq" -c '.summary | {modules, segmentsFound, pauseTriggers, resumeTriggers, modulesWithoutTrigger,
                                badChecksums, trailingBytes, problems}' "$scratch/inspect.json")
expect "inspect summary" "$summary" \
    "{\"modules\":$modules,\"segmentsFound\":$segments,\"pauseTriggers\":$segments,\"resumeTriggers\":$((segments - 1)),\"modulesWithoutTrigger\":0,\"badChecksums\":0,\"trailingBytes\":0,\"problems\":[]}"
# shellcheck disable=SC2016  # $per, $uid and $size are jq's
wrong=$("$jq" -r --argjson per "$modulesPerSegment" --argjson uid "$uid" --argjson size "$moduleSize" '
  def expected(i): if i == 0 then "START_PRODUCTION"
                   elif i % $per == 0 then "RESUME_PRODUCTION"
                   elif i % $per == $per - 1 then "PAUSE_PRODUCTION"
                   else "TICK" end;
  [.modules | to_entries[] | .key as $i | .value
   | select(.index != $i or .offset != $i * $size or .hasTrigger != true or .checksumOk != true
            or .uid != $uid or .trigger != expected($i))
   | "module \(.index): \(.trigger) uid \(.uid) checksum \(.checksumOk)"]
  | (length | tostring), .[:5][]' "$scratch/inspect.json")
nWrong=$(head -n 1 <<<"$wrong")
[ "$nWrong" = 0 ] || fail "$nWrong modules out of place or with a wrong trigger, UID or checksum: $(tail -n +2 <<<"$wrong" | paste -sd ';')"

note "a day of $modules modules, $packets packets on PID $pid, checked in $(($(nowMs) - started)) ms"
