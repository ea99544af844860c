#!/usr/bin/env bash
# Server installation through nginx with TLS and HTTP/2, the listing, peak memory and its growth,
# side by side with curl (bench_network.py); BRENMAR_BASELINE_BIN adds another build as a third side.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/bench_network.py" "$@"
