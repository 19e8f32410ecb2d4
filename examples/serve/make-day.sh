#!/usr/bin/env bash
# Writes the PUT body of a short day for day.toml's channel, its first entry a minute from now:
# hard and soft starts, breaks, a hard start that cuts the entry before it, and gaps that the
# filler fills; six minutes in all. Starts are UTC with milliseconds, as the API takes them.
# news and promo play 30 modules of 2 s each: a minute.
# Usage: examples/serve/make-day.sh > day.json
set -euo pipefail
first=$(( $(date -u +%s) + 60 ))
at() { date -u -d "@$(( first + $1 ))" +%Y-%m-%dT%H:%M:%S.000Z; }
cat <<JSON
{"entries": [
  {"id": "news-1", "start": "$(at 0)", "start_mode": "hard", "dir": "news", "playtime": 1,
   "breaks": [{"at_ms": 20000, "ms": 6000}]},
  {"id": "promo-1", "start": "$(at 70)", "start_mode": "soft", "dir": "promo", "playtime": 1},
  {"id": "news-2", "start": "$(at 180)", "start_mode": "hard", "dir": "news", "playtime": 1},
  {"id": "promo-2", "start": "$(at 210)", "start_mode": "hard", "dir": "promo", "playtime": 1,
   "breaks": [{"at_ms": 10000, "ms": 4000}, {"at_ms": 40000, "ms": 4000}]},
  {"id": "news-3", "start": "$(at 300)", "start_mode": "hard", "dir": "news", "playtime": 1}
]}
JSON
