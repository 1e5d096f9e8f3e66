#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 16 on Debian 12, the default clang on Debian 13) and runs each for SECONDS (default 60) on a copy of
# its seed corpus in fuzz/corpus/<target>. A crash leaves its input in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

# Debian 12 names the clang that fits its libstdc++ clang++-16; Debian 13's own clang++ does.
fuzz_cxx=clang++-16
command -v "$fuzz_cxx" >/dev/null || fuzz_cxx=clang++
cmake --preset fuzz -DCMAKE_CXX_COMPILER="$fuzz_cxx" >/dev/null
targets=$(for f in fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
# shellcheck disable=SC2086
cmake --build --preset fuzz --target $targets

mkdir -p build/fuzz/findings
status=0
passed=0
failed=0
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  seeds="fuzz/corpus/${name%_fuzz}"
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "== $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 \
      -artifact_prefix="build/fuzz/findings/${name}-" "$work" 2>"build/fuzz/${name}.log"; then
    echo "$name: FOUND A FAILURE; see build/fuzz/${name}.log and build/fuzz/findings/"
    tail -n 30 "build/fuzz/${name}.log"
    status=1
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
    tail -n 1 "build/fuzz/${name}.log"
  fi
  rm -rf "$work"
done
echo "fuzz: $passed passed, $failed failed"
exit "$status"
