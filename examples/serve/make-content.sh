#!/usr/bin/env bash
# Writes the two productions that examples/serve/serve.toml plays, with `streamer make`.
# Usage: examples/serve/make-content.sh [PATH-TO-streamer]   (default: streamer on PATH)
set -euo pipefail
streamer=${1:-streamer}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/content" "$here/out"
"$streamer" make --backend mpeg --dir "$here/content/news" --segments 3 --modules-per-segment 10 >/dev/null
"$streamer" make --backend opentv --dir "$here/content/shop" --segments 3 --modules-per-segment 10 >/dev/null
echo "made $here/content/news and $here/content/shop"
