#!/usr/bin/env bash
# Published to ready: a teacher's 10 MB upload done to the classroom library showing it downloaded, beside
# the file's own transfer time over the same loopback link (the class service, Chromium, vellora-cmd).
set -euo pipefail
exec node "$(dirname "$0")/published.mjs" "$@"
