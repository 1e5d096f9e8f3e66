#!/usr/bin/env bash
# Builds the release archive dist/network-checker-<version>-linux-<arch>.tar.gz and its
# .sha256: the static executables, the explainer's web page (also dist/
# network-checker-explain-<version>.html and its .sha256), the man page, a README for users, the example reports, the
# licence notices of everything linked in, the objects that let a user relink the programs
# against another C library (as glibc's LGPL asks of a static link), and a SHA256SUMS file.
#
#   release.sh [x86_64|aarch64]      (x86_64 by default)
#
# aarch64 is cross-compiled (the `static-aarch64` preset) against Debian's arm64 packages.
#
# A release names itself: its BEGIN line carries the version and the date of the commit it was
# built from (SOURCE_DATE_EPOCH, the commit's time unless set), its VERSIONS file and the
# executable's .network-checker.build section the commit and the Debian packages linked in.
# Checked here before anything is packed: the executables are static PIEs of the right
# machine; relink/relink.sh rebuilds byte-identical executables; the BEGIN line is the one the
# lab must see (scripts/test.sh runs the lab with it). The archive's bytes depend on the
# commit and the packages only: scripts/check-reproducible.sh builds it in a second clone.
#
# The release freezes OpenSSL, c-ares, libcurl and glibc at the versions installed here (the
# sysroot's for aarch64); the log names them. On an updated Debian 12, this script (after
# scripts/build-static-deps.sh, which it runs itself) picks up Debian's security fixes.
set -euo pipefail
cd "$(dirname "$0")/.."

arch="${1:-x86_64}"
case "$arch" in
  x86_64 | x86-64 | amd64)
    arch=x86_64 preset=static deps="$PWD/build/static-deps" machine="Advanced Micro Devices X86-64"
    cxx=g++ strip=strip sysroot_flags=()
    ;;
  aarch64 | arm64)
    arch=aarch64 preset=static-aarch64 deps="$PWD/build/static-deps-aarch64" machine="AArch64"
    cxx=aarch64-linux-gnu-g++ strip=aarch64-linux-gnu-strip
    s="$deps/sysroot"
    # What cmake/aarch64-linux-gnu.cmake gives the linker: the sysroot's libraries first.
    sysroot_flags=(--sysroot="$s")
    for dir in "$s/usr/lib/gcc/aarch64-linux-gnu/12" "$s/usr/lib/aarch64-linux-gnu" \
      "$s/lib/aarch64-linux-gnu"; do
      sysroot_flags+=(-B"$dir/" -L"$dir")
    done
    ;;
  *)
    echo "release: unknown architecture '$arch' (x86_64 or aarch64)" >&2
    exit 2
    ;;
esac
build="$PWD/build/$preset"
# The programs shipped, each a target of the build installed into bin/: the tool and the
# support engineer's companion that explains its reports.
programs=(network-checker network-checker-explain)

# Releases are built on Debian 12: what they link (glibc 2.36, OpenSSL 3.0, libcurl built from
# Debian 12's source with the options and patch series checked here) runs on every later
# Debian, Debian 13 included, and on the other distributions the lab's roots stand for.
if [ "$(. /etc/os-release && echo "${VERSION_ID:-}")" != 12 ]; then
  echo "release: releases are built on Debian 12 (this machine is $(. /etc/os-release &&
    echo "${PRETTY_NAME:-another system}")): its executables run on later releases too" >&2
  exit 1
fi

bash scripts/build-static-deps.sh "$arch"

# ---- which release this is ----
commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  commit="$commit-modified"
fi
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}"
date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%F)

echo "== release ($arch): the $preset preset, commit $commit, dated $date"
if ! cmake --preset "$preset" -DNETWORK_CHECKER_BUILD_DATE="$date" \
  -DNETWORK_CHECKER_BUILD_COMMIT="$commit" >"$build.configure.log" 2>&1; then
  cat "$build.configure.log" >&2
  echo "release: configuring the $preset preset failed" >&2
  exit 1
fi
grep -E 'Static build links' "$build.configure.log" || true
cmake --build --preset "$preset"
stage="$build/stage"
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" --strip >/dev/null
version=$(sed -n 's/^NETWORK_CHECKER_BUILD_VERSION:STRING=//p' "$build/CMakeCache.txt")

