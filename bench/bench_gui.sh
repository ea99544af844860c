#!/usr/bin/env bash
# The window: time from start to the first drawn frame, with the metadata at hand and with it 1 s
# away (the frame must not wait for it); the CPU an idle window uses over 5 s; and, while a run
# shows its progress bar, the frames drawn a second and the CPU used. Runs on a private Xvfb with
# the software Vulkan device.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BRENMAR_BUILD_DIR:-$root/build}/brenmar-installer"
runs="${BENCH_GUI_RUNS:-5}"
python3 - "$bin" "$runs" <<'PY'
import json, os, re, select, signal, statistics, subprocess, sys, tempfile, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

binary, runs = sys.argv[1], int(sys.argv[2])

# A manifest of realistic size: 700 versions, most of them covered by intermediary. A version's
# own documents are held for a minute, so that a run started on one stays on its progress bar.
versions, intermediary = [], []
for i in range(700):
    kind = "release" if i % 3 == 0 else ("snapshot" if i % 3 == 1 else "old_beta")
    vid = f"1.{i // 10}.{i % 10}" if kind == "release" else f"v{i}"
    versions.append({"id": vid, "type": kind, "url": "BASE/hold/" + vid + ".json",
                     "time": "2023-06-12T13:25:51+00:00", "releaseTime": "2023-06-12T13:25:51+00:00",
                     "details": "BASE/hold/details-" + vid + ".json"})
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
# Seconds each metadata answer waits: 0 for a local mirror, then a distant one.
delay = [0.0]
stop = threading.Event()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *a):
        pass

    def do_GET(self):
        if self.path.startswith(("/hold/", "/mc-versions/version/")):
            stop.wait(60)
            return
        if delay[0]:
            time.sleep(delay[0])
        body = bodies.get(self.path, b"not found")
        self.send_response(200 if self.path in bodies else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
base = f"http://127.0.0.1:{server.server_address[1]}"
bodies = {k: json.dumps(v).replace("BASE/", base + "/").encode() for k, v in docs.items()}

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
           BRENMAR_LOG="brenmar_installer=info,brenmar_installer::ui::gui=trace",
           BRENMAR_MANIFEST_URL=base, BRENMAR_META_URL=base)
env.pop("WAYLAND_DISPLAY", None)
tick = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick


class Window:
    """The program started without arguments; its log read as it comes."""

    def __init__(self):
        self.start = time.perf_counter()
        self.p = subprocess.Popen([binary], env=env, cwd=home, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.buf = b""

    def read(self, timeout):
        ready, _, _ = select.select([self.p.stderr], [], [], timeout)
        if ready:
            chunk = os.read(self.p.stderr.fileno(), 1 << 16)
            if chunk:
                self.buf += chunk
                return True
        return False

    def wait_for(self, text, bound=60):
        """Seconds from start until text is in the log."""
        deadline = time.perf_counter() + bound
        while text.encode() not in self.buf:
            if time.perf_counter() > deadline or self.p.poll() is not None:
                self.close()
                sys.exit(f"the window did not log {text!r}:\n" + self.buf.decode(errors="replace"))
            self.read(0.5)
        return time.perf_counter() - self.start

    def drain(self, seconds):
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            self.read(max(0.0, end - time.perf_counter()))

    def widgets(self):
        self.wait_for("Widget rectangles: ", 10)
        # The rest of the line may still be on its way.
        while not re.search(rb"Widget rectangles: \{.*\}\n", self.buf):
            self.read(0.5)
        lines = re.findall(rb"Widget rectangles: (\{.*\})\n", self.buf)
        return json.loads(lines[-1])

    def click(self, name, dx=0):
        x, y, w, h = self.widgets()[name]
        xdo("mousemove", "--window", self.window, str(x + w // 2 + dx), str(y + h // 2))
        xdo("click", "1")
        self.drain(0.3)

    def close(self):
        self.p.send_signal(signal.SIGTERM)
        self.p.wait()


def xdo(*args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), check=False,
                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def first_frames(runs, idle):
    to_frame, to_lists, idle_cpu = [], [], []
    for _ in range(runs):
        win = Window()
        to_frame.append(win.wait_for("First frame drawn") * 1000)
        to_lists.append(win.wait_for("Status: lists loaded") * 1000)
        if idle:
            # Let start-up work (GTK, the portal question) settle, then measure a quiet window.
            win.drain(1.0)
            c0 = cpu_seconds(win.p.pid)
            win.drain(5.0)
            idle_cpu.append((cpu_seconds(win.p.pid) - c0) / 5.0 * 100)
        win.close()
    return to_frame, to_lists, idle_cpu


def progress_run():
    """Frames a second and CPU while an installation waits on its first document."""
    win = Window()
    win.wait_for("Status: lists loaded")
    win.drain(0.5)
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brenmar Installer"],
                         env=dict(os.environ, DISPLAY=display), stdout=subprocess.PIPE, text=True)
    win.window = out.stdout.split()[0]
    xdo("windowfocus", win.window)
    win.click("minecraft_version")
    xdo("type", "--delay", "40", "1.0.3")
    win.click("install", dx=-win.widgets()["install"][2])
    win.click("install")
    win.wait_for("Progress stage: Fetching metadata", 10)
    win.drain(1.0)
    frames0, c0 = win.buf.count(b"Frame drawn"), cpu_seconds(win.p.pid)
    win.drain(5.0)
    frames = (win.buf.count(b"Frame drawn") - frames0) / 5.0
    cpu = (cpu_seconds(win.p.pid) - c0) / 5.0 * 100
    win.close()
    return frames, cpu


try:
    to_frame, to_lists, idle = first_frames(runs, True)
    frames, progress_cpu = progress_run()
    delay[0] = 1.0
    far_frame, far_lists, _ = first_frames(runs, False)
finally:
    stop.set()
    xvfb.terminate()
    xvfb.wait()
    server.shutdown()

med = statistics.median
print(f"window: start to first frame {med(to_frame):.0f} ms (median of {runs}; "
      f"min {min(to_frame):.0f}, max {max(to_frame):.0f}); lists drawn at {med(to_lists):.0f} ms")
print(f"window, metadata answers 1 s away: start to first frame {med(far_frame):.0f} ms "
      f"(max {max(far_frame):.0f}; aim: within 150 ms), lists drawn at {med(far_lists):.0f} ms")
print(f"window: idle CPU over 5 s {med(idle):.2f}% (max {max(idle):.2f}%; aim: 0%)")
print(f"window, progress bar showing: {frames:.1f} frames a second (aim: at most 10), "
      f"CPU {progress_cpu:.2f}% of one core (aim: under 5%)")
PY
