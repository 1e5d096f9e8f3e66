#!/usr/bin/env bash
# The checks of a healthy global-region run of network-checker, done with standard tools: the
# baseline its speed is compared with. Each step prints one line; the exit status is 0 only
# when every check passed, so a baseline that silently failed cannot pass for a fast one.
# Every wait is bounded like the tool's: 3 s per HTTP probe, 5 s for NTP, 15 s per TCP or TLS
# probe. NTP uses ntpdig (package ntpsec-ntpdig).
set -u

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

# CAPTIVE PORTAL CHECK: four plain-HTTP probe pages.
code_is() { # CODE URL
  [ "$(curl -s -o /dev/null --max-time 3 -w '%{http_code}' "$2")" = "$1" ]
}
body_has() { # WORD URL
  curl -s --max-time 3 "$2" | grep -q "$1"
}
step "http://connectivitycheck.gstatic.com/generate_204" code_is 204 http://connectivitycheck.gstatic.com/generate_204
step "http://www.google.cn/generate_204" code_is 204 http://www.google.cn/generate_204
step "http://www.google.com/blank.html" code_is 200 http://www.google.com/blank.html
step "http://www.apple.com/library/test/success.html" body_has Success http://www.apple.com/library/test/success.html

# REGION CHECK
region=$(dig +short +time=5 +tries=2 TXT region.lumivane.com)
echo "region: $region"
[ "$region" = '"eur"' ] || failed=1

# NETWORK TIME SYNCHRONIZATION
step "ntp time.lumivane.com" timeout 5 ntpdig -t 5 time.lumivane.com

tcp() { # ADDR PORT
  timeout 15 bash -c ": >/dev/tcp/$1/$2"
}
tls() { # ADDR PORT NAME
  timeout 15 openssl s_client -connect "$1:$2" -servername "$3" -verify_hostname "$3" \
    -verify_return_error -brief </dev/null
}
addresses() { # NAME: its IPv4 addresses, one a line
  dig +short +time=5 +tries=2 A "$1" | grep -E '^[0-9.]+$'
}

# MQTT CONNECTION, API CONNECTION: TCP and TLS to every address.
for spec in mqtt-a.lumivane.com:8884 mqtt-b.lumivane.com:8884 mqtt.lumivane.com:8884 \
  api.lumivane.com:443; do
  host=${spec%:*}
  port=${spec#*:}
  addrs=$(addresses "$host")
  [ -n "$addrs" ] || { echo "$host: no address"; failed=1; }
  for a in $addrs; do
    step "TCP connect $a:$port" tcp "$a" "$port"
    step "SSL connect $a:$port as $host" tls "$a" "$port" "$host"
  done
done

# FIRMWARE DOWNLOAD CONNECTION: TCP only.
addrs=$(addresses firmware.lumivane.com)
[ -n "$addrs" ] || { echo "firmware.lumivane.com: no address"; failed=1; }
for a in $addrs; do
  step "TCP connect $a:80" tcp "$a" 80
done

if [ "$failed" -eq 0 ]; then
  echo "ALL OK"
fi
exit "$failed"