# ---- checks of each executable ----
# One file that needs nothing at run time: the right machine, no interpreter, no shared
# library, and a PIE, so the kernel still places it at a random address.
check_static() { # EXE
  local exe=$1 headers problems=()
  headers=$(readelf -h -l -d "$exe")
  grep -q "Machine:[[:space:]]*$machine" <<<"$headers" || problems+=("not an $machine executable")
  grep -q 'Type:[[:space:]]*DYN' <<<"$headers" || problems+=("not a position-independent executable")
  grep -q 'Flags:.*PIE' <<<"$headers" || problems+=("no PIE flag in the dynamic section")
  if grep -q 'Requesting program interpreter' <<<"$headers"; then
    problems+=("it names a program interpreter")
  fi
  if grep -q '(NEEDED)' <<<"$headers"; then
    problems+=("it needs shared libraries: $(grep '(NEEDED)' <<<"$headers" | tr -s ' ')")
  fi
  if [ "$arch" = x86_64 ]; then
    # glibc's ldd says "statically linked" for a static PIE, "not a dynamic executable" for a
    # static executable at a fixed address.
    local ldd_says
    ldd_says=$(ldd "$exe" 2>&1 || true)
    case "$ldd_says" in
      *"statically linked"* | *"not a dynamic executable"*) ;;
      *) problems+=("ldd lists libraries: $ldd_says") ;;
    esac
  fi
  if [ "${#problems[@]}" -ne 0 ]; then
    printf 'release: %s is not a static PIE: %s\n' "$exe" "${problems[*]}" >&2
    exit 1
  fi
  echo "release: $(basename "$exe"): readelf: $machine, static PIE, no interpreter, no NEEDED"
}
echo "== release: checking the executables"
for p in "${programs[@]}"; do
  check_static "$stage/bin/$p"
done
identity=$(readelf -p .network-checker.build "$stage/bin/network-checker" |
  sed -n 's/^ *\[ *[0-9a-f]*\] *//p')
case "$identity" in
  "network-checker $version $date commit $commit; linked: "*) ;;
  *)
    echo "release: the executable's build identity is '$identity'" >&2
    exit 1
    ;;
esac
echo "release: $identity"

name="network-checker-$version-linux-$arch"
versions="network-checker $version, commit $commit, dated $date ($arch)
linked in, as built from Debian 12's packages:
$(sed 's/^/  /' "$deps/versions")
  (libcurl.a and libfmt.a from those source packages: HTTP and HTTPS only, OpenSSL, c-ares)"
echo "release: $name"

echo "== release: the archive"
out="$PWD/dist"
tree="$build/release-tree/$name"
rm -rf "$build/release-tree"
mkdir -p "$tree/reports" "$tree/licenses" "$tree/relink" "$out"
for p in "${programs[@]}"; do
  cp "$stage/bin/$p" "$tree/$p"
