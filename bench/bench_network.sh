#!/usr/bin/env bash
# Server installation through nginx with TLS and HTTP/2, side by side with curl (bench_network.py).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/bench_network.py" "$@"
