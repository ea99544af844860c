#!/usr/bin/env bash
# Start-up: the installer printing its version against /bin/true, in one hyperfine run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BRENMAR_BUILD_DIR:-$root/build}/brenmar-installer"
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
hyperfine -N --warmup 20 --runs 300 --export-json "$json" "$bin --version" /bin/true
python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ours = next(v for k, v in r.items() if k.endswith("--version"))
true = r["/bin/true"]
d = (ours["mean"] - true["mean"]) * 1000
print(f"start-up: {ours['mean']*1000:.2f} ms vs /bin/true {true['mean']*1000:.2f} ms: "
      f"{d:+.2f} ms (aim: within 2 ms)")
PY
