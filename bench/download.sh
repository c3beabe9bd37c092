#!/usr/bin/env bash
# Courseware download and cache: throughput against curl + sha256sum, peak RSS, list + prune per entry.
# Extra arguments go to the benchmark (--sizes-mib 256,1024 --entries 1000,10000,100000).
set -euo pipefail
build_dir="${VELLORA_BUILD_DIR:-build}"
exec "$build_dir/bench/download_bench" "$build_dir/tools/vellora-cmd/vellora-cmd" "$@"
