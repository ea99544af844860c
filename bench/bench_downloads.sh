#!/usr/bin/env bash
# Downloads: 120 files of 200 KiB from a local server that answers each after 50 ms, through
# the program's download set, against curl --parallel --parallel-max 64 in the same run; then
# the peak resident memory while downloading one 300 MiB file, ours and curl's.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BRENMAR_BUILD_DIR:-$here/../build}"
driver="$build/bench/brenmar-bench-download"
cmake --build "$build" --target brenmar-bench-download >/dev/null
count=120

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

coproc SERVER { exec python3 "$here/delayed_server.py" --delay-ms 50 --size $((200 * 1024)) --big $((300 * 1024 * 1024)); }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
base="http://127.0.0.1:$port"

json="$work/downloads.json"
hyperfine -N --warmup 2 --runs 15 --export-json "$json" \
  --prepare "rm -rf $work/ours $work/curl" \
  -n brenmar "$driver set $base/f $count $work/ours" \
  -n curl "curl -s --fail --create-dirs --parallel --parallel-max 64 $base/f/[1-$count] -o $work/curl/#1"

peak() { # peak resident set in KiB of a command
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}
ours_kib=$(peak "$driver" one "$base/big" "$work/big-ours")
curl_kib=$(peak curl -s -o "$work/big-curl" "$base/big")
[[ $(stat -c %s "$work/big-ours") == $((300 * 1024 * 1024)) ]] || { echo "300 MiB download incomplete"; exit 1; }

python3 - "$json" "$ours_kib" "$curl_kib" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ours, curl = r["brenmar"]["mean"], r["curl"]["mean"]
print(f"120 x 200 KiB, 50 ms each: {ours*1000:.1f} ms vs curl {curl*1000:.1f} ms: "
      f"{ours/curl:.2f}x curl's time (aim: at most 0.8x)")
o, c = int(sys.argv[2]) / 1024, int(sys.argv[3]) / 1024
print(f"300 MiB download, peak RSS: {o:.1f} MiB vs curl {c:.1f} MiB: {o/c:.2f}x (aim: under 16 MiB)")
PY
