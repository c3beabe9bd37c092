#!/usr/bin/env bash
# Device identity: load_device_identity per call over the real Secret Service, with none and with three
# stored credentials, against one D-Bus round trip to the service. Extra arguments go to the benchmark
# (--rounds N --calls N).
set -euo pipefail
build_dir="${VELLORA_BUILD_DIR:-build}"
exec "$build_dir/bench/identity_bench" "$@"
