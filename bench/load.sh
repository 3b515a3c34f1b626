#!/usr/bin/env bash
# Load test of the control server on loopback, bounded in time:
#   - starts build/cmd/vernalux/vernalux headless on PORT (default 18004) with FRONTEND_DIR set to
#     a small fixture tree (an index page and a 64 KiB script under _next/),
#   - connects CLIENTS (default 100) WebSocket clients to /ws/translation and keeps them open,
#   - runs wrk (THREADS threads, CONNS connections, DURATION seconds) against the static script,
#   - stops everything it started (also on Ctrl-C or failure) and prints wrk's figures.
# Usage: bench/load.sh            (after ./dev build)
#        PORT=19000 DURATION=20 CONNS=64 bench/load.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
PORT="${PORT:-18004}"
CLIENTS="${CLIENTS:-100}"
DURATION="${DURATION:-10}"
THREADS="${THREADS:-2}"
CONNS="${CONNS:-32}"

command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)"; exit 1; }
[[ -x "$BUILD/cmd/vernalux/vernalux" && -x "$BUILD/bench/vx_ws_clients" ]] || { echo "run ./dev build first"; exit 1; }

fixture="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$fixture"
}
trap cleanup EXIT INT TERM

mkdir -p "$fixture/_next/static/chunks"
printf '<!DOCTYPE html><html><body>load</body></html>' >"$fixture/index.html"
head -c 65536 /dev/zero | tr '\0' 'a' >"$fixture/_next/static/chunks/app.js"

VERNALUX_HEADLESS=1 VERNALUX_PORT="$PORT" FRONTEND_DIR="$fixture" "$BUILD/cmd/vernalux/vernalux" &
pids+=($!)
for _ in $(seq 100); do
  curl -fs -o /dev/null "http://127.0.0.1:$PORT/" && break
  sleep 0.05
done

"$BUILD/bench/vx_ws_clients" "$PORT" "$CLIENTS" "$((DURATION + 5))" &
pids+=($!)
sleep 1

url="http://127.0.0.1:$PORT/_next/static/chunks/app.js"
echo "== wrk -t$THREADS -c$CONNS -d${DURATION}s $url  ($CLIENTS WebSocket clients connected)"
timeout "$((DURATION + 30))" wrk -t"$THREADS" -c"$CONNS" -d"${DURATION}s" --latency "$url"
echo "== index page, same load"
timeout "$((DURATION + 30))" wrk -t"$THREADS" -c"$CONNS" -d"${DURATION}s" --latency "http://127.0.0.1:$PORT/"
