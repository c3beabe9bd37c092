#!/usr/bin/env bash
# Start-up: time from exec to the first answered command and peak RSS, against a bare WebKitGTK window with
# the same web sandbox setting (and, on a line of its own, without the sandbox). Extra arguments go to the
# runner: --runs N, and --breakdown N for where the time goes (N more runs with step marks; 5 when no
# arguments are given, as scripts/bench runs it). Starts its own display and D-Bus session when there is
# none: the sandboxed web process's launch asks the session bus for the accessibility bus.
set -euo pipefail
build_dir="${VELLORA_BUILD_DIR:-build}"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
args=("$@")
[ "${#args[@]}" -eq 0 ] && args=(--breakdown 5)
run=("$build_dir/bench/startup_runner" "$build_dir/src/lib/vellora-bench-startup" "$build_dir/bench/startup_bare" "${args[@]}")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  run=(dbus-run-session -- "${run[@]}")
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "${run[@]}"
fi
exec "${run[@]}"
