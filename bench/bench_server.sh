#!/usr/bin/env bash
# Server installation benchmark, driving the real binary against a local server:
#  1. 120 libraries of 200 KiB, each answered after 50 ms (metadata at once): the whole
#     installation against `curl --parallel --parallel-max 64` fetching the same library files.
#  2. Peak memory of an installation with --download-minecraft and a 300 MiB server jar.
set -euo pipefail
runs="${BENCH_RUNS:-10}"
source "$(dirname "$0")/common.sh"

# 1. Time against curl.
start_server "$work/port1" --libraries 120 --library-kib 200 --delay-ms 50 --list-file "$work/list"
base="http://127.0.0.1:$port"
{
  while read -r url rel; do
    printf 'url = "%s"\noutput = "%s/curl-out/%s"\n' "$url" "$work" "$rel"
  done < "$work/list"
} > "$work/curl.cfg"

export BRENMAR_MANIFEST_URL="$base/mirror" BRENMAR_META_URL="$base/meta" BRENMAR_MAVEN_URL="$base/maven/"
export BRENMAR_LOG=brenmar_installer=warn
install_cmd="$bin server -m 1.20.1 --dir $work/server-out"
curl_cmd="curl -sS --parallel --parallel-max 64 --create-dirs -K $work/curl.cfg"

# A check run of each: the installer must have written every library.
$install_cmd >/dev/null
count="$(find "$work/server-out/libraries" -name '*.jar' | wc -l)"
[[ "$count" == 120 ]] || { echo "installer wrote $count libraries, expected 120"; exit 1; }
$curl_cmd >/dev/null 2>"$work/curl.err" || { cat "$work/curl.err"; exit 1; }

hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$work/times.json" \
  --prepare "rm -rf $work/server-out $work/curl-out" \
  -n installer "$install_cmd" -n curl "$curl_cmd" >/dev/null
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
i, c = r["installer"], r["curl"]
print(f"server install, 120 x 200 KiB, 50 ms per library: installer {i['median']*1000:.1f} ms "
      f"(mean {i['mean']*1000:.1f} ± {i['stddev']*1000:.1f}), curl --parallel-max 64 {c['median']*1000:.1f} ms "
      f"(mean {c['mean']*1000:.1f} ± {c['stddev']*1000:.1f})")
print(f"ratio installer/curl (median): {i['median']/c['median']:.2f}x (aim <= 1.0x)")
PY

# 2. Peak memory with a 300 MiB server jar.
start_server "$work/port2" --libraries 120 --library-kib 200 --delay-ms 0 --server-jar-mib 300
base="http://127.0.0.1:$port"
export BRENMAR_MANIFEST_URL="$base/mirror" BRENMAR_META_URL="$base/meta" BRENMAR_MAVEN_URL="$base/maven/"
/usr/bin/time -v $bin server -m 1.20.1 --dir "$work/mem-out" --download-minecraft 2> "$work/time.txt" >/dev/null
size="$(stat -c %s "$work/mem-out/server.jar")"
[[ "$size" == $((300 * 1024 * 1024)) ]] || { echo "server.jar has $size bytes"; exit 1; }
rss="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")"
echo "peak memory, install with a 300 MiB server jar: $((rss / 1024)) MiB ($rss KiB; aim < 24 MiB)"
