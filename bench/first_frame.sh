#!/usr/bin/env bash
# First frame: time from exec to the window's first frame showing the page, for the program on a first
# start and for a bare WebKitGTK window showing the same built page (web-dist), min and median of 5
# interleaved rounds (extra arguments go to the runner: --runs N). Starts its own display and D-Bus
# session when there is none.
set -euo pipefail
build_dir="${VELLORA_BUILD_DIR:-build}"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
run=("$build_dir/bench/first_frame_runner" "$build_dir/src/lib/vellora" "$build_dir/bench/first_frame_bare"
  "$build_dir/web-dist" "$@")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  run=(dbus-run-session -- "${run[@]}")
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "${run[@]}"
fi
exec "${run[@]}"
