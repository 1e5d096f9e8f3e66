#!/usr/bin/env bash
# Builds the libraries that the static release build links and Debian does not ship as usable
# archives, from Debian's own source packages of the installed -dev packages' versions: a
# minimal libcurl (HTTP and HTTPS only, OpenSSL, c-ares as resolver, everything else off;
# Debian's libcurl.a needs Kerberos and LDAP archives Debian lacks) and libfmt.a (Debian ships
# only the shared library; header-only would cost every source file seconds of compile time).
# OpenSSL, c-ares and glibc are linked from Debian's -dev packages.
#
#   build-static-deps.sh [x86_64|aarch64]      (x86_64 by default)
#
# x86_64 builds into build/static-deps/ and links the machine's own -dev packages. aarch64
# cross-compiles with Debian's g++-aarch64-linux-gnu into build/static-deps-aarch64/, against
# a private sysroot (sysroot/) of Debian's arm64 packages of the same versions as the machine's
# x86-64 ones (glibc, libstdc++, libgcc, OpenSSL, c-ares, and GoogleTest for the unit tests),
# fetched with `apt-get download` and unpacked with `dpkg -x`: the machine's own package set
# gets nothing but the cross compiler and the emulator. cmake/aarch64-linux-gnu.cmake makes
# that sysroot the only source of headers and libraries (the cross compiler's own libc6-dev
# and libstdc++ packages are older builds than the machine's).
#
# Packages come through apt with a private configuration under ROOT/apt: its entries are
# derived from the machine's own apt sources (the Debian release's entries only), so the
# machine's apt set-up stays untouched and no archive host is named here.
# Trust: apt checks the indexes against the release's signed InRelease (the keyring that the
# machine's sources name) and every downloaded file against the index's SHA-256; then
# dpkg-source checks the .dsc's own hashes of the tarballs, and the .dsc's signature too when
# debian-keyring is installed.
#
# Idempotent: a finished library records its inputs in ROOT/NAME.stamp and is skipped while
# they are unchanged. Writes ROOT/versions (the Debian packages linked in, one "package
# version" a line) and prints them.
set -euo pipefail
cd "$(dirname "$0")/.."

arch="${1:-x86_64}"
case "$arch" in
  x86_64 | x86-64 | amd64)
    arch=x86_64
    root="$PWD/build/static-deps"
    ;;
  aarch64 | arm64)
    arch=aarch64
    root="$PWD/build/static-deps-aarch64"
    ;;
  *)
    echo "build-static-deps: unknown architecture '$arch' (x86_64 or aarch64)" >&2
    exit 2
    ;;
esac
jobs="${JOBS:-2}"
sysroot="$root/sysroot"
if [ "$arch" = x86_64 ]; then
  cares_a=/usr/lib/x86_64-linux-gnu/libcares.a
  cross=()
else
  cares_a="$sysroot/usr/lib/aarch64-linux-gnu/libcares.a"
  cross=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DNC_SYSROOT="$sysroot")
  for tool in aarch64-linux-gnu-g++ qemu-aarch64-static; do
    if ! command -v "$tool" >/dev/null; then
      echo "build-static-deps: $tool is missing (scripts/install-deps.sh)" >&2
      exit 1
    fi
  done
fi

installed_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true
}
# The source package and version that an installed binary package was built from.
source_of() {
  dpkg-query -W -f='${source:Package} ${source:Version}' "$1" 2>/dev/null || true
}

curl_version=$(installed_version libcurl4-openssl-dev)
fmt_version=$(installed_version libfmt-dev)
read -r curl_source curl_source_version <<<"$(source_of libcurl4-openssl-dev)"
read -r fmt_source fmt_source_version <<<"$(source_of libfmt-dev)"
for v in "libcurl4-openssl-dev:$curl_version" "libfmt-dev:$fmt_version" \
  "libssl-dev:$(installed_version libssl-dev)" "libc-ares-dev:$(installed_version libc-ares-dev)"; do
  if [ -z "${v#*:}" ]; then
    echo "build-static-deps: ${v%%:*} is not installed (scripts/install-deps.sh)" >&2
    exit 1
  fi
done

