#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds and runs the example host
# against it with find_package(Streamer).
set -euo pipefail
build_dir=$1
example_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build_dir" --prefix "$scratch/prefix" > "$scratch/install.log"
cmake -S "$example_dir" -B "$scratch/build" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" > "$scratch/configure.log"
cmake --build "$scratch/build" > "$scratch/build.log"
"$scratch/build/embed" "$scratch/content" | tee "$scratch/run.log"
grep -q "Playtime ID 77 cued." "$scratch/run.log"
grep -q "Sizes: Module = 940; Static = 752; Dynamic = 188" "$scratch/run.log"
test "$(grep -c '^on air: playtime 77, DATA module' "$scratch/run.log")" -eq 3
grep -q "^on air: playtime 77, DATA module 2, trigger NONE, due 00:00:04, sent 00:00:04" "$scratch/run.log"
grep -q "^play of playtime 77 ended: END_OF_DATA" "$scratch/run.log"
test "$(stat -c %s "$scratch/content/77.ts")" -eq $((3 * 752))
