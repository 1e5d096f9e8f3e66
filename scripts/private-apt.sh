#!/usr/bin/env bash
# A private apt configuration in a directory of its own, whose entries follow the machine's own
# apt sources (the Debian release's entries only, read by scripts/apt_sources.py): packages come
# through apt while the machine's apt set-up stays untouched, and no archive host is named here.
#
#   private-apt.sh update DIR [arm64]              makes DIR afresh and fetches its indexes
#   private-apt.sh source DIR SOURCE VERSION DEST  Debian's source package, checked, into DEST
#   private-apt.sh download DIR DEST PACKAGE...    .deb files (PACKAGE:ARCH=VERSION) into DEST
#   private-apt.sh run DIR COMMAND...              COMMAND with DIR's configuration (apt-cache)
#
# update takes the release's deb-src entries; with arm64, also its deb entries, with arm64 as
# the only architecture and no installed package to weigh against.
# Trust: apt checks the indexes against the release's signed InRelease (the keyring that the
# machine's sources name) and every downloaded file against the index's SHA-256; then
# dpkg-source checks the .dsc's own hashes of the tarballs, and the .dsc's signature too when
# debian-keyring is installed.
set -euo pipefail
scripts="$(cd "$(dirname "$0")" && pwd)"

usage() {
  sed -n '/^#   private-apt.sh/s/^#   //p' "$0" >&2
  exit 2
}
[ $# -ge 2 ] || usage
command=$1
apt_dir=$(realpath -m "$2")
shift 2

update() { # [arm64]
  [ $# -eq 0 ] || { [ $# -eq 1 ] && [ "$1" = arm64 ]; } || usage
  local types="deb-src"
  [ "${1:-}" = arm64 ] && types="deb deb-src"
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" \
    "$apt_dir/cache/archives/partial"
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [ -z "$codename" ]; then
    echo "private-apt: /etc/os-release names no release" >&2
    exit 1
  fi
  python3 "$scripts/apt_sources.py" private "$codename" "$types" "$apt_dir"
  if ! grep -qs . "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.sources; then
    echo "private-apt: the machine's apt sources have no entry for $codename" >&2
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
  if [ "${1:-}" = arm64 ]; then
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
  APT_CONFIG="$apt_dir/apt.conf" apt-get update -qq
}

configured() {
  if [ ! -f "$apt_dir/apt.conf" ]; then
    echo "private-apt: $apt_dir holds no configuration (private-apt.sh update $apt_dir)" >&2
    exit 1
  fi
  export APT_CONFIG="$apt_dir/apt.conf"
}

# source SOURCE VERSION DEST: Debian's source package, checked and unpacked into DEST.
source_package() {
  [ $# -eq 3 ] || usage
  local dest
  dest=$(realpath -m "$3")
  rm -rf "$dest" "$dest.download"
  mkdir -p "$dest.download"
  echo "== private-apt: Debian's $1 $2 source package"
  if ! (cd "$dest.download" && apt-get source -qq --download-only "$1=$2"); then
    echo "private-apt: Debian's archive no longer has $1 $2, the version installed here;" \
      "update the machine (apt-get update && apt-get upgrade) and run this again" >&2
    return 1
  fi
  local verify=()
  if [ -f /usr/share/keyrings/debian-keyring.gpg ]; then
    verify=(--require-valid-signature)
    echo "private-apt: checking the .dsc signature against debian-keyring"
  else
    echo "private-apt: debian-keyring is not installed: the .dsc is trusted through" \
      "apt's signed Sources index, the tarballs through the .dsc's hashes"
  fi
  dpkg-source "${verify[@]}" --no-copy -x "$dest.download/$1_"*.dsc "$dest" \
    >"$dest.download/dpkg-source.log" 2>&1 || {
    cat "$dest.download/dpkg-source.log" >&2
    return 1
  }
}

case "$command" in
  update) update "$@" ;;
  source)
    configured
    source_package "$@"
    ;;
  download)
    [ $# -ge 2 ] || usage
    configured
    dest=$1
    shift
    # apt-get download checks each .deb against the signed index's SHA-256.
    (cd "$dest" && apt-get download -qq "$@")
    ;;
  run)
    [ $# -ge 1 ] || usage
    configured
    exec "$@"
    ;;
  *) usage ;;
esac
