#!/usr/bin/env bash
# The checks of a healthy global-region run of network-checker, done with standard tools: the
# baseline its speed is compared with. Each step prints one line; the exit status is 0 only
# when every check passed, so a baseline that silently failed cannot pass for a fast one.
# NTP uses ntpdig (package ntpsec-ntpdig).
#
#   shell-equivalent.sh PLAN
#
# PLAN says what to check and how long each wait may be, one item a line; bench.py writes it
# from the build's probes.json (what the tool itself probes, with its time-outs), so the two
# never differ:
#   timeouts CAPTIVE_S NTP_S CONNECT_S
#   captive URL CODE LENGTH|- CONTENTS...    (LENGTH "-" and no CONTENTS: not checked)
#   region NAME ANSWER
#   ntp HOST
#   tls HOST PORT                            (TCP, then TLS, to every address of HOST)
#   tcp HOST PORT
set -u

plan=${1:?usage: shell-equivalent.sh PLAN}
failed=0
step() { # NAME COMMAND...: runs the command, prints NAME and its outcome
  local name=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "$name [OK]"
  else
    echo "$name FAILED"
    failed=1
  fi
}

# NETWORK CHECK: the default gateway and the interface that holds it.
gw_line=$(awk '$2 == "00000000" && $8 == "00000000" { print $1, $3; exit }' /proc/net/route)
if [ -n "$gw_line" ]; then
  iface=${gw_line% *}
  echo "gateway via $iface"
  step "interface $iface" ip -o -4 addr show dev "$iface"
else
  echo "no default gateway"
  failed=1
fi

captive_s=3 ntp_s=5 connect_s=15
page() { # URL CODE LENGTH CONTENTS: one fetch, its code, length and contents checked
  local out code size
  out=$(curl -s --max-time "$captive_s" -w '\n%{http_code} %{size_download}' "$1") || return 1
  read -r code size <<<"${out##*$'\n'}"
  [ "$code" = "$2" ] || return 1
  [ "$3" = "-" ] || [ "$size" = "$3" ] || return 1
  [ -z "$4" ] || grep -qF -- "$4" <<<"${out%$'\n'*}"
}
tcp() { # ADDR PORT
  timeout "$connect_s" bash -c ": >/dev/tcp/$1/$2"
}
tls() { # ADDR PORT NAME
  timeout "$connect_s" openssl s_client -connect "$1:$2" -servername "$3" -verify_hostname "$3" \
    -verify_return_error -brief </dev/null
}
addresses() { # NAME: its IPv4 addresses, one a line
  dig +short +time=5 +tries=2 A "$1" | grep -E '^[0-9.]+$'
}

while read -r kind a b c rest; do
  case "$kind" in
    timeouts) captive_s=$a ntp_s=$b connect_s=$c ;;
    captive) step "$a" page "$a" "$b" "$c" "$rest" ;;
    region)
      region=$(dig +short +time=5 +tries=2 TXT "$a")
      echo "region: $region"
      [ "$region" = "\"$b\"" ] || failed=1
      ;;
    ntp) step "ntp $a" timeout "$ntp_s" ntpdig -t "$ntp_s" "$a" ;;
    tls | tcp)
      addrs=$(addresses "$a")
      [ -n "$addrs" ] || {
        echo "$a: no address"
        failed=1
      }
      for addr in $addrs; do
        step "TCP connect $addr:$b" tcp "$addr" "$b"
        [ "$kind" = tcp ] || step "SSL connect $addr:$b as $a" tls "$addr" "$b" "$a"
      done
      ;;
    *)
      echo "$plan: unknown item '$kind'"
      failed=1
      ;;
  esac
done <"$plan"

if [ "$failed" -eq 0 ]; then
  echo "ALL OK"
fi
exit "$failed"