# Everything that changes a result is in its stamp: a change to any of it rebuilds.
curl_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_CURL_EXE=OFF
  -DBUILD_TESTING=OFF
  -DCURL_USE_OPENSSL=ON
  -DENABLE_ARES=ON
  -DENABLE_THREADED_RESOLVER=OFF
  -DHTTP_ONLY=ON
  -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON
  -DCURL_CA_BUNDLE=none
  -DCURL_CA_PATH=none
  -DCURL_CA_FALLBACK=OFF
  -DCURL_ZLIB=OFF
  -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF
  -DUSE_NGHTTP2=OFF
  -DUSE_NGTCP2=OFF
  -DUSE_QUICHE=OFF
  -DUSE_LIBIDN2=OFF
  -DCURL_USE_LIBPSL=OFF
  -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF
  -DCURL_USE_GSSAPI=OFF
  -DUSE_LIBRTMP=OFF
  -DENABLE_UNIX_SOCKETS=OFF
  -DCURL_DISABLE_LDAP=ON
  -DCURL_DISABLE_LDAPS=ON
  -DCURL_DISABLE_COOKIES=ON
  -DCURL_DISABLE_ALTSVC=ON
  -DCURL_DISABLE_HSTS=ON
  -DCURL_DISABLE_DOH=ON
  -DCURL_DISABLE_MIME=ON
  -DCURL_DISABLE_NETRC=ON
  -DCURL_DISABLE_NTLM=ON
  -DCURL_DISABLE_PROGRESS_METER=ON
)
fmt_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DBUILD_SHARED_LIBS=OFF
  -DFMT_TEST=OFF
  -DFMT_DOC=OFF
)
# The checkout's own path stays out of every object (__FILE__, debug info): the bytes do not
# depend on where the tree was cloned.
prefix_map="-ffile-prefix-map=$PWD=."
# The arm64 packages of the sysroot: the versions installed here for x86-64 (all are
# Multi-Arch: same, so both architectures are built from one source version).
sysroot_packages=(libc6-dev libc6 linux-libc-dev libstdc++-12-dev libgcc-12-dev libgcc-s1
  libstdc++6 libssl-dev libssl3 libc-ares-dev libc-ares2 libgtest-dev libgmock-dev)
sysroot_stamp=""
if [ "$arch" = aarch64 ]; then
  for p in "${sysroot_packages[@]}"; do
    v=$(installed_version "$p")
    if [ -z "$v" ]; then
      echo "build-static-deps: $p is not installed; its version picks the arm64 one" >&2
      exit 1
    fi
    sysroot_stamp+="$p:arm64=$v "
  done
fi
curl_stamp="$arch; $sysroot_stamp; $prefix_map; $curl_source $curl_source_version; openssl $(installed_version libssl-dev); c-ares $(installed_version libc-ares-dev); ${curl_options[*]}"
fmt_stamp="$arch; $sysroot_stamp; $prefix_map; $fmt_source $fmt_source_version; ${fmt_options[*]}"

up_to_date() { # NAME STAMP
  [ -f "$root/$1.stamp" ] && [ "$(cat "$root/$1.stamp")" = "$2" ] && [ -f "$root/$1/lib/lib$1.a" ]
}

# ROOT/versions: what is linked in, as Debian names it ("source-package version" a line).
report() {
  if [ "$arch" = x86_64 ]; then
    linked() { dpkg-query -W -f='${source:Package} ${Version}\n' "$1"; }
  else
    linked() {
      dpkg-deb -f "$root/debs/$1.deb" Source Package Version |
        awk -F': ' '/^Source:/ {s = $2} /^Package:/ {p = $2} /^Version:/ {v = $2}
          END { sub(/ .*/, "", s); print (s == "" ? p : s), v }'
    }
  fi
  {
    linked libssl-dev
    linked libc-ares-dev
    echo "$curl_source $curl_source_version"
    echo "$fmt_source $fmt_source_version"
    linked libc6-dev
    linked libstdc++-12-dev
    linked libgcc-12-dev
  } | awk '!seen[$0]++' >"$root/versions"
  echo "build-static-deps ($arch): libcurl and libfmt from Debian's source, minimal;" \
    "linked in: $(paste -sd, "$root/versions" | sed 's/,/, /g')"
}

if up_to_date curl "$curl_stamp" && up_to_date fmt "$fmt_stamp"; then
  echo "build-static-deps: already built in $root"
  report
  exit 0
fi

