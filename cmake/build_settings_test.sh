#!/usr/bin/env bash
# A configure with an empty or malformed build setting must stop with a message that names the
# setting; nothing with such a value may reach the generated header. Last, the README's table of
# settings must be the one the declarations give.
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
cp "$copy/cmake/build_config.h.in" "$copy/header.saved"
echo 'inline constexpr std::string_view extraHost = "@NETWORK_CHECKER_EXTRA_HOST@";' \
  >>"$copy/cmake/build_config.h.in"
tree="$copy"
check "build_config.h.in takes NETWORK_CHECKER_EXTRA_HOST" \
  -DNETWORK_CHECKER_EXTRA_HOST=extra.example
# A service set is one nc_service_set call: one whose answer another set already has, or that
# leaves out a host, stops the configure.
cp "$copy/header.saved" "$copy/cmake/build_config.h.in"
settings="$copy/cmake/BuildSettings.cmake"
cp "$settings" "$copy/settings.saved"
sed -i 's/^nc_service_set(china ANSWER chn$/nc_service_set(china ANSWER eur/' "$settings"
check "nc_service_set(china): ANSWER 'eur' must be a TXT answer"
cp "$copy/settings.saved" "$settings"
sed -i '/^  FIRMWARE firmware.lumivane.cn)$/d; s/^  API api.lumivane.cn$/  API api.lumivane.cn)/' "$settings"
check "nc_service_set(china): it takes ANSWER, TIME, BROKERS, API and FIRMWARE"
tree="$src"

# The README's table of settings is the one the declarations give (generated/build_settings.md).
dir=$(mktemp -d)
if cmake -S "$src" -B "$dir" -G Ninja -DNETWORK_CHECKER_TESTS=OFF -DNETWORK_CHECKER_WEB=OFF \
  >/dev/null 2>&1; then
  readme=$(sed -n '/^| variable | default |$/,/^$/p' "$src/README.md" | grep '^| `')
  if [ "$readme" = "$(cat "$dir/generated/build_settings.md")" ]; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "FAIL: README.md's settings table is not the one cmake/BuildSettings.cmake declares:"
    diff <(echo "$readme") "$dir/generated/build_settings.md"
  fi
else
  fail=$((fail + 1))
  echo "FAIL: a configure with the default settings failed"
fi
rm -rf "$dir"
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
