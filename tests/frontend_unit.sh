#!/usr/bin/env bash
# The interface's unit tests (Vitest). Exits 77 (skipped) when Node or the interface's packages
# are not installed, so the rest of the suite still runs; `./dev deps` installs them.
set -uo pipefail
dir="$1/frontend"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "frontend_unit: skipped, node/npm not installed (./dev deps)"; exit 77
fi
if [[ ! -d "$dir/node_modules" ]]; then
  echo "frontend_unit: skipped, $dir/node_modules missing (./dev deps)"; exit 77
fi
cd "$dir" && exec npm run --silent test
