#!/usr/bin/env bash
# Jar manifest reading benchmark, driving the real binary against a local server: peak memory of
# `server` installs whose fabric-loader jar (about 1 MiB) holds a manifest that inflates to 1 GiB,
#  a. as per-entry sections after a short main section (the install reads Main-Class and succeeds),
#  b. as one main section (the install refuses the manifest),
# beside the same install with an ordinary loader jar.
set -euo pipefail
source "$(dirname "$0")/common.sh"

python3 - "$work" <<'PY'
import sys, zipfile
work = sys.argv[1]
MIB, GIB = 1024 ** 2, 1024 ** 3
head = b"Manifest-Version: 1.0\r\nMain-Class: bench.LoaderMain\r\n"

# Lines of 1 MiB of one letter: deflate shrinks them about a thousandfold.
def jar(name, first, line_head=b"", total=0, line_end=b"\r\n"):
    with zipfile.ZipFile(f"{work}/{name}", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        with z.open("META-INF/MANIFEST.MF", "w", force_zip64=True) as m:
            m.write(first)
            line = line_head + b"a" * (MIB - len(line_head) - len(line_end)) + line_end
            written = len(first)
            while written < total:
                m.write(line)
                written += len(line)
        z.writestr("bench/LoaderMain.class", b"\xca\xfe\xba\xbe")

jar("ordinary.jar", head + b"\r\n")
jar("sections.jar", head + b"\r\n", b"Name: bench/Some.class\r\nX-Filler: ", GIB, b"\r\n\r\n")
jar("main-section.jar", head, b"X-Filler: ", GIB)
PY

export BRENMAR_LOG=brenmar_installer=warn
# Runs one install against a fixture serving the given loader jar; sets $rss to its peak RSS in KiB.
measure() { # name, jar, expected exit status
  local name="$1" jar="$2" want="$3"
  start_server "$work/port-$1" --libraries 0 --loader-jar "$work/$jar"
  local base="http://127.0.0.1:$port"
  local status=0
  BRENMAR_MANIFEST_URL="$base/mirror" BRENMAR_META_URL="$base/meta" BRENMAR_MAVEN_URL="$base/maven/" \
    /usr/bin/time -v "$bin" server -m 1.20.1 --dir "$work/out-$name" 2> "$work/time-$name.txt" \
    > "$work/out-$name.txt" || status=$?
  if [[ "$status" != "$want" ]]; then
    echo "$name: exit status $status, expected $want" >&2
    cat "$work/time-$name.txt" "$work/out-$name.txt" >&2
    exit 1
  fi
  rss="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time-$name.txt")"
}

rss=""
measure ordinary ordinary.jar 0; ref="$rss"
measure sections sections.jar 0; sections="$rss"
unzip -p "$work/out-sections/fabric-server-launch.jar" META-INF/MANIFEST.MF | grep -q "^Main-Class: bench.LoaderMain" \
  || { echo "sections: launch jar does not name the loader's main class"; exit 1; }
measure main main-section.jar 1; main="$rss"
grep -q "META-INF/MANIFEST.MF in .* is larger than 1 MiB" "$work/time-main.txt" "$work/out-main.txt" \
  || { echo "main section: the install did not refuse the manifest"; cat "$work/time-main.txt"; exit 1; }

echo "loader jars: ordinary $(stat -c %s "$work/ordinary.jar") B, 1 GiB sections $(stat -c %s "$work/sections.jar") B," \
  "1 GiB main section $(stat -c %s "$work/main-section.jar") B"
echo "peak memory, server install, ordinary loader jar (reference): $((ref / 1024)) MiB ($ref KiB)"
echo "peak memory, server install, 1 GiB of manifest sections: $((sections / 1024)) MiB ($sections KiB; aim < 24 MiB)"
echo "peak memory, server install, 1 GiB main section (refused): $((main / 1024)) MiB ($main KiB; aim < 24 MiB)"
