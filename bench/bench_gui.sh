#!/usr/bin/env bash
# The window: time from start to the first drawn frame (and from the metadata being loaded to that
# frame) against a local metadata server, and the CPU an idle window uses over 5 s. Runs on a
# private Xvfb with the software Vulkan device.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BRENMAR_BUILD_DIR:-$root/build}/brenmar-installer"
runs="${BENCH_GUI_RUNS:-5}"
python3 - "$bin" "$runs" <<'PY'
import json, os, select, signal, statistics, subprocess, sys, tempfile, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

binary, runs = sys.argv[1], int(sys.argv[2])

# A manifest of realistic size: 700 versions, most of them covered by intermediary.
versions, intermediary = [], []
for i in range(700):
    kind = "release" if i % 3 == 0 else ("snapshot" if i % 3 == 1 else "old_beta")
    vid = f"1.{i // 10}.{i % 10}" if kind == "release" else f"v{i}"
    versions.append({"id": vid, "type": kind, "url": "http://127.0.0.1/x.json",
                     "time": "2023-06-12T13:25:51+00:00", "releaseTime": "2023-06-12T13:25:51+00:00",
                     "details": "http://127.0.0.1/d.json"})
    if i % 7:
        intermediary.append({"version": vid, "stable": True, "maven": f"net.brenmarmc:intermediary:{vid}"})
loaders = [{"version": f"0.{16 - i // 10}.{i % 10}", "stable": True, "maven": "x:y:z", "separator": ".",
            "build": i} for i in range(60)]
docs = {
    "/mc-versions/version_manifest.json": {
        "latest": {k: "" for k in ("old_alpha", "classic_server", "alpha_server", "old_beta", "snapshot",
                                   "release", "pending")},
        "versions": versions},
    "/v3/versions/intermediary": intermediary,
    "/v3/versions/fabric-loader": loaders,
    "/v3/versions/quilt-loader": loaders,
}
bodies = {k: json.dumps(v).encode() for k, v in docs.items()}
# Seconds each metadata answer waits: 0 for a local mirror, then a distant one.
delay = [0.0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *a):
        pass

    def do_GET(self):
        if delay[0]:
            time.sleep(delay[0])
        body = bodies.get(self.path, b"not found")
        self.send_response(200 if self.path in bodies else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
base = f"http://127.0.0.1:{server.server_address[1]}"

# Xvfb reports the display number it took on a pipe.
r, w = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                        pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(w)
display = ":" + os.read(r, 32).decode().strip()
os.close(r)

home = tempfile.mkdtemp(prefix="bench-gui-")
env = dict(os.environ, DISPLAY=display, HOME=home, GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1",
           DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus", BRENMAR_LOG_STYLE="never",
           BRENMAR_LOG="brenmar_installer=info,brenmar_installer::ui::gui=debug",
           BRENMAR_MANIFEST_URL=base, BRENMAR_META_URL=base)
env.pop("WAYLAND_DISPLAY", None)
tick = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick


def measure(runs, with_idle):
    to_frame, after_load, idle = [], [], []
    for run in range(runs):
        start = time.perf_counter()
        p = subprocess.Popen([binary], env=env, cwd=home, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        loaded = frame = None
        buf = b""
        deadline = start + 60
        while frame is None and time.perf_counter() < deadline:
            ready, _, _ = select.select([p.stderr], [], [], 1)
            if not ready:
                continue
            chunk = os.read(p.stderr.fileno(), 65536)
            if not chunk:
                break
            now = time.perf_counter()
            buf += chunk
            if loaded is None and b"Filtered " in buf:
                loaded = now
            if b"First frame drawn" in buf:
                frame = now
        if frame is None or loaded is None:
            p.kill()
            sys.exit("the window drew no frame:\n" + buf.decode(errors="replace"))
        to_frame.append((frame - start) * 1000)
        after_load.append((frame - loaded) * 1000)
        if with_idle:
            # Let start-up work (GTK, the portal question) settle, then measure a quiet window.
            time.sleep(1.0)
            c0 = cpu_seconds(p.pid)
            time.sleep(5.0)
            idle.append((cpu_seconds(p.pid) - c0) / 5.0 * 100)
        p.send_signal(signal.SIGTERM)
        p.wait()
    return to_frame, after_load, idle


try:
    to_frame, after_load, idle = measure(runs, True)
    delay[0] = 0.1
    far_frame, far_after, _ = measure(runs, False)
finally:
    xvfb.terminate()
    xvfb.wait()
    server.shutdown()

med = statistics.median
print(f"window: start to first frame {med(to_frame):.0f} ms (median of {runs}; "
      f"min {min(to_frame):.0f}, max {max(to_frame):.0f})")
print(f"window: metadata loaded to first frame {med(after_load):.0f} ms "
      f"(max {max(after_load):.0f}; aim: within 250 ms)")
print(f"window, metadata answers 100 ms away: start to first frame {med(far_frame):.0f} ms, "
      f"metadata loaded to first frame {med(far_after):.0f} ms (max {max(far_after):.0f})")
print(f"window: idle CPU over 5 s {med(idle):.2f}% (max {max(idle):.2f}%; aim: under 1%)")
PY
