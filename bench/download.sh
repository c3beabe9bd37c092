#!/usr/bin/env bash
# Courseware download and cache: throughput against curl (to disk + sync, to /dev/null) and openssl dgst,
# peak RSS, list and prune against plain deletion; min and median of interleaved rounds.
# Extra arguments go to the benchmark (--sizes-mib 256,1024 --entries 1000,10000,100000 --rounds 3;
# --sizes-mib "" leaves the downloads out).
set -euo pipefail
build_dir="${VELLORA_BUILD_DIR:-build}"
exec "$build_dir/bench/download_bench" "$build_dir/tools/vellora-cmd/vellora-cmd" "$@"
