#!/usr/bin/env bash
# Builds and tests the checkout on Debian 13 (trixie) as a newcomer's machine would: in a
# minimal Debian 13 root (debootstrap --variant=minbase from the machine's own Debian mirror),
# where scripts/install-deps.sh --build installs what the build needs under Debian 13's names;
# then the format check with Debian 13's clang-format, the release and debug presets with
# warnings as errors (g++ 14, c-ares 1.34, OpenSSL 3.5, libcurl 8.14) and every unit test.
#
# The root is made once and kept in NC_ROOTS (default /var/cache/network-checker/roots): the
# next run (CI's too) only updates what install-deps.sh finds missing. Needs root. Everything
# is mounted in a private mount namespace that ends with the script.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "debian13-check: SKIPPED: making and entering a Debian root needs root"
  exit 77
fi
roots="${NC_ROOTS:-/var/cache/network-checker/roots}"
root="$roots/trixie"

# The machine's own Debian mirror: the URI of its apt entry for its release (none: empty).
mirror=$(python3 scripts/apt_sources.py mirror || true)
if [ ! -f "$root/.complete" ]; then
  if [ -z "$mirror" ]; then
    echo "debian13-check: the machine's apt sources name no Debian mirror" >&2
    exit 1
  fi
  echo "debian13-check: making a Debian 13 root with debootstrap (once; kept in $roots)"
  rm -rf "$root.tmp"
  mkdir -p "$roots"
  timeout 1200 debootstrap --variant=minbase trixie "$root.tmp" "$mirror" >"$roots/trixie.log" 2>&1 ||
    {
      tail -5 "$roots/trixie.log" >&2
      exit 1
    }
  version=$(cat "$root.tmp/etc/debian_version")
  case "$version" in
    13.*) ;;
    *)
      echo "debian13-check: debootstrap made Debian $version, not 13" >&2
      exit 1
      ;;
  esac
  echo "$version" >"$root.tmp/.complete"
  rm -rf "$root"
  mv "$root.tmp" "$root"
fi
echo "debian13-check: Debian $(cat "$root/etc/debian_version") root in $root"

# A clean clone of what is checked out here, as CI builds it, in a directory of this run's own
# (two checkouts may be checked at once), removed at the end.
work=$(mktemp -d "$root/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
git clone -q "$PWD" "$work/src"
if ! git diff --quiet HEAD; then
  # Uncommitted changes of a developer's tree go along, so that the check is of the tree.
  git diff HEAD | (cd "$work/src" && git apply)
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

inside='set -euo pipefail
cd "/${WORK}/src"
bash scripts/install-deps.sh --build
if ! dpkg-query -W -f="\${Status}" clang-format 2>/dev/null | grep -q "install ok installed"; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang-format >/dev/null
fi
echo "== Debian 13: format, with $(clang-format --version)"
git ls-files "*.cpp" "*.h" | xargs clang-format --dry-run --Werror
echo "== Debian 13: release build, $(g++ --version | head -1)"
cmake --preset release >/dev/null
cmake --build --preset release
echo "== Debian 13: debug build and the unit tests"
cmake --preset debug >/dev/null
cmake --build --preset debug
ctest --preset debug -L unit'

unshare --mount --propagation private bash -c '
  set -euo pipefail
  root=$1
  mount --rbind /proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 WORK="$3" bash -c "$2"' debian13-check "$root" "$inside" "$(basename "$work")"
