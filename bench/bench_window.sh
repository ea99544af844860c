#!/usr/bin/env bash
# The window's server install with every request 50 ms away (bench/server_fixture.py, 120 libraries
# of 200 KiB and their checksums, metadata delayed too): on a private Xvfb, the window is started in
# a fresh folder (the server goes to ./server), the Server tab is picked, 1.20.1 typed and Install
# pressed; the time runs from the click on Install to the window logging the success dialog. The
# fixture's request log shows the install's requests; a gap of more than 25 ms between two arrivals
# starts a new wave.
#   BRENMAR_BIN         the window's build to measure (default build/brenmar-installer)
#   BRENMAR_BIN_BEFORE  another build (an earlier commit) to run in turns with it; the ratio compares them
#   BENCH_WINDOW_RUNS   runs of each build after one warm-up run each (default 5)
set -euo pipefail
runs="${BENCH_WINDOW_RUNS:-5}"
source "$(dirname "$0")/common.sh"
before="${BRENMAR_BIN_BEFORE:-}"
[[ -z "$before" || -x "$before" ]] || { echo "BRENMAR_BIN_BEFORE=$before is not a program"; exit 1; }
echo "load: $(uptime)"

start_server "$work/port" --libraries 120 --library-kib 200 --delay-ms 50 --metadata-delay-ms 50 \
  --request-log "$work/requests.log"
base="http://127.0.0.1:$port"
touch "$work/requests.log"

builds=()
[[ -n "$before" ]] && builds+=(before "$before")
builds+=(after "$bin")

python3 - "$runs" "$base" "$work" "${builds[@]}" <<'PY'
import json, os, re, select, signal, statistics, subprocess, sys, tempfile, time

runs, base, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
builds = list(zip(sys.argv[4::2], sys.argv[5::2]))
request_log = os.path.join(work, "requests.log")

# Xvfb reports the display number it took on a pipe.
r, w = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                        pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(w)
display = ":" + os.read(r, 32).decode().strip()
os.close(r)


def xdo(*args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), check=False,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout


