#!/usr/bin/env bash
# A configure with an empty or malformed build setting must stop with a message that names the
# setting; nothing with such a value may reach the generated header.
set -u
src="$1"
tree="$src"
pass=0
fail=0
check() {
  local want="$1"
  shift
  local dir out
  dir=$(mktemp -d)
  out=$(cmake -S "$tree" -B "$dir" -G Ninja -DNETWORK_CHECKER_TESTS=OFF "$@" 2>&1)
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
# A setting the generated header takes must be declared where it is validated: a header that
# names one declared nowhere stops the configure.
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
(cd "$src" && git ls-files -z --cached --others --exclude-standard 2>/dev/null | xargs -0 cp --parents -t "$copy" 2>/dev/null) ||
  cp -r "$src"/. "$copy"
rm -rf "$copy/build"
echo 'inline constexpr std::string_view extraHost = "@NETWORK_CHECKER_EXTRA_HOST@";' \
  >>"$copy/cmake/build_config.h.in"
tree="$copy"
check "build_config.h.in takes NETWORK_CHECKER_EXTRA_HOST" \
  -DNETWORK_CHECKER_EXTRA_HOST=extra.example
tree="$src"
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
