#!/usr/bin/env bash
# The maker's release tool and the utilities an installer carries, each started as a script or a
# service manager may start a program: with standard input, output and error closed. Each does
# its work as it does with them open, the tools it starts included.
# Usage: closed_streams_test.sh RELEASE_TOOL PACKAGE_UTILITY CODESIGN_UTILITY IDENTITY APP
set -euo pipefail
release=$1 pkgutil=$2 codesign=$3 identity=$4 app=$5
umask 022
# Nothing but the standard streams, as from a terminal: a descriptor that the caller left open
# would change the numbers that the programs' own files get. (255 is the shell's own script.)
for fd in $(ls /proc/$$/fd); do
  if [ "$fd" -gt 2 ] && [ "$fd" -ne 255 ]; then
    eval "exec $fd>&-"
  fi
done
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
cp -a -- "$app" "$work/"
app=$work/$(basename -- "$app")

failures=0
# Runs the command after the case's name with all three streams closed.
closed() {
  local name=$1 status=0
  shift
  "$@" 0<&- 1>&- 2>&- || status=$?
  if [ "$status" -eq 0 ]; then
    echo "ok: $name"
  else
    echo "FAILED: $name (exit status $status)"
    failures=$((failures + 1))
  fi
}

closed "release sign-app" "$release" sign-app --identity "$identity" "$app"
closed "codesign --verify" "$codesign" --verify "$app"
closed "release package" "$release" package --identity "$identity" "$app" "$work/app.pkg"
closed "pkgutil --check-signature" "$pkgutil" --check-signature "$work/app.pkg"
closed "pkgutil --expand-full" "$pkgutil" --expand-full "$work/app.pkg" "$work/expanded"
closed "release release" "$release" release --url https://127.0.0.1:9/app.pkg "$work/app.pkg" \
  "$work/release"
closed "release bundle" "$release" bundle "$work/release" "$work/installer"

# What they made is what they make with open streams: the expanded app passes its check, and
# the installer bundle holds the release.
expanded=$(find "$work/expanded" -name "$(basename -- "$app")" -type d -print -quit)
if [ -z "$expanded" ] || ! "$codesign" --verify "$expanded"; then
  echo "FAILED: the expanded app does not verify"
  failures=$((failures + 1))
fi
if ! cmp -s "$work/release/Payload.json" \
  "$(find "$work/installer" -path '*/Contents/Resources/Payload.json' -print -quit)"; then
  echo "FAILED: the installer bundle does not carry the release's manifest"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
