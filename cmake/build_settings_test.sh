#!/usr/bin/env bash
# A configure with an empty or malformed build setting must stop with a message that names the
# setting; nothing with such a value may reach the generated header.
set -u
src="$1"
pass=0
fail=0
check() {
  local want="$1"
  shift
  local dir out
  dir=$(mktemp -d)
  out=$(cmake -S "$src" -B "$dir" -G Ninja -DNETWORK_CHECKER_TESTS=OFF "$@" 2>&1)
  local rc=$?
  rm -rf "$dir"
  if [ "$rc" -ne 0 ] && grep -q -- "$want" <<<"$out"; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "FAIL: $* (exit $rc), expected a message with '$want':"
    echo "$out" | tail -n 5
  fi
}
check "NETWORK_CHECKER_GLOBAL_API_HOST is empty" -DNETWORK_CHECKER_GLOBAL_API_HOST=
check "NETWORK_CHECKER_REGION_TXT_NAME is 'region.lumivane.com\";'" \
  '-DNETWORK_CHECKER_REGION_TXT_NAME=region.lumivane.com";'
check "NETWORK_CHECKER_BUILD_DATE is '25.02.2021'" -DNETWORK_CHECKER_BUILD_DATE=25.02.2021
check "NETWORK_CHECKER_CHINA_BROKER_HOSTS is empty" -DNETWORK_CHECKER_CHINA_BROKER_HOSTS=
check "NETWORK_CHECKER_GLOBAL_BROKER_HOSTS holds 'bad host'" \
  "-DNETWORK_CHECKER_GLOBAL_BROKER_HOSTS=mqtt.lumivane.com;bad host"
check "NETWORK_CHECKER_APPLE_WEB_HOST is '-apple.com'" -DNETWORK_CHECKER_APPLE_WEB_HOST=-apple.com
check "NETWORK_CHECKER_BUILD_COMMIT is 'abc\";'" '-DNETWORK_CHECKER_BUILD_COMMIT=abc";'
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
