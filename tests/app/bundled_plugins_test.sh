#!/usr/bin/env bash
# The carried installer loads Qt's plugins from its bundle alone: pointed at the build machine's
# own Qt plugins (the same Qt version, whose plugins would be accepted and would bring the system's
# Qt into the process), it still maps only the bundle's Qt. Run on a display (desktop-session).
#   bundled_plugins_test.sh INSTALLER SYSTEM_PLUGIN_FOLDER
set -uo pipefail
installer=$1 system_plugins=$2
QT_PLUGIN_PATH=$system_plugins QT_QPA_PLATFORM_PLUGIN_PATH=$system_plugins/platforms "$installer" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT
# The platform plugin is in once the window's first frame can be drawn.
for _ in $(seq 100); do
  grep -q 'platforms/libqxcb' "/proc/$pid/maps" 2>/dev/null && break
  sleep 0.1
done
# The mapped files' paths, which may hold spaces.
maps=$(awk 'NF >= 6 { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' "/proc/$pid/maps" |
  sort -u)
bundle=$(realpath "$(dirname "$installer")/..")
if ! grep -qF "$bundle/PlugIns/platforms/libqxcb" <<<"$maps"; then
  echo "FAILED: the bundle's X11 plugin is not loaded"
  exit 1
fi
foreign=$(grep -E 'libQt6|/qt6/plugins/' <<<"$maps" | grep -vF "$bundle/")
if [ -n "$foreign" ]; then
  echo "FAILED: the installer mapped Qt from outside its bundle:"
  echo "$foreign"
  exit 1
fi
echo "only the bundle's Qt and plugins are mapped"
