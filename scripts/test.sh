#!/usr/bin/env bash
# Installs what is missing, builds the release binary, and runs every test: the unit tests and the network lab on
# the installed binary, then the same under AddressSanitizer and UndefinedBehaviorSanitizer;
# the explainer's web page in headless Chromium;
# the x86-64 and aarch64 release archives, the whole lab on both executables (aarch64 under
# qemu), the aarch64 unit tests, and both archives rebuilt byte for byte in another clone; a
# clean clone built and unit-tested on Debian 13; then a short run of every fuzz target
# (FUZZ_SECONDS each, default 10).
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
  ctest --preset "$preset" -LE browser
done

# The explainer's web page (built by the debug preset) in headless Chromium: the command's JSON
# on every example report, hostile reports inert, nothing fetched; about a minute. The page must
# have been built: no test to run is a failure.
echo "== explainer page: network-checker-explain.html in headless Chromium"
if ! ctest --preset debug -L browser --no-tests=error --verbose >build/debug/browser-test.log 2>&1; then
  cat build/debug/browser-test.log
  exit 1
fi
grep -E '^[0-9]+: (figure|checked|browser test|SKIPPED)' build/debug/browser-test.log || true

# The lab on a release executable: the scenarios expect a test build's BEGIN line, a release
# prints its own version and date (release.sh wrote them to build/PRESET/begin).
release_lab() { # PRESET [WRAPPER...]
  local preset=$1 status=0
  shift
  "$@" python3 lab/lab.py --binary "build/$preset/stage/bin/network-checker" \
    --labd build/debug/lab/labd --begin "$(cat "build/$preset/begin")" || status=$?
  # 77: the lab cannot run here (no root, no user namespaces); it said why.
  [ "$status" -eq 0 ] || [ "$status" -eq 77 ]
}

# Releases are built on Debian 12: the static executables it links run on every later Debian
# (and on Debian 13, as the lab's static roots show), and the static build's libcurl comes from
# Debian 12's curl source with its patch series.
if [ "$(. /etc/os-release && echo "${VERSION_ID:-}")" = 12 ]; then
  echo "== static: the release archive (one static PIE, relinked byte for byte), the whole lab on it"
  bash scripts/release.sh
  release_lab static

  echo "== static-aarch64: the release archive for 64-bit ARM, cross-compiled"
  bash scripts/release.sh aarch64
  echo "== static-aarch64: the unit tests, built for aarch64, and the whole lab, under qemu"
  cmake --preset static-aarch64 -B build/static-aarch64-tests -DNETWORK_CHECKER_TESTS=ON >/dev/null
  cmake --build build/static-aarch64-tests -j2
  if [ "$(id -u)" -eq 0 ]; then
    # Through binfmt_misc, so that GoogleTest's death tests can execute the test binary again.
    # Left out (they run in the x86-64 builds): the tests that count the process's threads,
    # since qemu-user adds threads of its own to /proc/self/task, and the one whose 100 ms
    # budget must outlast a loopback TLS handshake, which takes longer than that under the
    # emulator.
    bash scripts/with-aarch64-binfmt.sh ctest --test-dir build/static-aarch64-tests -L unit -j2 \
      --output-on-failure -E "$(printf '%s|' \
        '^HttpGet\.LooksUpEachHostOnceThroughTheToolsResolver$' \
        '^HttpGet\.SocksProxiesThatTakeAnAddressGetTheToolsLookup$' \
        '^HttpGet\.AHostBeginningWithADashIsReachedAtTheAddressLookedUp$' |
        sed 's/|$//')|^TrustStore\.AHugeBundleIsReadOnlyWithinTheProbesTime$"
    release_lab static-aarch64 bash scripts/with-aarch64-binfmt.sh
  else
    echo "SKIPPED: the aarch64 tests and lab: registering the emulator with binfmt_misc needs root"
  fi

  echo "== reproducible: both archives again, from a clone at another path"
  bash scripts/check-reproducible.sh x86_64 aarch64

else
  echo "SKIPPED: the release archives and their lab runs: releases are built on Debian 12"
fi

if [ "$(. /etc/os-release && echo "${VERSION_ID:-}")" = 12 ]; then
  echo "== Debian 13: a clean clone built and unit-tested in a Debian 13 root (kept between runs)"
  status=0
  started=$SECONDS
  bash scripts/debian13-check.sh || status=$?
  echo "== Debian 13: $((SECONDS - started)) s"
  # 77: no root here, so no Debian root can be made; it said why.
  [ "$status" -eq 0 ] || [ "$status" -eq 77 ]
fi

echo "== fuzz: every target for a short run"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
echo "== test.sh: every step passed in $SECONDS s"
