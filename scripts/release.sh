#!/usr/bin/env bash
# Builds the release archive dist/network-checker-<version>-linux-x86_64.tar.gz: the static
# executable (the `static` preset), its man page, the README, the example reports, the licence
# notices of everything linked in, the objects that let a user relink it against another C
# library (as glibc's LGPL asks of a static link), and a SHA256SUMS file.
#
# The release freezes OpenSSL, c-ares, libcurl and glibc at the versions installed here; the
# log names them. On an updated Debian 12, this script (after scripts/build-static-deps.sh,
# which it runs itself) picks up Debian's security fixes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build-static-deps.sh
deps="$PWD/build/static-deps"

echo "== release: the static preset"
cmake --preset static | grep -E 'Static build links' || true
cmake --build --preset static
stage="$PWD/build/static/stage"
rm -rf "$stage"
cmake --install build/static --prefix "$stage" --strip >/dev/null
exe="$stage/bin/network-checker"

# One file that needs nothing at run time: no interpreter, no shared library, and a PIE, so
# the kernel still places it at a random address.
echo "== release: checking the executable"
headers=$(readelf -h -l -d "$exe")
problems=()
grep -q 'Type:[[:space:]]*DYN' <<<"$headers" || problems+=("not a position-independent executable")
grep -q 'Flags:.*PIE' <<<"$headers" || problems+=("no PIE flag in the dynamic section")
if grep -q 'Requesting program interpreter' <<<"$headers"; then
  problems+=("it names a program interpreter")
fi
if grep -q '(NEEDED)' <<<"$headers"; then
  problems+=("it needs shared libraries: $(grep '(NEEDED)' <<<"$headers" | tr -s ' ')")
fi
# glibc's ldd says "statically linked" for a static PIE, "not a dynamic executable" for a
# static executable at a fixed address.
ldd_says=$(ldd "$exe" 2>&1 || true)
case "$ldd_says" in
  *"statically linked"* | *"not a dynamic executable"*) ;;
  *) problems+=("ldd lists libraries: $ldd_says") ;;
esac
if [ "${#problems[@]}" -ne 0 ]; then
  printf 'release: %s is not a static PIE: %s\n' "$exe" "${problems[*]}" >&2
  exit 1
fi
echo "release: ldd: $(echo "$ldd_says" | tr -d '\t'); readelf: static PIE, no interpreter, no NEEDED"

version=$(sed -n 's/^NETWORK_CHECKER_BUILD_VERSION:STRING=//p' build/static/CMakeCache.txt)
name="network-checker-$version-linux-x86_64"
pkg_version() { dpkg-query -W -f='${source:Package} ${Version}' "$1"; }
versions="linked in, as built from Debian 12's packages:
  $(pkg_version libssl-dev) (libssl.a, libcrypto.a)
  $(pkg_version libc-ares-dev) (libcares.a)
  $(pkg_version libcurl4-openssl-dev) (libcurl.a from this source package: HTTP and HTTPS only, OpenSSL, c-ares)
  $(pkg_version libfmt-dev) (libfmt.a from this source package)
  $(pkg_version libc6-dev) (libc.a)
  $(pkg_version libstdc++-12-dev) (libstdc++.a)"
echo "release: $name, $versions"

