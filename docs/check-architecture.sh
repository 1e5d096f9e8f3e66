#!/usr/bin/env bash
# Keeps docs/ARCHITECTURE.md true: every file it names in backquotes must exist, every function
# named as `file:function` must still be in that file, and every test named as
# `file:Suite.Name` must still be defined there. Paths are looked up under
# tools/network-checker/ first, then from the repository's root.
set -euo pipefail
cd "$(dirname "$0")/.."
map=docs/ARCHITECTURE.md
status=0
checked=0
while IFS= read -r ref; do
  path=${ref%%:*}
  name=""
  [ "$path" != "$ref" ] && name=${ref#*:}
  file=""
  for base in tools/network-checker .; do
    if [ -f "$base/$path" ]; then
      file="$base/$path"
      break
    fi
  done
  checked=$((checked + 1))
  if [ -z "$file" ]; then
    echo "$map names $path, which does not exist"
    status=1
    continue
  fi
  [ -z "$name" ] && continue
  if [[ "$name" == *.* ]]; then
    suite=${name%%.*}
    test=${name#*.}
    pattern="^TEST(_F|_P)?\\($suite, $test\\)"
  else
    pattern="\\b$name\\b"
  fi
  if ! grep -Eq "$pattern" "$file"; then
    echo "$map names $name in $path, which is not there"
    status=1
  fi
done < <(grep -oE '`[A-Za-z0-9_./-]+\.(cpp|h|expected|txt|py|sh)(:[A-Za-z0-9_.]+)?`' "$map" | tr -d '`' | sort -u)
echo "architecture map: $checked references checked"
exit "$status"