# ---- a private apt configuration whose entries follow the machine's own sources ----
# deb-src for the source packages; for aarch64 also deb, with arm64 as the only architecture.
types="deb-src"
[ "$arch" = aarch64 ] && types="deb deb-src"
apt_dir="$root/apt"
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ -z "$codename" ]; then
  echo "build-static-deps: /etc/os-release names no release" >&2
  exit 1
fi

# One-line entries: "deb [options] URI SUITE COMPONENTS" of this release, once for each of
# $types (an arch= option dropped).
: >"$apt_dir/sources.list"
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] || continue
  awk -v rel="$codename" -v types="$types" '
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      suite = $(i + 1)
      if (suite == rel || index(suite, rel "-") == 1) {
        gsub(/arch=[^ \]]*/, "")
        n = split(types, t, " ")
        for (k = 1; k <= n; k++) { line = $0; sub(/^deb/, t[k], line); print line }
      }
    }' "$list" >>"$apt_dir/sources.list"
done
# deb822 stanzas of this release: "Types: deb" becomes "Types: $types"; comments and any
# Architectures line dropped.
n=0
for sources in /etc/apt/sources.list.d/*.sources; do
  [ -f "$sources" ] || continue
  n=$((n + 1))
  awk -v rel="$codename" -v types="$types" '
    BEGIN { RS = ""; FS = "\n" }
    {
      keep = 0; deb = 0; out = ""
      for (i = 1; i <= NF; i++) {
        line = $i
        if (line ~ /^#/ || line ~ /^Architectures:/) continue
        if (line ~ /^Types:/) {
          if (line ~ /[ \t]deb([ \t]|$)/) deb = 1
          line = "Types: " types
        }
        if (line ~ /^Enabled:[ \t]*no/) { deb = 0 }
        if (line ~ /^Suites:/) {
          k = split(substr(line, 8), s, /[ \t]+/)
          for (j = 1; j <= k; j++) if (s[j] == rel || index(s[j], rel "-") == 1) keep = 1
        }
        out = out line "\n"
      }
      if (keep && deb) printf "%s\n", out
    }' "$sources" >"$apt_dir/sources.list.d/derived-$n.sources"
done
if ! grep -qs . "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.sources; then
  echo "build-static-deps: the machine's apt sources have no entry for $codename" >&2
  exit 1
fi

cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::sourcelist "$apt_dir/sources.list";
Dir::Etc::sourceparts "$apt_dir/sources.list.d";
Dir::State "$apt_dir/state";
Dir::State::status "/var/lib/dpkg/status";
Dir::Cache "$apt_dir/cache";
APT::Sandbox::User "root";
Acquire::Languages "none";
EOF
if [ "$arch" = aarch64 ]; then
  # Only arm64 indexes, and no installed package to weigh against: an empty status file.
  : >"$apt_dir/status"
  cat >>"$apt_dir/apt.conf" <<EOF
APT::Architecture "arm64";
APT::Architectures { "arm64"; };
Dir::State::status "$apt_dir/status";
EOF
fi
if [ "$(id -u)" -ne 0 ]; then
  # Without root, apt downloads as the invoking user into the private directories.
  echo "APT::Sandbox::User \"$(id -un)\";" >>"$apt_dir/apt.conf"
fi
export APT_CONFIG="$apt_dir/apt.conf"
apt-get update -qq

# fetch NAME SOURCE VERSION: Debian's source package, checked and unpacked into $root/src/NAME.
fetch() {
  local dir="$root/src/$1"
  shift
  rm -rf "$dir" "$dir.download"
  mkdir -p "$dir.download"
  echo "== build-static-deps: Debian's $1 $2 source package"
  if ! (cd "$dir.download" && apt-get source -qq --download-only "$1=$2"); then
    echo "build-static-deps: Debian's archive no longer has $1 $2, the version installed here;" \
      "update the machine (apt-get update && apt-get upgrade) and run this again" >&2
    return 1
  fi
  local verify=()
  if [ -f /usr/share/keyrings/debian-keyring.gpg ]; then
    verify=(--require-valid-signature)
    echo "build-static-deps: checking the .dsc signature against debian-keyring"
  else
    echo "build-static-deps: debian-keyring is not installed: the .dsc is trusted through" \
      "apt's signed Sources index, the tarballs through the .dsc's hashes"
  fi
  dpkg-source "${verify[@]}" --no-copy -x "$dir.download/$1_"*.dsc "$dir" \
    >"$dir.download/dpkg-source.log" 2>&1 || {
    cat "$dir.download/dpkg-source.log" >&2
    return 1
  }
}

# build NAME: configures, builds and installs $root/src/NAME into $root/NAME.
build() {
  local name=$1
  shift
  local src="$root/src/$name"
  rm -rf "$src.build" "${root:?}/$name"
  local began
  began=$(date +%s)
  cmake -S "$src" -B "$src.build" -G Ninja -Wno-dev -DCMAKE_INSTALL_PREFIX="$root/$name" \
    -DCMAKE_INSTALL_LIBDIR=lib "${cross[@]}" "$@" >"$src.build.log"
  cmake --build "$src.build" -j "$jobs" >>"$src.build.log"
  cmake --install "$src.build" >>"$src.build.log"
  echo "build-static-deps: lib$name.a built in $(($(date +%s) - began)) s," \
    "$(du -h "$root/$name/lib/lib$name.a" | cut -f1)"
}

# ---- aarch64: the sysroot of Debian's arm64 packages ----
if [ "$arch" = aarch64 ] && ! { [ -f "$root/sysroot.stamp" ] &&
  [ "$(cat "$root/sysroot.stamp")" = "$sysroot_stamp" ]; }; then
  rm -rf "$sysroot" "$root/debs" "$root/sysroot.stamp"
  mkdir -p "$sysroot" "$root/debs"
  echo "== build-static-deps: the arm64 sysroot: ${sysroot_stamp% }"
  # The machine's version where the archive still has it; else the archive's newest of the
  # release (the machine lags behind a security update): the versions file names the one used.
  wanted=()
  for p in "${sysroot_packages[@]}"; do
    v=$(installed_version "$p")
    if [ -z "$(apt-cache show "$p:arm64=$v" 2>/dev/null)" ]; then
      newest=$(apt-cache policy "$p:arm64" | awk '/Candidate:/ {print $2}')
      echo "build-static-deps: the archive no longer has $p $v; taking $newest"
      v=$newest
    fi
    wanted+=("$p:arm64=$v")
  done
  # apt-get download checks each .deb against the signed index's SHA-256.
  (cd "$root/debs" && apt-get download -qq "${wanted[@]}")
  for p in "${sysroot_packages[@]}"; do
    deb=("$root/debs/${p}_"*_arm64.deb)
    mv "${deb[0]}" "$root/debs/$p.deb"
    dpkg -x "$root/debs/$p.deb" "$sysroot"
  done
  echo "$sysroot_stamp" >"$root/sysroot.stamp"
fi

if ! up_to_date curl "$curl_stamp"; then
  rm -f "$root/curl.stamp"
  fetch curl "$curl_source" "$curl_source_version"
  src="$root/src/curl"
  # Debian's rules build the OpenSSL flavour from the source with the last two patches of the
  # series popped: the NSS one, then the GnuTLS one. Do the same, and stop if the series no
  # longer ends that way.
  mapfile -t patches < <(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$src/debian/patches/series" |
    awk '{print $1}')
  last=${patches[-1]}
  second=${patches[-2]}
  case "$last:$second" in
    *nss*:*gnutls*) ;;
    *)
      echo "build-static-deps: the series no longer ends with the nss and gnutls patches" \
        "($second, $last); check debian/rules" >&2
      exit 1
      ;;
  esac
  for p in "$last" "$second"; do
    echo "build-static-deps: reversing $p as debian/rules does"
    patch -d "$src" -R -p1 -s --no-backup-if-mismatch <"$src/debian/patches/$p"
  done
  build curl -DCMAKE_C_FLAGS_INIT="$prefix_map" -DOPENSSL_USE_STATIC_LIBS=ON -DCARES_LIBRARY="$cares_a" "${curl_options[@]}"
  echo "$curl_stamp" >"$root/curl.stamp"
fi

if ! up_to_date fmt "$fmt_stamp"; then
  rm -f "$root/fmt.stamp"
  fetch fmt "$fmt_source" "$fmt_source_version"
  build fmt -DCMAKE_CXX_FLAGS_INIT="$prefix_map" "${fmt_options[@]}"
  echo "$fmt_stamp" >"$root/fmt.stamp"
fi
report
