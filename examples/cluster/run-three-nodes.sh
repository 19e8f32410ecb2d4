#!/usr/bin/env bash
# Three nodes of one cluster on this machine (ports 8081-8083, source addresses 127.0.0.2-.4),
# sharing one PostgreSQL database: plays both channels, kills the node that owns "news" and
# shows the channel on air from the next node. Stops the nodes at the end (or on Ctrl-C).
# Usage: examples/cluster/run-three-nodes.sh PATH-TO-streamer postgresql://USER@HOST/DATABASE
set -euo pipefail
streamer=$1
database=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/content"
for name in news shop; do
  [ -d "$here/content/$name" ] ||
    "$streamer" make --backend mpeg --dir "$here/content/$name" --segments 0 --modules-per-segment 600 >/dev/null
done
declare -A pid
stop() { for node in "${!pid[@]}"; do kill -TERM "${pid[$node]}" 2>/dev/null || true; done; wait; }
trap stop EXIT
port=8080
for node in a b c; do
  port=$((port + 1))
  source=127.0.0.$((port - 8079))
  sed -e "s|NODE|$node|; s|PORT|$port|g; s|DATABASE|$database|; s|SOURCE|$source|g" "$here/serve.toml" >"$here/node-$node.toml"
  "$streamer" serve --config "$here/node-$node.toml" 2>"$here/node-$node.log" &
  pid[$node]=$!
done
for port in 8081 8082 8083; do
  for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/healthz" >/dev/null && break; sleep 0.1; done
done
api=http://127.0.0.1:8083/api/channels      # any node answers for every channel
curl -s --json '{"dir": "news", "playtime": 1}' "$api/news/play" >/dev/null
curl -s --json '{"dir": "shop", "playtime": 1}' "$api/shop/play" >/dev/null
sleep 5
curl -s http://127.0.0.1:8083/api/cluster | jq -c '.nodes[] | {node, live, channels}'
owner=$(curl -s "$api/news" | jq -r .owner)
echo "news is on air from node $owner; kill -9 of node $owner"
kill -9 "${pid[$owner]}"
unset "pid[$owner]"
sleep 3
curl -s "$api/news" | jq -c '{name, state, owner, epoch, last_module}'
curl -s http://127.0.0.1:8083/metrics | grep -E '^streamer_cluster_(channels_owned|takeovers_total)'