class Window:
    def __init__(self, binary, folder):
        home = os.path.join(folder, "home")
        os.makedirs(home)
        env = dict(os.environ, DISPLAY=display, HOME=home, GDK_BACKEND="x11", GSETTINGS_BACKEND="memory",
                   NO_AT_BRIDGE="1", DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus",
                   BRENMAR_LOG_STYLE="never", BRENMAR_LOG="brenmar_installer=info,brenmar_installer::ui::gui=debug",
                   BRENMAR_MANIFEST_URL=base + "/mirror", BRENMAR_META_URL=base + "/meta",
                   BRENMAR_MAVEN_URL=base + "/maven/")
        for k in ("WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "GTK_USE_PORTAL"):
            env.pop(k, None)
        self.p = subprocess.Popen([binary], env=env, cwd=folder, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.buf = b""
        self.window = None

    def read(self, timeout):
        ready, _, _ = select.select([self.p.stderr], [], [], timeout)
        if ready:
            chunk = os.read(self.p.stderr.fileno(), 1 << 16)
            if chunk:
                self.buf += chunk

    def wait_for(self, pattern, bound=60):
        deadline = time.perf_counter() + bound
        while not re.search(pattern, self.buf):
            if time.perf_counter() > deadline or self.p.poll() is not None:
                self.close()
                sys.exit(f"the window did not log {pattern!r}:\n" + self.buf[-4000:].decode(errors="replace"))
            self.read(0.2)
        return time.perf_counter()

    def drain(self, seconds):
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            self.read(max(0.0, end - time.perf_counter()))

    def widgets(self):
        self.wait_for(rb"Widget rectangles: \{.*\}\n", 10)
        return json.loads(re.findall(rb"Widget rectangles: (\{.*\})\n", self.buf)[-1])

    def click_at(self, x, y):
        xdo("mousemove", "--window", self.window, str(x), str(y))
        xdo("click", "1")

    def click(self, name, settle=0.3):
        x, y, w, h = self.widgets()[name]
        self.click_at(x + w // 2, y + h // 2)
        self.drain(settle)

    def close(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()


def arrivals_since(offset):
    with open(request_log) as f:
        f.seek(offset)
        return sorted((float(t), path) for t, path in (line.split(" ", 1) for line in f.read().splitlines() if line))


def waves(got):
    """The requests grouped into waves: a gap of more than 25 ms starts a new one."""
    groups, last = [], None
    for t, path in got:
        if last is None or t - last > 0.025:
            groups.append([])
        groups[-1].append((t, path))
        last = t
    return groups


def describe(group):
    kinds = {}
    for _, path in group:
        kind = ("library checksums" if path.endswith(".sha1") else "libraries" if path.endswith(".jar")
                else path)
        kinds[kind] = kinds.get(kind, 0) + 1
    return ", ".join(f"{k} x{n}" if n > 1 else k for k, n in kinds.items())


def one_install(binary):
    folder = tempfile.mkdtemp(prefix="bench-window-", dir=work)
    win = Window(binary, folder)
    try:
        win.wait_for(rb"Status: lists loaded")
        win.drain(0.5)
        for _ in range(50):
            ids = xdo("search", "--onlyvisible", "--name", "^Brenmar Installer").split()
            if ids:
                break
            time.sleep(0.1)
        win.window = ids[0]
        xdo("windowfocus", win.window)
        win.click("environment_server")
        win.click("minecraft_version")
        xdo("type", "--delay", "40", "1.20.1")
        win.drain(0.3)
        # A click beside the button closes the version list.
        x, y, w, h = win.widgets()["install"]
        win.click_at(x - 40, y + h // 2)
        win.drain(0.5)
        offset = os.path.getsize(request_log)
        mark = len(win.buf)
        x, y, w, h = win.widgets()["install"]
        t0 = time.perf_counter()
        win.click_at(x + w // 2, y + h // 2)
        while not re.search(rb"Dialog shown: Installation ", win.buf[mark:]):
            if time.perf_counter() - t0 > 120 or win.p.poll() is not None:
                sys.exit("no dialog after Install:\n" + win.buf[-4000:].decode(errors="replace"))
            win.read(0.05)
        t1 = time.perf_counter()
        if not re.search(rb"Dialog shown: Installation Successful", win.buf[mark:]):
            sys.exit("the install failed:\n" + win.buf[-4000:].decode(errors="replace"))
        jars = sum(1 for d, _, fs in os.walk(os.path.join(folder, "server", "libraries")) for f in fs
                   if f.endswith(".jar"))
        if jars != 120:
            sys.exit(f"the window's install left {jars} libraries, expected 120")
        got = arrivals_since(offset)
        return (t1 - t0) * 1000, len(got), len(waves(got)), waves(got)
    finally:
        win.close()
        subprocess.run(["rm", "-rf", folder])


results = {name: [] for name, _ in builds}
try:
    for n in range(runs + 1):
        for name, binary in builds:  # turns, so that a burst of load falls on both alike
            r = one_install(binary)
            if n > 0:  # the first round warms up
                results[name].append(r)
finally:
    xvfb.terminate()
    xvfb.wait()

print(f"window server install, every request 50 ms away, click on Install to success dialog; "
      f"median of {runs} interleaved runs")
med = {}
for name, _ in builds:
    ms = [r[0] for r in results[name]]
    med[name] = statistics.median(ms)
    print(f"{name:>7}: {med[name]:8.1f} ms  (runs: {', '.join(f'{x:.0f}' for x in ms)}); "
          f"requests {statistics.median(r[1] for r in results[name]):.0f}, "
          f"waves {statistics.median(r[2] for r in results[name]):.0f} "
          f"(per run: {', '.join(str(r[2]) for r in results[name])})")
    # First request to last request's answer (each answer 50 ms after it arrives): the part of the
    # run the network accounts for; the rest is before the first request and after the last answer.
    spans = [(r[3][-1][-1][0] - r[3][0][0][0]) * 1000 + 50 for r in results[name]]
    print(f"         first request to last answer: median {statistics.median(spans):.0f} ms "
          f"(runs: {', '.join(f'{x:.0f}' for x in spans)})")
    w = results[name][-1][3]
    for i, g in enumerate(w):
        print(f"         last run, wave {i + 1} at +{(g[0][0] - w[0][0][0]) * 1000:.0f} ms: {describe(g)}")
if "before" in med:
    print(f"ratio after/before (median): {med['after'] / med['before']:.2f}x")
PY
echo "load after: $(uptime)"
