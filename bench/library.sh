#!/usr/bin/env bash
# Classroom library: one incremental sync of 2,000 publications plus the library's re-render, in Chromium.
set -euo pipefail
exec node "$(dirname "$0")/library.mjs" "$@"