done
cp docs/network-checker.1 LICENSE "$tree/"
cp docs/release-README "$tree/README"
cp docs/reports/*.txt docs/reports/README.md "$tree/reports/"
# The support engineer's companion's man page and, at the top, the customer's START-HERE.txt,
# written for this archive: it names this archive's files (and fails on another's).
cp docs/network-checker-explain.1 "$tree/"
python3 docs/check-start-here.py --render "$arch" "$tree/START-HERE.txt"
# The explainer as one web page for support staff (opened from disk in any browser), built from
# the same sources by the preset (NETWORK_CHECKER_WEB=ON); also beside the archives in dist/.
page="$stage/share/network-checker/network-checker-explain.html"
if [ ! -f "$page" ]; then
  echo "release: $page is missing (the $preset preset builds it)" >&2
  exit 1
fi
cp "$page" "$tree/network-checker-explain.html"
cp "$page" "$out/network-checker-explain-$version.html"
(cd "$out" && sha256sum "network-checker-explain-$version.html" \
  >"network-checker-explain-$version.html.sha256")
printf '%s\n' "$versions" >"$tree/VERSIONS"

# A component's Debian copyright file: the sysroot's for aarch64 where it has one.
doc() { # PACKAGE
  if [ -f "$deps/sysroot/usr/share/doc/$1/copyright" ]; then
    echo "$deps/sysroot/usr/share/doc/$1/copyright"
  else
    echo "/usr/share/doc/$1/copyright"
  fi
}
notice() { # NAME FILE...: the notices of one component, in one file
  local dest="$tree/licenses/$1"
  shift
  : >"$dest"
  for f in "$@"; do
    if [ ! -f "$f" ]; then
      echo "release: licence notice $f is missing" >&2
      exit 1
    fi
    # Named by where they come from, never by this machine's paths.
    local shown=${f#"$deps/src/"}
    shown=${shown#"$deps/sysroot"}
    printf '==> %s <==\n' "$shown" >>"$dest"
    cat "$f" >>"$dest"
    printf '\n' >>"$dest"
  done
}
notice OpenSSL "$(doc libssl3)" /usr/share/common-licenses/Apache-2.0
notice curl "$deps/src/curl/COPYING" "$deps/src/curl/debian/copyright"
notice c-ares "$(doc libc-ares-dev)"
notice fmt "$deps/src/fmt/LICENSE.rst" "$deps/src/fmt/debian/copyright"
notice glibc "$(doc libc6)" /usr/share/common-licenses/LGPL-2.1
# libstdc++ and libgcc: the GPL 3 that the GCC Runtime Library Exception refers to.
notice libstdc++ "$(doc libstdc++-12-dev)" /usr/share/common-licenses/GPL-3
notice libgcc "$(doc libgcc-12-dev)" /usr/share/common-licenses/GPL-3
cat >"$tree/licenses/README" <<EOF
The programs here are static executables. Besides their own code (../LICENSE) they hold:
OpenSSL (Apache License 2.0), curl (curl licence), c-ares (MIT), {fmt} (MIT), the GNU C
Library (LGPL 2.1 or later), and the GNU C++ library (libstdc++) and GCC's low-level runtime
library (libgcc), both under the GPL 3 with the GCC Runtime Library Exception (the GPL 3 text
is in libstdc++ and libgcc). Each file here holds the notices of one of them as Debian ships
them.

The GNU C Library: ../relink/ holds the programs' own object files and the other archives
they were linked from, and relink.sh links them again against the C library of your choice.
The library's source is Debian's glibc source package of the version named in ../VERSIONS.
EOF

# ---- relink/: every program's objects and archives, in the order CMake links them ----
# glibc is under the LGPL 2.1, whose section 6 asks that a user can relink the program against
# a modified library. The link command is CMake's own (ninja -t commands); the archives built
# here are shipped, the system's (OpenSSL, c-ares, libc, libstdc++) become -l options.
{
  cat <<EOF
#!/bin/sh
# Relinks the programs of network-checker $version ($arch) from these objects against the C
# library (libc.a) that the linker finds, for instance a modified glibc. Needs g++ and the
# static libssl, libcrypto and libcares (Debian: libssl-dev, libc-ares-dev; the versions used
# are in ../VERSIONS). CXX and STRIP name other tools (a cross compiler); arguments are passed
# to the compiler (-L DIR, --sysroot=DIR). With the same tools and libraries the result is
# byte for byte the shipped executable. The programs are written here, next to this script.
set -e
cd "\$(dirname "\$0")"
EOF
  for p in "${programs[@]}"; do
    line=$(ninja -C "$build" -t commands "$(
      ninja -C "$build" -t targets all | sed -n "s|^\(\([^:]*/\)\?$p\): CXX_EXECUTABLE_LINKER.*|\1|p"
    )" | tail -n 1)
    args=()
    objects=0
    for word in $line; do
      case "$word" in
        *.o)
          # PROGRAM.o, then PROGRAM-2.o, ... for a program of several objects.
          objects=$((objects + 1))
          object="$p.o"
          [ "$objects" -eq 1 ] || object="$p-$objects.o"
          cp "$build/$word" "$tree/relink/$object"
          args+=("$object")
          ;;
        "$build"/*.a | "$deps"/curl/*.a | "$deps"/fmt/*.a | [!/]*.a)
          f="$word"
          [ "${f#/}" = "$f" ] && f="$build/$f"
          cp "$f" "$tree/relink/"
          args+=("$(basename "$f")")
          ;;
        /*.a)
          lib=$(basename "$word" .a)
          args+=("-l${lib#lib}")
          ;;
        -static-pie | -l*) args+=("$word") ;;
      esac
    done
    printf '"${CXX:-g++}" -static-pie -o %s %s "$@"\n"${STRIP:-strip}" %s\n' "$p" \
      "$(printf '%s ' "${args[@]}" | sed 's/-static-pie //; s/ $//')" "$p"
  done
} >"$tree/relink/relink.sh"
chmod 755 "$tree/relink/relink.sh"

echo "== release: relinking from relink/ in a scratch directory"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$tree/relink" "$scratch/"
CXX=$cxx STRIP=$strip sh "$scratch/relink/relink.sh" "${sysroot_flags[@]}" \
  -Wl,-Map="$scratch/link.map"
for p in "${programs[@]}"; do
  if ! cmp -s "$scratch/relink/$p" "$tree/$p"; then
    echo "release: relink/relink.sh gives a $p that differs from the shipped one" >&2
    exit 1
  fi
  echo "release: relink/relink.sh gives $p byte for byte: $(sha256sum <"$tree/$p" | cut -c1-16)"
done
if [ "$arch" = aarch64 ]; then
  # Nothing from the cross compiler's own arm64 libraries: every file the linker loaded is
  # relink/'s own or the sysroot's.
  outside=$(sed -n 's/^LOAD \(\/.*\)/\1/p' "$scratch/link.map" | grep -v "^$deps/sysroot/" || true)
  if [ -n "$outside" ]; then
    echo "release: the aarch64 link loaded files from outside the sysroot: $outside" >&2
    exit 1
  fi
  echo "release: the link map takes libc, libstdc++, libgcc and the start files from the sysroot"
fi

# A reproducible archive: files in name order, owned by root, stamped with the commit's time.
(cd "$tree" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
  xargs sha256sum >SHA256SUMS)
chmod -R u=rwX,go=rX "$tree"
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
tar -C "$(dirname "$tree")" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name" | gzip -9n >"$out/$name.tar.gz"
(cd "$out" && sha256sum "$name.tar.gz" >"$name.tar.gz.sha256")
echo "release: $out/$name.tar.gz ($(du -h "$out/$name.tar.gz" | cut -f1)," \
  "network-checker $(stat -c %s "$tree/network-checker") bytes," \
  "network-checker-explain.html $(stat -c %s "$tree/network-checker-explain.html") bytes)"
cat "$out/$name.tar.gz.sha256"
# For scripts/test.sh: the BEGIN line that the lab must see from this executable.
echo "$version $date" >"$build/begin"
