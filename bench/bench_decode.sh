#!/usr/bin/env bash
# Decoding server documents: the time and peak memory of reading documents of about 1 MB and of
# 60 MiB through the program's readers (the body is in memory before the clock starts), to show
# that the time grows with the size alone; documents past the value limit are refused. Then a
# 1.2 MB manifest of 400k empty objects, which must be read within 2 s, and the update of a
# profiles file of 80k profiles.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BRENMAR_BUILD_DIR:-$here/../build}"
driver="$build/bench/brenmar-bench-decode"
cmake --build "$build" --target brenmar-bench-decode >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
MB, MIB = 1000 ** 2, 1024 ** 2

def fill(name, head, item, tail, size):
    """head, then item(i) joined by commas until the document reaches size bytes, then tail."""
    parts, total, i = [head], len(head) + len(tail), 0
    while total < size:
        text = item(i) + ","
        parts.append(text)
        total += len(text)
        i += 1
    parts[-1] = parts[-1][:-1]
    with open(f"{work}/{name}", "w") as f:
        f.write("".join(parts) + tail)

def intermediary(i):
    v = f"1.{i // 100}.{i % 100}"
    return f'{{"maven":"net.fabricmc:intermediary:{v}","version":"{v}","stable":true}}'

def library(i):
    return json.dumps({"name": f"org.bench:library-{i}:1.0", "url": "https://maven.invalid/", "note": "x" * 1000})

for label, size in (("1mb", MB), ("60mib", 60 * MIB)):
    fill(f"intermediary-{label}.json", "[", intermediary, "]", size)
    fill(f"launch-{label}.json", '{"id":"bench","libraries":[', library, "]}", size)
    fill(f"arrays-{label}.json", "[", lambda i: "[]", "]", size)
with open(f"{work}/intermediary-200k.json", "w") as f:
    f.write("[" + ",".join(intermediary(i) for i in range(200_000)) + "]")

latest = {k: "1.20.1" for k in ("old_alpha", "classic_server", "alpha_server", "old_beta", "snapshot", "release", "pending")}
with open(f"{work}/manifest-400k.json", "w") as f:
    f.write('{"latest":' + json.dumps(latest) + ',"versions":[' + ",".join(["{}"] * 400_000) + "]}")

profile = {"name": "p", "type": "custom", "created": "2023-06-12T13:25:51.000Z", "lastUsed": "2023-06-12T13:25:51.000Z",
           "lastVersionId": "1.20.1"}
with open(f"{work}/profiles.json", "w") as f:
    json.dump({"profiles": {f"profile {i}": dict(profile, name=f"profile {i}") for i in range(80_000)},
               "settings": {"locale": "en-us"}, "version": 3}, f, indent=2)
PY

calc() { awk "BEGIN { print ($1) }"; }

# Decodes one document; sets $ms and prints a line: what, size, time, rate, peak memory, outcome.
ms=""
decode() { # reader, file, what
  local bytes out peak body outcome
  if [[ -d "$2" ]]; then bytes=$(stat -c %s "$2/launcher_profiles.json"); else bytes=$(stat -c %s "$2"); fi
  out="$("$driver" "$1" "$2")"
  read -r ms peak body outcome <<<"$out"
  printf '%-40s %9.2f MB %9.1f ms %7.1f MB/s   peak %5d MiB (%d MiB before decoding)   %s\n' "$3" \
    "$(calc "$bytes / 1000000")" "$ms" "$(calc "$bytes / 1000 / ($ms + 0.001)")" $((peak / 1024)) $((body / 1024)) \
    "$outcome"
}

# The same kind of document at two sizes, both read whole: the ratio of the times against that of
# the sizes.
pair() { # reader, small file, large file, what, small label, large label
  local small large
  decode "$1" "$work/$2" "$4, $5"; small="$ms"
  decode "$1" "$work/$3" "$4, $6"; large="$ms"
  printf '  %.1f times the size, %.1f times the time\n' \
    "$(calc "$(stat -c %s "$work/$3") / $(stat -c %s "$work/$2")")" "$(calc "$large / ($small + 0.001)")"
}

pair generic launch-1mb.json launch-60mib.json "launch document of 1 kB texts" "1 MB" "60 MiB"
pair strict intermediary-1mb.json intermediary-200k.json "intermediary list" "1 MB" "200k entries"
# Past the value limit: refused, in a time and memory that do not grow with the size.
decode strict "$work/intermediary-60mib.json" "intermediary list, 60 MiB"
decode generic "$work/arrays-1mb.json" "empty arrays in an array, 1 MB"
decode generic "$work/arrays-60mib.json" "empty arrays in an array, 60 MiB"

decode manifest "$work/manifest-400k.json" "manifest of 400k empty objects"
bound=2000
if [[ "$(calc "$ms > $bound")" == 1 ]]; then
  echo "manifest of 400k empty objects: ${ms} ms, more than the bound of $bound ms" >&2
  exit 1
fi
echo "  within the bound of $bound ms"

mkdir "$work/profiles"
cp "$work/profiles.json" "$work/profiles/launcher_profiles.json"
decode profiles "$work/profiles" "profiles update, 80k profiles"
