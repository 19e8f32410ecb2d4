#!/usr/bin/env bash
# The README's session with the sample configuration of examples/serve: two channels at once, one
# paused and resumed with curl. Run on a copy of the example with a free port, so it never meets a
# service of the machine; the service is killed and reaped on every way out.
# Usage: serveExampleTest.sh STREAMER EXAMPLE-DIR WORK-DIR
set -euo pipefail
streamer=$1 example=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cp -r "$example/." "$work/"
rm -rf "$work/content" "$work/out" "$work"/asrun.db*
port=$(/usr/bin/python3 -c 'import serveharness; print(serveharness.free_port())')  # the harness on PYTHONPATH
sed -i "s/^listen = \"127.0.0.1:8080\"/listen = \"127.0.0.1:$port\"/" "$work/serve.toml"
grep -q "127.0.0.1:$port" "$work/serve.toml"
"$work/make-content.sh" "$streamer"

"$streamer" serve --config "$work/serve.toml" 2> "$work/serve.log" &
pid=$!
trap 'kill -9 $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
api=http://127.0.0.1:$port
for _ in $(seq 300); do curl -sf "$api/healthz" >/dev/null && break; sleep 0.1; done

state() { curl -sf "$api/api/channels/$1" | jq -r .state; }
wait_state() {
  for _ in $(seq 300); do [ "$(state "$1")" = "$2" ] && return 0; sleep 0.1; done
  echo "channel $1 never read $2"; cat "$work/serve.log"; exit 1
}

curl -sf --json '{"dir": "news", "playtime": 1}' "$api/api/channels/news/play" >/dev/null
curl -sf --json '{"dir": "shop", "playtime": 1}' "$api/api/channels/shop/play" >/dev/null
wait_state news RUNNING
wait_state shop RUNNING
curl -sf --json '{}' "$api/api/channels/news/pause" | jq -e '.state == "PAUSED"' >/dev/null
wait_state news PAUSED
[ "$(state shop)" = RUNNING ]
curl -sf --json '{}' "$api/api/channels/news/resume" >/dev/null
wait_state news RUNNING
curl -sf "$api/api/channels" | jq -e '[.channels[].state] == ["RUNNING", "RUNNING"]' >/dev/null
curl -sf "$api/api/channels/news/asrun?limit=5" | jq -e '.entries | length > 0' >/dev/null

# The shop channel runs its breaks itself: it pauses at the end of the first segment and resumes
# after 4 s, so the first module of the second segment goes out with its resume trigger.
for _ in $(seq 600); do
  curl -sf "$api/api/channels/shop/asrun?limit=50" |
    jq -e 'any(.entries[]; .module == 10 and .kind == "DATA" and .trigger == "RESUME_PRODUCTION")' >/dev/null && break
  sleep 0.1
done
curl -sf "$api/api/channels/shop/asrun?limit=50" |
  jq -e 'any(.entries[]; .module == 10 and .trigger == "RESUME_PRODUCTION")' >/dev/null ||
  { echo "the shop channel's break never ended"; cat "$work/serve.log"; exit 1; }

kill -TERM $pid
wait $pid
trap - EXIT
grep -q "stopping on SIGTERM" "$work/serve.log"
echo "the example's session passed"
