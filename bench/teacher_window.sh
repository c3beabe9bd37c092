#!/usr/bin/env bash
# The teacher's window on large data (bench/teacher_window.mjs): a roster save at 1,000 students, and a
# 500 MiB upload against the same request from a bare WebKitGTK window (bench/upload_bare.cpp). Uses an
# automation build of its own pointed at the local class service on 127.0.0.1:8893 (build-window-bench/,
# or $VELLORA_WINDOW_BENCH_BUILD_DIR), which trusts the service's CA kept in that folder. Extra arguments
# go to the runner: --rounds N, --students N, --upload-mib N. Starts its own display and D-Bus sessions.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VELLORA_WINDOW_BENCH_BUILD_DIR:-build-window-bench}"
case "$build_dir" in /*) ;; *) build_dir="$PWD/$build_dir" ;; esac
port="${VELLORA_WINDOW_BENCH_PORT:-8893}"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1

# The real-window helpers find the service's TLS material as real-service/ in the build folder.
tls="$build_dir/real-service"
node -e "require('./tools/class-service/lib/tls.js').ensureTlsMaterial(process.argv[1])" "$tls"
cmake -S . -B "$build_dir" -G Ninja -DVELLORA_AUTOMATION=ON -DVELLORA_BUILD_TESTS=OFF -DVELLORA_TEST_VERSION= \
  -DVELLORA_API_ORIGIN="https://127.0.0.1:$port" -DVELLORA_UPDATE_ORIGIN="https://127.0.0.1:$((port + 1))" \
  -DVELLORA_TEST_EXTRA_CA="$tls/ca.pem" -DVELLORA_TEST_TRUST_CERT="$tls/server.pem" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target vellora >/dev/null
mkdir -p "$build_dir/bench"
if [ bench/upload_bare.cpp -nt "$build_dir/bench/upload_bare" ]; then
  # shellcheck disable=SC2046
  c++ -std=c++20 -O2 -o "$build_dir/bench/upload_bare" bench/upload_bare.cpp $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi
exec node bench/teacher_window.mjs --build "$build_dir" "$@"
