#!/usr/bin/env bash
# Installs what is missing, builds the release binary, and runs every test: the unit tests and the network lab on
# the installed binary, then the same under AddressSanitizer and UndefinedBehaviorSanitizer,
# then a short run of every fuzz target (FUZZ_SECONDS each, default 10).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== format: every C++ file as clang-format writes it"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== release: the shipped build must build too"
cmake --preset release >/dev/null
cmake --build --preset release

echo "== plain release: the build a packager types, with the unit tests, warnings as errors"
cmake -S . -B build/plain-release -DCMAKE_BUILD_TYPE=Release -DNETWORK_CHECKER_WERROR=ON \
  >/dev/null
cmake --build build/plain-release -j2
ctest --test-dir build/plain-release -L unit -j2 --output-on-failure

for preset in debug asan; do
  echo "== $preset: configure, build, install"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  cmake --install "build/$preset" --prefix "build/$preset/stage" >/dev/null
  echo "== $preset: tests"
  ctest --preset "$preset"
done

echo "== static: the release archive (one static PIE), and the whole network lab on it"
bash scripts/release.sh
status=0
python3 lab/lab.py --binary build/static/stage/bin/network-checker --labd build/debug/lab/labd ||
  status=$?
# 77: the lab cannot run here (no root, no user namespaces); it said why.
[ "$status" -eq 0 ] || [ "$status" -eq 77 ]

echo "== fuzz: every target for a short run"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
