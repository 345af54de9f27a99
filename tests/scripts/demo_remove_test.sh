#!/usr/bin/env bash
# scripts/demo --remove in a fresh home: it takes away the app the demo installed, the desktop
# entry and icon with the registration's mark, and then the folders the demo's runs made for them
# (as its runs note them in build/demo/state/made-folders), each only when it is empty; a folder
# that was there before, and a user's own file, stay.
#   tests/e2e/run-isolated --fresh-home --keep SOURCE -- demo_remove_test.sh SCRIPTS/DEMO
set -euo pipefail
if [ "${VARNELLO_E2E_ISOLATED:-}" != 1 ]; then
  echo "demo_remove_test: run it inside tests/e2e/run-isolated --fresh-home" >&2
  exit 2
fi
fail() {
  echo "FAILED: $*"
  exit 1
}
home=$(getent passwd "$(id -u)" | cut -d: -f6)
[ -z "$(ls -A "$home")" ] || fail "the home is not a fresh one"
# The script in a tree of its own, with the demo build's cache and state as a run leaves them.
tree=$(mktemp -d)
mkdir -p "$tree/scripts" "$tree/build/demo/state"
cp -- "$1" "$tree/scripts/demo"
echo "VARNELLO_TARGET_BUNDLE_IDENTIFIER:STRING=com.varnello.basic" >"$tree/build/demo/CMakeCache.txt"

app=$home/Applications/Varnello.app
mkdir -p "$app/Contents"
cat >"$app/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.varnello.basic</string></dict></plist>
PLIST
data=$home/.local/share
# There before the demo: the icon theme's 48x48 folder with a user's own icon.
mkdir -p "$data/icons/hicolor/48x48/apps"
echo "the user's" >"$data/icons/hicolor/48x48/apps/other.png"
# Made by the demo's run: the applications folder, the 256x256 icon folders, and one it made
# into which the user has put a file since.
mkdir -p "$data/applications" "$data/icons/hicolor/256x256/apps" "$data/icons/hicolor/32x32/apps"
printf '[Desktop Entry]\nX-Varnello-Bundle=%s\n' "$app" >"$data/applications/com.varnello.basic.desktop"
printf '\x89PNG X-Varnello-Registered' >"$data/icons/hicolor/256x256/apps/com.varnello.basic.png"
echo "the user's" >"$data/icons/hicolor/32x32/apps/later.png"
printf '%s\n' "$data/icons/hicolor/32x32" "$data/icons/hicolor/32x32/apps" "$data/applications" \
  "$data/icons/hicolor/256x256" "$data/icons/hicolor/256x256/apps" >"$tree/build/demo/state/made-folders"

said=$(env -u XDG_DATA_HOME "$tree/scripts/demo" --remove) || fail "--remove failed: $said"
for gone in "$app" "$data/applications" "$data/icons/hicolor/256x256"; do
  [ ! -e "$gone" ] || fail "--remove left $gone"
done
for kept in "$data/icons/hicolor/48x48/apps/other.png" "$data/icons/hicolor/32x32/apps/later.png"; do
  [ -e "$kept" ] || fail "--remove took $kept"
done
[ "$(cat "$tree/build/demo/state/made-folders")" = "$(printf '%s\n' "$data/icons/hicolor/32x32" \
  "$data/icons/hicolor/32x32/apps")" ] || fail "the note keeps: $(cat "$tree/build/demo/state/made-folders")"
rm -rf -- "$tree"
echo "demo --remove: the app, its registration and the empty folders the demo made"
