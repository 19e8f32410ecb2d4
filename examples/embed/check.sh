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
