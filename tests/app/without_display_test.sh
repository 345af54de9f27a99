#!/usr/bin/env bash
# The installer started with no display at all, or with one that is gone: one line on standard
# error, status 1, where Qt alone would abort the process.
#   without_display_test.sh INSTALLER
set -uo pipefail
installer=$1
# A display number that no X server uses here, by its socket file or its abstract socket.
number=900
while [ -e "/tmp/.X11-unix/X$number" ] || grep -q "@/tmp/.X11-unix/X$number\$" /proc/net/unix; do
  number=$((number + 1))
done
runtime=$(mktemp -d)
trap 'rm -rf -- "$runtime"' EXIT
failed=0
# NAME, the line's beginning, then the environment.
check() {
  local name=$1 expected=$2 err status
  shift 2
  err=$(/usr/bin/env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM \
    -u XDG_SESSION_TYPE XDG_RUNTIME_DIR="$runtime" "$@" "$installer" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -ne 1 ] || [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ] ||
    [[ "$err" != "varnello-installer: $expected"* ]]; then
    echo "FAILED: $name: status $status, standard error: $err"
    failed=1
  fi
}
check "no display" "no display to open the window on"
check "an X display that is gone" \
  "the display cannot be opened: no X server answers at DISPLAY=:$number" DISPLAY=":$number"
check "a Wayland display that is gone" \
  "the display cannot be opened: no Wayland compositor answers at $runtime/wayland-9" \
  WAYLAND_DISPLAY=wayland-9 QT_QPA_PLATFORM=wayland
exit "$failed"
