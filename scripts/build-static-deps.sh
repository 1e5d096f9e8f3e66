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
# x86-64 ones, made by scripts/arm64-sysroot.sh.
#
# Packages come through apt with a private configuration under ROOT/apt, made by
# scripts/private-apt.sh: its entries follow the machine's own apt sources (the Debian
# release's entries only), so the machine's apt set-up stays untouched and no archive host is
# named here; it says how each download is checked.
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
# The arm64 packages of the sysroot: the versions installed here for x86-64.
sysroot_stamp=""
if [ "$arch" = aarch64 ]; then
  sysroot_stamp=$(bash scripts/arm64-sysroot.sh stamp)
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
apt_dir="$root/apt"
if [ "$arch" = aarch64 ]; then
  bash scripts/private-apt.sh update "$apt_dir" arm64
else
  bash scripts/private-apt.sh update "$apt_dir"
fi

# fetch NAME SOURCE VERSION: Debian's source package, checked and unpacked into $root/src/NAME.
fetch() {
  bash scripts/private-apt.sh source "$apt_dir" "$2" "$3" "$root/src/$1"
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
if [ "$arch" = aarch64 ]; then
  bash scripts/arm64-sysroot.sh build "$root" "$apt_dir"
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
