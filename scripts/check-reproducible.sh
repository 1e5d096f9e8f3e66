#!/usr/bin/env bash
# Checks that a release archive depends on the commit and the Debian packages only: builds it
# again (scripts/release.sh, libcurl and libfmt included) in a fresh clone at another path, and
# compares the bytes with the archive that this tree's release.sh left in dist/.
#
#   check-reproducible.sh [ARCH...]      (x86_64 by default; run release.sh ARCH first)
set -euo pipefail
cd "$(dirname "$0")/.."

archs=("${@:-x86_64}")
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "check-reproducible: the tree has uncommitted changes; a clone would not hold them" >&2
  exit 1
fi
# Deeper, longer and elsewhere than the checkout: any path that leaks changes the bytes.
scratch=$(mktemp -d /tmp/nc-reproducible.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
clone="$scratch/another/place/for/network-checker"
git clone -q --no-local . "$clone"
git -C "$clone" checkout -q "$(git rev-parse HEAD)"

status=0
for arch in "${archs[@]}"; do
  began=$(date +%s)
  if ! (cd "$clone" && bash scripts/release.sh "$arch") >"$scratch/release-$arch.log" 2>&1; then
    cat "$scratch/release-$arch.log" >&2
    echo "check-reproducible: release.sh $arch failed in the clone" >&2
    exit 1
  fi
  archive=$(grep -o "[^/ ]*-linux-$arch\.tar\.gz" "$scratch/release-$arch.log" | tail -n 1)
  if [ ! -f "dist/$archive" ]; then
    echo "check-reproducible: dist/$archive is missing; run scripts/release.sh $arch first" >&2
    exit 1
  fi
  if cmp -s "dist/$archive" "$clone/dist/$archive"; then
    echo "check-reproducible: $archive is byte-identical from $clone" \
      "($(($(date +%s) - began)) s): $(cut -d' ' -f1 "dist/$archive.sha256")"
  else
    echo "check-reproducible: $archive differs when built in $clone:" >&2
    mkdir -p "$scratch/a" "$scratch/b"
    tar -xzf "dist/$archive" -C "$scratch/a"
    tar -xzf "$clone/dist/$archive" -C "$scratch/b"
    diff -r "$scratch/a" "$scratch/b" >&2 || true
    status=1
  fi
done
exit "$status"
