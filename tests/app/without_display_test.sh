#!/usr/bin/env bash
# The installer started with no display at all: one line on standard error, status 1, where Qt
# alone would abort the process.
#   without_display_test.sh INSTALLER
set -uo pipefail
err=$(/usr/bin/env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" 2>&1 >/dev/null)
status=$?
if [ "$status" -ne 1 ] || [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ] ||
  [[ "$err" != "varnello-installer: no display"* ]]; then
  echo "FAILED: status $status, standard error: $err"
  exit 1
fi
