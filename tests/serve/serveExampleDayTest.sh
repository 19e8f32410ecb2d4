#!/usr/bin/env bash
# The README's day with examples/serve/day.toml: the content made, the day of make-day.sh loaded
# through the API and taken whole, the filler on air before the first entry, and the schedule,
# its reconciliation (JSON and CSV) and the history of the load read back. The day itself plays
# for minutes and is left to serveSchedule; here the example's files are what is checked. Run on
# a copy with a free port; the service is killed and reaped on every way out.
# Usage: serveExampleDayTest.sh STREAMER EXAMPLE-DIR WORK-DIR
set -euo pipefail
streamer=$1 example=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cp -r "$example/." "$work/"
rm -rf "$work/content" "$work/out" "$work"/*.db* "$work/day.json"
port=$(/usr/bin/python3 -c 'import serveharness; print(serveharness.free_port())')  # the harness on PYTHONPATH
sed -i "s/^listen = \"127.0.0.1:8080\"/listen = \"127.0.0.1:$port\"/" "$work/day.toml"
grep -q "127.0.0.1:$port" "$work/day.toml"
"$work/make-content.sh" "$streamer" >/dev/null

"$streamer" serve --config "$work/day.toml" 2> "$work/serve.log" &
pid=$!
trap 'kill -9 $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
fail() { echo "$1"; cat "$work/serve.log"; exit 1; }
api=http://127.0.0.1:$port/api/channels/day
for _ in $(seq 300); do curl -sf "http://127.0.0.1:$port/healthz" >/dev/null && break; sleep 0.1; done

# Nothing is scheduled yet: the filler plays.
for _ in $(seq 300); do
  curl -sf "$api" | jq -e '.schedule.filler and .state == "RUNNING"' >/dev/null && break
  sleep 0.1
done
curl -sf "$api" | jq -e '.schedule.filler' >/dev/null || fail "the filler is not on air"

"$work/make-day.sh" > "$work/day.json"
ids='["news-1","promo-1","news-2","promo-2","news-3"]'
curl -sf -X PUT --json @"$work/day.json" "$api/schedule" |
  jq -e --argjson ids "$ids" '[.entries[].id] == $ids and all(.entries[]; .state == "planned")' >/dev/null ||
  fail "the example's day was not taken whole"
curl -sf "$api" | jq -e '.schedule.next == "news-1" and .schedule.mode == "auto"' >/dev/null ||
  fail "the first entry is not next"
# Starts in the channel's zone, with Oslo's offset.
curl -sf "$api/schedule" | jq -e 'all(.entries[]; .start_local | test("[+]0[12]:00$"))' >/dev/null ||
  fail "local starts lack the zone's offset"
curl -sf "$api/reconcile" | jq -e --argjson ids "$ids" '[.entries[].id] == $ids and all(.entries[]; .verdict == "due")' \
  >/dev/null || fail "the day does not reconcile as due"
[ "$(curl -sf "$api/reconcile?format=csv" | /usr/bin/python3 -c 'import csv, sys; print(len(list(csv.DictReader(sys.stdin))))')" = 5 ] ||
  fail "the reconciliation's CSV has not five lines"
for _ in $(seq 100); do
  curl -sf "$api/history" | jq -e 'any(.entries[]; .what == "schedule-replaced" and .source == "api")' >/dev/null && break
  sleep 0.1
done
curl -sf "$api/history" | jq -e 'any(.entries[]; .what == "schedule-replaced" and .source == "api")' >/dev/null ||
  fail "the load is not in the history"

kill -TERM $pid
wait $pid
trap - EXIT
echo "the example's day passed"
