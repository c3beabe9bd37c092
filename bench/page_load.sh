#!/usr/bin/env bash
# First-load script of each role (raw and gzip) against the one main script of before the split by role.
set -euo pipefail
exec node "$(dirname "$0")/page_load.mjs" "$@"
