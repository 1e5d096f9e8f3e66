#!/usr/bin/env bash
# Installs everything a fresh Debian 12 or 13 machine lacks to build, test and run the lab,
# under the names each release gives its packages. Idempotent: packages already present are
# left alone. Uses sudo when not root.
#   --build   only what building and the unit tests need (the Debian 13 check in CI)
set -euo pipefail

only_build=false
[ "${1:-}" = "--build" ] && only_build=true

# The fuzz targets need a clang whose <expected> support matches libstdc++: Debian 12 ships it
# as clang-16 (its default clang is 14), Debian 13 as its default clang.
release=$(. /etc/os-release && echo "${VERSION_ID:-}")
case "$release" in
  12) fuzz_clang=(clang-16 libclang-rt-16-dev) ;;
  *) fuzz_clang=(clang libclang-rt-dev) ;;
esac
# The explainer's web page is the explainer's C++ built for wasm32 (WASI) by clang, against
# libc++ with std::expected: on Debian 12 clang 16 (its Emscripten and default clang are 14,
# whose libc++ lacks it), on Debian 13 its clang 19; wasi-libc is the C library in both.
case "$release" in
  12) web_clang=(clang-16 lld-16 libc++-16-dev-wasm32 libc++abi-16-dev-wasm32
    libclang-rt-16-dev-wasm32 wasi-libc) ;;
  *) web_clang=(clang-19 lld-19 libc++-19-dev-wasm32 libc++abi-19-dev-wasm32
    libclang-rt-19-dev-wasm32 wasi-libc) ;;
esac

packages=(
  # build
  build-essential g++ cmake ninja-build pkg-config git python3
  # libraries
  libssl-dev libcurl4-openssl-dev libc-ares-dev libfmt-dev
  # unit tests
  libgtest-dev libgmock-dev googletest
  # the explainer's web page
  "${web_clang[@]}"
)
$only_build || packages+=(
  # formatting, fuzzing
  clang-format "${fuzz_clang[@]}"
  # the network lab: namespaces, certificates, orchestration, a real NTP server
  iproute2 openssl ca-certificates python3 procps util-linux
  # the web page's test in a real browser: headless Chromium through its WebDriver
  chromium chromium-driver python3-selenium
  # benchmarks and leak checks
  valgrind time curl bind9-dnsutils strace ntpsec-ntpdig
  # the static release build (libcurl from Debian's source), its man page, the Debian 11 test
  dpkg-dev patch xz-utils mandoc debootstrap
  # the aarch64 release: Debian's cross compiler and the user-mode emulator for its tests
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
