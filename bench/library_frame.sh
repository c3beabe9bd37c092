#!/usr/bin/env bash
# Start to a library a person can read: exec to the first painted frame of the classroom library with 2,000
# cached items, the program against a bare WebKitGTK window painting the same built page from recorded
# answers (bench/library_frame.mjs). Uses a build of its own pointed at the local class service on
# 127.0.0.1:8883 (build-library-frame/, or $VELLORA_LIBRARY_FRAME_BUILD_DIR), which trusts the service's CA
# kept in that folder. Extra arguments go to the runner: --runs N, --items N, --keep. Starts its own display
# and D-Bus session with an unlocked keyring when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VELLORA_LIBRARY_FRAME_BUILD_DIR:-build-library-frame}"
case "$build_dir" in /*) ;; *) build_dir="$PWD/$build_dir" ;; esac
port="${VELLORA_LIBRARY_FRAME_PORT:-8883}"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1

tls="$build_dir/library-frame-service"
node -e "require('./tools/class-service/lib/tls.js').ensureTlsMaterial(process.argv[1])" "$tls"
cmake -S . -B "$build_dir" -G Ninja -DVELLORA_BUILD_TESTS=ON -DVELLORA_API_ORIGIN="https://127.0.0.1:$port" \
  -DVELLORA_UPDATE_ORIGIN="https://127.0.0.1:$((port + 1))" \
  -DVELLORA_TEST_EXTRA_CA="$tls/ca.pem" -DVELLORA_TEST_TRUST_CERT="$tls/server.pem" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target vellora vellora-cmd startup_trace >/dev/null
# The benchmark's own two programs (not part of the program's build).
mkdir -p "$build_dir/bench"
if [ bench/library_frame_bare.cpp -nt "$build_dir/bench/library_frame_bare" ] ||
   [ bench/page_files.h -nt "$build_dir/bench/library_frame_bare" ]; then
  # shellcheck disable=SC2046
  c++ -std=c++20 -O2 -o "$build_dir/bench/library_frame_bare" bench/library_frame_bare.cpp \
    $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi
if [ bench/library_frame_runner.cpp -nt "$build_dir/bench/library_frame_runner" ] ||
   [ bench/x_window.h -nt "$build_dir/bench/library_frame_runner" ]; then
  c++ -std=c++20 -O2 -o "$build_dir/bench/library_frame_runner" bench/library_frame_runner.cpp -lX11
fi

run=(node bench/library_frame.mjs --build "$build_dir" "$@")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  run=(dbus-run-session -- scripts/with-keyring "${run[@]}")
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "${run[@]}"
fi
exec "${run[@]}"
