#!/usr/bin/env bash
# Installs what is missing, builds the release binary into dist/bin and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
cmake --install build/release --prefix dist >/dev/null
exec dist/bin/network-checker "$@"
