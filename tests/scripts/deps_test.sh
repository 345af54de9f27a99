#!/usr/bin/env bash
# scripts/deps with every package missing, as root and as an ordinary user with and without sudo,
# and with none missing: what it runs (stand-ins for dpkg-query, apt-get, sudo and id record it)
# and what it says.
#   deps_test.sh DEPS
set -euo pipefail
deps=$1
folder=$(mktemp -d "${TMPDIR:-/tmp}/deps-test-XXXXXX")
trap 'rm -rf -- "$folder"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

# Only the stand-ins and what the script itself needs are on its PATH: a real sudo elsewhere on
# the machine must not be found.
bin=$folder/bin
mkdir "$bin"
for tool in bash grep; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
stand_in() {
  printf '#!/bin/bash\n%s\n' "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
stand_in id 'echo "$UID_SEEN"'
stand_in dpkg-query '[ "$INSTALLED" = 1 ] && printf "install ok installed"; exit 0'
stand_in apt-get 'echo "apt-get $*" >>"$RAN"'
stand_in sudo 'echo "sudo" >>"$RAN"; exec "$@"'

# uid | installed | with sudo | expected status | what it runs | what standard error says
while IFS='|' read -r uid installed with_sudo expected ran said; do
  case_name="uid $uid, installed $installed, sudo $with_sudo"
  [ "$with_sudo" = 1 ] || rm -f "$bin/sudo"
  : >"$folder/ran"
  status=0
  env -i PATH="$bin" UID_SEEN="$uid" INSTALLED="$installed" RAN="$folder/ran" \
    "$bin/bash" "$deps" >/dev/null 2>"$folder/err" || status=$?
  [ "$status" -eq "$expected" ] || fail "$case_name: status $status: $(cat "$folder/err")"
  runs=$(tr '\n' ' ' <"$folder/ran" | sed 's/ --no-install-recommends .*/ …/')
  [ "$runs" = "$ran" ] || fail "$case_name ran \"$runs\", not \"$ran\""
  if [ -z "$said" ]; then
    [ ! -s "$folder/err" ] || fail "$case_name said: $(cat "$folder/err")"
  else
    grep -qF -- "$said" "$folder/err" || fail "$case_name did not say \"$said\": $(cat "$folder/err")"
    grep -qF -- "missing packages: build-essential g++ cmake" "$folder/err" ||
      fail "$case_name did not name the packages: $(cat "$folder/err")"
  fi
  [ "$with_sudo" = 1 ] || stand_in sudo 'echo "sudo" >>"$RAN"; exec "$@"'
done <<'CASES'
1000|1|0|0|||
0|0|0|0|apt-get update -q apt-get install -y -q …||
1000|0|1|0|sudo apt-get update -q sudo apt-get install -y -q …|installing them with: sudo apt-get update && sudo apt-get install -y -q --no-install-recommends build-essential
1000|0|0|1||as root, run: apt-get update && apt-get install -y -q --no-install-recommends build-essential
CASES
echo "scripts/deps installs as root, through sudo where it exists, and otherwise says how"
