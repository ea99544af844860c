#!/usr/bin/env bash
# Server installation benchmark, driving the real binary against a local server:
#  1. 120 libraries of 200 KiB, each answered after 50 ms (metadata at once): the whole
#     installation against `curl --parallel --parallel-max 64` fetching the same library files.
#  2. Peak memory of an installation with --download-minecraft and a 300 MiB server jar.
#  3. What reuse saves: a reinstall with that jar already in place (read once to check its SHA-1)
#     against one that downloads it again.
#  4. A repeat install and a loader update (one library of 121 changes) against the first install,
#     50 ms away with the checksum files: bytes and requests of each, and the wall time against
#     the first install and against curl fetching the 121 jars.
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

# 3. Reinstall with the 300 MiB jar there, against one without it.
reinstall="$bin server -m 1.20.1 --dir $work/mem-out --download-minecraft"
BRENMAR_LOG=brenmar_installer=info $reinstall 2>"$work/reuse.txt" >/dev/null
grep -q 'server.jar is already the 1.20.1 server (SHA-1 ' "$work/reuse.txt" || { cat "$work/reuse.txt"; exit 1; }
cp "$work/mem-out/server.jar" "$work/copy.jar"
hyperfine --style basic --warmup 2 --runs "$(( runs < 5 ? runs : 5 ))" --export-json "$work/reuse.json" \
  --prepare "true" -n reused "$reinstall" \
  --prepare "rm -f $work/mem-out/server.jar" -n downloaded "$reinstall" \
  --prepare "true" -n sha1sum "sha1sum $work/copy.jar" \
  --prepare "true" -n openssl "openssl dgst -sha1 $work/copy.jar" >/dev/null
size="$(stat -c %s "$work/mem-out/server.jar")"
[[ "$size" == $((300 * 1024 * 1024)) ]] || { echo "server.jar has $size bytes"; exit 1; }
python3 - "$work/reuse.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
u, d, h, o = r["reused"], r["downloaded"], r["sha1sum"], r["openssl"]
print(f"reinstall with a 300 MiB server jar: reused {u['median']*1000:.1f} ms (mean {u['mean']*1000:.1f} ± "
      f"{u['stddev']*1000:.1f}), downloaded again {d['median']*1000:.1f} ms (mean {d['mean']*1000:.1f} ± "
      f"{d['stddev']*1000:.1f}); reuse saves {(d['median']-u['median'])*1000:.1f} ms ({d['median']/u['median']:.2f}x) "
      f"over loopback, and the whole transfer on a real link")
print(f"reading the jar to check it, for comparison: sha1sum {h['median']*1000:.1f} ms, "
      f"openssl dgst -sha1 {o['median']*1000:.1f} ms")
PY

# 4. Repeat install and loader update against the first install.
start_server "$work/port4" --libraries 120 --library-kib 200 --delay-ms 50 --loader-library --list-file "$work/list4"
base="http://127.0.0.1:$port"
export BRENMAR_MANIFEST_URL="$base/mirror" BRENMAR_META_URL="$base/meta" BRENMAR_MAVEN_URL="$base/maven/"
{
  while read -r url rel; do
    printf 'url = "%s"\noutput = "%s/curl4-out/%s"\n' "$url" "$work" "$rel"
  done < "$work/list4"
} > "$work/curl4.cfg"
dir="$work/life-out"
first="$bin server -m 1.20.1 --loader-version 0.16.0 --dir $dir"
old="$bin server -m 1.20.1 --loader-version 0.15.11 --dir $dir"
curl4="curl -sS --parallel --parallel-max 64 --create-dirs -K $work/curl4.cfg"
stats() { curl -sS "$base/_stats"; }
# Bytes and requests of one run each, after the run that sets the folder up.
measure() { # name, set-up command, measured command
  rm -rf "$dir"; eval "$2" >/dev/null; curl -sS "$base/_reset" >/dev/null
  $3 >/dev/null; printf '%s %s\n' "$1" "$(stats)"
}
{
  measure first true "$first"
  measure repeat "$first" "$first"
  measure update "$old" "$first"
} > "$work/life-stats.txt"
count="$(find "$dir/libraries" -name '*.jar' | wc -l)"
[[ "$count" == 121 ]] || { echo "installer left $count libraries, expected 121"; exit 1; }
[[ ! -e "$dir/libraries/org/bench/loader/bench-loader/0.15.11" ]] || { echo "the old loader's library stayed"; exit 1; }

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/life.json" \
  --prepare "rm -rf $dir" -n first "$first" \
  --prepare "rm -rf $dir && $first >/dev/null" -n repeat "$first" \
  --prepare "rm -rf $dir && $old >/dev/null" -n update "$first" \
  --prepare "rm -rf $work/curl4-out" -n curl "$curl4" >/dev/null
python3 - "$work/life.json" "$work/life-stats.txt" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
s = {}
for line in open(sys.argv[2]):
    name, doc = line.split(" ", 1)
    s[name] = json.loads(doc)
f, c = r["first"], r["curl"]
print(f"first server install, 121 x 200 KiB, 50 ms away with checksums: {f['median']*1000:.1f} ms, "
      f"{s['first']['requests']} requests, {s['first']['bytes']/1048576:.2f} MiB; curl (jars only) "
      f"{c['median']*1000:.1f} ms")
for name, what in (("repeat", "repeat install"), ("update", "loader update (1 of 121 libraries changes)")):
    x = r[name]
    print(f"{what}: {x['median']*1000:.1f} ms (mean {x['mean']*1000:.1f} ± {x['stddev']*1000:.1f}), "
          f"{s[name]['requests']} requests ({s[name]['requests']/s['first']['requests']*100:.0f}% of the first), "
          f"{s[name]['bytes']} bytes ({s[name]['bytes']/s['first']['bytes']*100:.2f}% of the first; aim < 1%); "
          f"time {x['median']/f['median']:.2f}x the first install (aim < 0.4x), {x['median']/c['median']:.2f}x curl")
PY
