#!/usr/bin/env bash
# The sysroot of the aarch64 cross build: Debian's arm64 packages of the same versions as the
# machine's x86-64 ones (glibc, libstdc++, libgcc, OpenSSL, c-ares, and GoogleTest for the unit
# tests), fetched through a private apt configuration and unpacked with `dpkg -x`: the machine's
# own package set gets nothing but the cross compiler and the emulator.
# cmake/aarch64-linux-gnu.cmake makes that sysroot the only source of headers and libraries (the
# cross compiler's own libc6-dev and libstdc++ packages are older builds than the machine's).
#
#   arm64-sysroot.sh stamp            prints what the sysroot is made of ("PACKAGE:arm64=VERSION ")
#   arm64-sysroot.sh build ROOT APT   makes ROOT/sysroot, and ROOT/debs/PACKAGE.deb of each
#                                     package, through APT (private-apt.sh update APT arm64)
#
# build is skipped while ROOT/sysroot.stamp holds the same stamp.
set -euo pipefail
scripts="$(cd "$(dirname "$0")" && pwd)"

# All are Multi-Arch: same, so both architectures are built from one source version.
packages=(libc6-dev libc6 linux-libc-dev libstdc++-12-dev libgcc-12-dev libgcc-s1
  libstdc++6 libssl-dev libssl3 libc-ares-dev libc-ares2 libgtest-dev libgmock-dev)

installed_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true
}

stamp() {
  local p v out=""
  for p in "${packages[@]}"; do
    v=$(installed_version "$p")
    if [ -z "$v" ]; then
      echo "arm64-sysroot: $p is not installed; its version picks the arm64 one" >&2
      exit 1
    fi
    out+="$p:arm64=$v "
  done
  echo "$out"
}

# apt-cache ARGS... through the private configuration of build's $apt_dir.
apt_cache() {
  bash "$scripts/private-apt.sh" run "$apt_dir" apt-cache "$@"
}

build() { # ROOT APT
  local root apt_dir want sysroot
  root=$(realpath -m "$1")
  apt_dir=$2
  want=$(stamp)
  sysroot="$root/sysroot"
  if [ -f "$root/sysroot.stamp" ] && [ "$(cat "$root/sysroot.stamp")" = "$want" ]; then
    return 0
  fi
  rm -rf "$sysroot" "$root/debs" "$root/sysroot.stamp"
  mkdir -p "$sysroot" "$root/debs"
  echo "== arm64-sysroot: ${want% }"
  # The machine's version where the archive still has it; else the archive's newest of the
  # release (the machine lags behind a security update): the versions file names the one used.
  local wanted=() p v newest deb
  for p in "${packages[@]}"; do
    v=$(installed_version "$p")
    if [ -z "$(apt_cache show "$p:arm64=$v" 2>/dev/null)" ]; then
      newest=$(apt_cache policy "$p:arm64" | awk '/Candidate:/ {print $2}')
      echo "arm64-sysroot: the archive no longer has $p $v; taking $newest"
      v=$newest
    fi
    wanted+=("$p:arm64=$v")
  done
  bash "$scripts/private-apt.sh" download "$apt_dir" "$root/debs" "${wanted[@]}"
  for p in "${packages[@]}"; do
    deb=("$root/debs/${p}_"*_arm64.deb)
    mv "${deb[0]}" "$root/debs/$p.deb"
    dpkg -x "$root/debs/$p.deb" "$sysroot"
  done
  echo "$want" >"$root/sysroot.stamp"
}

case "${1:-}" in
  stamp)
    [ $# -eq 1 ] || exec bash "$0"
    stamp
    ;;
  build)
    [ $# -eq 3 ] || exec bash "$0"
    build "$2" "$3"
    ;;
  *)
    sed -n '/^#   arm64-sysroot.sh/,/^#$/s/^#   //p' "$0" >&2
    exit 2
    ;;
esac
