#!/usr/bin/env bash
# Round trips of a server installation: the whole installation with every request 50 ms away
# (metadata, checksums, libraries and the game's 50 MiB server jar), and the repeat install and
# loader update of the server's life with only the repository 50 ms away. Each is run with this
# build and, when BRENMAR_BIN_BEFORE names another build of the installer (an earlier commit),
# with that one too, side by side in one run; the ratios compare them.
#  - first:  server --loader-version 0.16.0 --download-minecraft into an empty folder
#  - repeat: the same again over the result
#  - update: 0.16.0 over an install of 0.15.11 (one library of 121 changes)
set -euo pipefail
runs="${BENCH_RUNS:-10}"
source "$(dirname "$0")/common.sh"
before="${BRENMAR_BIN_BEFORE:-}"
[[ -z "$before" || -x "$before" ]] || { echo "BRENMAR_BIN_BEFORE=$before is not a program"; exit 1; }
echo "load: $(uptime)"

# Every request 50 ms away; server jar of 50 MiB.
start_server "$work/port-all" --libraries 120 --library-kib 200 --delay-ms 50 --metadata-delay-ms 50 \
  --server-jar-mib 50 --loader-library
all="http://127.0.0.1:$port"
# Only the repository 50 ms away, as a server's life is measured.
start_server "$work/port-maven" --libraries 120 --library-kib 200 --delay-ms 50 --loader-library
maven="http://127.0.0.1:$port"

env_for() { # base URL
  printf 'BRENMAR_MANIFEST_URL=%s/mirror BRENMAR_META_URL=%s/meta BRENMAR_MAVEN_URL=%s/maven/ ' "$1" "$1" "$1"
}
export BRENMAR_LOG=brenmar_installer=warn

args=()
add() { # name, binary, base, extra options
  local name="$1" b="$2" base="$3" extra="$4" dir="$work/out-${1// /-}"
  local e; e="$(env_for "$base")"
  local new="env $e $b server -m 1.20.1 --loader-version 0.16.0 $extra --dir $dir"
  local old="env $e $b server -m 1.20.1 --loader-version 0.15.11 $extra --dir $dir"
  args+=(--prepare "rm -rf $dir" -n "$name first" "$new")
  args+=(--prepare "rm -rf $dir && $new >/dev/null" -n "$name repeat" "$new")
  args+=(--prepare "rm -rf $dir && $old >/dev/null" -n "$name update" "$new")
}
builds=(after)
add "after all-50ms" "$bin" "$all" --download-minecraft
add "after maven-50ms" "$bin" "$maven" ""
if [[ -n "$before" ]]; then
  builds=(before after)
  add "before all-50ms" "$before" "$all" --download-minecraft
  add "before maven-50ms" "$before" "$maven" ""
fi

# A check run: the jar and every library are there.
eval "env $(env_for "$all") $bin server -m 1.20.1 --loader-version 0.16.0 --download-minecraft --dir $work/check" \
  >/dev/null
count="$(find "$work/check/libraries" -name '*.jar' | wc -l)"
[[ "$count" == 121 && -s "$work/check/server.jar" ]] || { echo "installer left $count libraries"; exit 1; }

# The commands take turns, run after run, so that a burst of load on the shared machine falls on
# all of them alike; the medians are compared.
python3 - "$runs" "${builds[@]}" -- "${args[@]}" <<'PY'
import statistics, subprocess, sys, time
runs = int(sys.argv[1])
sep = sys.argv.index("--")
builds, rest = sys.argv[2:sep], sys.argv[sep + 1:]
cmds = []  # (name, prepare, command)
for i in range(0, len(rest), 5):
    assert rest[i] == "--prepare" and rest[i + 2] == "-n"
    cmds.append((rest[i + 3], rest[i + 1], rest[i + 4]))
times = {name: [] for name, _, _ in cmds}
for n in range(runs + 1):
    for name, prepare, command in cmds:
        subprocess.run(prepare, shell=True, check=True, stdout=subprocess.DEVNULL)
        t = time.monotonic()
        subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
        if n > 0:  # the first round warms up
            times[name].append(time.monotonic() - t)
med = lambda name: statistics.median(times[name]) * 1000
print(f"median of {runs} interleaved runs, ms")
print(f"{'world':<10} {'run':<7} " + " ".join(f"{b:>9}" for b in builds) + ("   after/before" if len(builds) > 1 else "")
      + "   vs first (" + builds[-1] + ")")
for world in ("all-50ms", "maven-50ms"):
    for run in ("first", "repeat", "update"):
        t = [med(f"{b} {world} {run}") for b in builds]
        line = f"{world:<10} {run:<7} " + " ".join(f"{x:>9.1f}" for x in t)
        if len(builds) > 1:
            line += f"   {t[1] / t[0]:>11.2f}x"
        first = med(f"{builds[-1]} {world} first")
        line += f"   {t[-1] / first:.2f}x" + ("  (aim < 0.4x)" if run != "first" else "")
        print(line)
if len(builds) > 1:
    for world in ("all-50ms", "maven-50ms"):
        for run in ("repeat", "update"):
            b = med(f"before {world} {run}") / med(f"before {world} first")
            print(f"before: {world} {run} {b:.2f}x its first install")
PY
echo "load after: $(uptime)"