echo "== release: the archive"
out="$PWD/dist"
tree="$PWD/build/release-tree/$name"
rm -rf "$PWD/build/release-tree"
mkdir -p "$tree/reports" "$tree/licenses" "$tree/relink" "$out"
cp "$exe" "$tree/network-checker"
cp docs/network-checker.1 README.md LICENSE "$tree/"
cp docs/reports/*.txt docs/reports/README.md "$tree/reports/"
# ---- network-checker-explain: the support engineer's companion, static like the tool (the
# static preset links every executable so), with its man page and, at the top, the customer's
# START-HERE.txt.
explainer="$stage/bin/network-checker-explain"
explainer_headers=$(readelf -h -l -d "$explainer")
if ! grep -q 'Flags:.*PIE' <<<"$explainer_headers" || grep -q '(NEEDED)' <<<"$explainer_headers" ||
  grep -q 'Requesting program interpreter' <<<"$explainer_headers"; then
  echo "release: $explainer is not a static PIE" >&2
  exit 1
fi
cp "$explainer" "$tree/network-checker-explain"
cp docs/network-checker-explain.1 docs/START-HERE.txt "$tree/"
# It links glibc statically too: its objects go beside the tool's, for relinking.
explain_objects=build/static/tools/network-checker-explain
cp "$explain_objects/CMakeFiles/network-checker-explain.dir/main.cpp.o" "$tree/relink/explain-main.o"
cp "$explain_objects/CMakeFiles/network-checker-explain.dir/input.cpp.o" "$tree/relink/explain-input.o"
cp "$explain_objects/libnce_explain.a" "$tree/relink/"
cat >"$tree/relink/relink-explain.sh" <<'EOF_EXPLAIN'
#!/bin/sh
# Relinks network-checker-explain from these objects against the C library that the linker
# finds, as relink.sh does for network-checker (needs g++ only).
set -e
cd "$(dirname "$0")"
exec "${CXX:-g++}" -static-pie -o network-checker-explain explain-main.o explain-input.o \
  libnce_explain.a libnc_core.a liblogger.a liberrors.a libfmt.a "$@"
EOF_EXPLAIN
chmod 755 "$tree/relink/relink-explain.sh"
# ---- end of network-checker-explain
printf 'network-checker %s\n%s\n' "$version" "$versions" >"$tree/VERSIONS"

notice() { # NAME FILE...: the notices of one component, in one file
  local dest="$tree/licenses/$1"
  shift
  : >"$dest"
  for f in "$@"; do
    if [ ! -f "$f" ]; then
      echo "release: licence notice $f is missing" >&2
      exit 1
    fi
    printf '==> %s <==\n' "${f#"$deps/src/"}" >>"$dest"
    cat "$f" >>"$dest"
    printf '\n' >>"$dest"
  done
}
notice OpenSSL /usr/share/doc/libssl3/copyright /usr/share/common-licenses/Apache-2.0
notice curl "$deps/src/curl/COPYING" "$deps/src/curl/debian/copyright"
notice c-ares /usr/share/doc/libc-ares-dev/copyright
notice fmt "$deps/src/fmt/LICENSE.rst" "$deps/src/fmt/debian/copyright"
notice glibc /usr/share/doc/libc6/copyright /usr/share/common-licenses/LGPL-2.1
notice libstdc++ /usr/share/doc/libstdc++-12-dev/copyright

# glibc is under the LGPL 2.1, whose section 6 asks that a user can relink the program
# against a modified library: the program's own objects and the archives built here.
b=build/static
cp "$b/tools/network-checker/CMakeFiles/network-checker.dir/main.cpp.o" "$tree/relink/main.o"
cp "$b/tools/network-checker/libnc_tool.a" "$b/tools/network-checker/libnc_platform.a" \
  "$b/tools/network-checker/libnc_core.a" "$b/lib/sink/libsink.a" "$b/lib/logger/liblogger.a" \
  "$b/lib/errors/liberrors.a" "$deps/curl/lib/libcurl.a" "$deps/fmt/lib/libfmt.a" "$tree/relink/"
cat >"$tree/relink/relink.sh" <<'EOF'
#!/bin/sh
# Relinks network-checker from these objects against the C library (libc.a) that the linker
# finds, for instance a modified glibc: needs g++ and the static libssl, libcrypto and
# libcares (Debian: libssl-dev, libc-ares-dev; the versions used are in ../VERSIONS).
set -e
cd "$(dirname "$0")"
exec "${CXX:-g++}" -static-pie -o network-checker main.o libnc_tool.a libnc_platform.a \
  libcurl.a -lssl -lcrypto -lcares libnc_core.a libsink.a liblogger.a liberrors.a libfmt.a \
  "$@"
EOF
chmod 755 "$tree/relink/relink.sh"
cat >"$tree/licenses/README" <<EOF
network-checker is one static executable. Besides its own code (../LICENSE) it holds:
OpenSSL (Apache License 2.0), curl (curl licence), c-ares (MIT), {fmt} (MIT), the GNU C
Library (LGPL 2.1 or later) and the GNU C++ library (GPL 3 with the GCC Runtime Library
Exception). Each file here holds the notices of one of them as Debian ships them.

The GNU C Library: ../relink/ holds the program's own object files and the other archives it
was linked from, and relink.sh links them again against the C library of your choice. The
library's source is Debian's glibc source package of the version named in ../VERSIONS.
EOF

# A reproducible archive: files in name order, owned by root, stamped with the last commit.
epoch=$(git log -1 --format=%ct 2>/dev/null || date +%s)
(cd "$tree" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
  xargs sha256sum >SHA256SUMS)
find "$tree" -exec touch -h -d "@$epoch" {} +
tar -C "$(dirname "$tree")" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@$epoch" -cf - "$name" | gzip -9n >"$out/$name.tar.gz"
(cd "$out" && sha256sum "$name.tar.gz" >"$name.tar.gz.sha256")
echo "release: $out/$name.tar.gz ($(du -h "$out/$name.tar.gz" | cut -f1)," \
  "executable $(du -h "$exe" | cut -f1))"
cat "$out/$name.tar.gz.sha256"
