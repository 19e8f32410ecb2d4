#!/usr/bin/env bash
# Writes the productions that examples/serve/serve.toml and day.toml play, with `streamer make`:
# news, shop, promo (a minute each) and loop (day.toml's filler, 10 s).
# Usage: examples/serve/make-content.sh [PATH-TO-streamer]   (default: streamer on PATH)
set -euo pipefail
streamer=${1:-streamer}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/content" "$here/out"
"$streamer" make --backend mpeg --dir "$here/content/news" --segments 3 --modules-per-segment 10 >/dev/null
"$streamer" make --backend opentv --dir "$here/content/shop" --segments 3 --modules-per-segment 10 >/dev/null
"$streamer" make --backend mpeg --dir "$here/content/promo" --segments 3 --modules-per-segment 10 --uid 2 >/dev/null
"$streamer" make --backend mpeg --dir "$here/content/loop" --segments 1 --modules-per-segment 5 --uid 3 >/dev/null
echo "made news, shop, promo and loop under $here/content"
