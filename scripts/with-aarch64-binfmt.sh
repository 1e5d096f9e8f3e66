#!/usr/bin/env bash
# Runs COMMAND with aarch64 executables runnable on this x86-64 machine: registers Debian's
# qemu-aarch64-static with the kernel's binfmt_misc for the command's duration, then removes
# the registration (and unmounts binfmt_misc if it mounted it).
#
#   with-aarch64-binfmt.sh COMMAND [ARG...]
#
# Why binfmt_misc and not "qemu-aarch64-static EXE": the network lab runs the executable the
# way a user's shell does (execve of the file itself), in private mount namespaces and in
# chroot roots (a Debian 11 root, a bare one) that hold no emulator. The F flag has the kernel
# open the emulator once, at registration, so it serves those roots too, and nothing in the
# lab or its scenarios changes for aarch64. The entry's magic and mask are Debian's own
# (/usr/lib/binfmt.d/qemu-aarch64.conf from qemu-user-static); its name is this script's, so
# an entry the machine already has is left alone. Needs root.
set -euo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: with-aarch64-binfmt.sh COMMAND [ARG...]" >&2
  exit 2
fi
conf=/usr/lib/binfmt.d/qemu-aarch64.conf
emulator=/usr/bin/qemu-aarch64-static
for f in "$conf" "$emulator"; do
  if [ ! -e "$f" ]; then
    echo "with-aarch64-binfmt: $f is missing (qemu-user-static; scripts/install-deps.sh)" >&2
    exit 1
  fi
done
dir=/proc/sys/fs/binfmt_misc
entry=nc-aarch64-$$
mounted=""
if [ ! -e "$dir/register" ]; then
  mount -t binfmt_misc binfmt_misc "$dir"
  mounted=yes
fi
undo() {
  [ -e "$dir/$entry" ] && echo -1 >"$dir/$entry"
  if [ -n "$mounted" ]; then umount "$dir"; fi
}
trap undo EXIT
# ":name:M::magic:mask:interpreter:flags", with our name, the static emulator and flag F.
IFS=: read -r _ _ type offset magic mask _ _ < <(grep -v '^#' "$conf" | head -n 1)
printf ':%s:%s:%s:%s:%s:%s:F\n' "$entry" "$type" "$offset" "$magic" "$mask" "$emulator" \
  >"$dir/register"
echo "with-aarch64-binfmt: aarch64 executables run through $emulator ($dir/$entry)"
status=0
"$@" || status=$?
exit "$status"
