#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine lacks to build, test and run the lab.
# Idempotent: packages already present are left alone. Uses sudo when not root.
set -euo pipefail

packages=(
  # build
  build-essential g++ cmake ninja-build pkg-config git
  # libraries
  libssl-dev libcurl4-openssl-dev libc-ares-dev libfmt-dev
  # tests, formatting, fuzzing
  libgtest-dev libgmock-dev googletest clang-format clang-16 libclang-rt-16-dev
  # the network lab: namespaces, certificates, orchestration, a real NTP server
  iproute2 openssl ca-certificates python3 procps util-linux
  # benchmarks and leak checks
  valgrind time curl dnsutils strace ntpsec-ntpdig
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
