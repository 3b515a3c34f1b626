#!/usr/bin/env bash
# Runs one of the soak scripts with Node: exits 77 (skipped) when Node is missing.
#   tests/soak/run.sh soak.mjs <program> [minutes] [--out DIR] [--ws-clients PATH]
#   tests/soak/run.sh idle.mjs <program> [seconds]
#   tests/soak/run.sh --test            the growth verdict's own tests
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if ! command -v node >/dev/null; then
  echo "soak: skipped, node not installed (./dev deps)"; exit 77
fi
if [[ "${1:-}" == --test ]]; then
  exec node --test "$here/growth_test.mjs"
fi
script="$1"; shift
exec node "$here/$script" "$@"
