#!/usr/bin/env python3
"""Server installation over the fronts real servers have: nginx (bench/nginx.conf) in front of
server_fixture.py, plain HTTP/1.1, HTTPS with HTTP/1.1 and HTTPS with HTTP/2, with a throw-away
certificate. Each measurement runs the installer and curl side by side in the same loop:

 1. libraries only (metadata at once, each of 120 libraries 50 ms away), on each of the three fronts:
    `brenmar-installer server` against `curl --parallel --parallel-max 64` over the same URLs;
 2. end to end, every request 50 ms away, HTTPS HTTP/2: the installer against curl fetching the
    metadata documents one after another and then the libraries in parallel;
 3. CPU time (user + sys) of both sides in 1 over HTTPS HTTP/1.1;
 4. 1 over HTTPS HTTP/1.1 again, with a trust store the size of the system's: its CA bundle with the
    benchmark's CA added, and its CA folder, as libcurl reads them when nothing is set.

Prints medians of --runs runs (after one warm-up of each side) and the ratios installer/curl.
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GAME, LOADER, LIBRARIES = "1.20.1", "0.16.0", 120
# Every server process started, stopped on the way out whatever ends the benchmark.
STARTED = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, what, proc, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if proc.poll() is not None:
            sys.exit(f"{what} ended before it listened (status {proc.returncode})")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"{what} did not listen on port {port} within {seconds} s")


def make_certificate(work):
    def run(*cmd):
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    p = lambda name: os.path.join(work, name)
    run("openssl", "req", "-x509", *ec, "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2",
        "-subj", "/CN=Bench CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", *ec, "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1")
    with open(p("ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-days", "2", "-extfile", p("ext.cnf"), "-out", p("server.pem"))
    return p("ca.pem"), p("server.pem"), p("server.key")


class World:
    """One fixture and one nginx in front of it, in a folder of their own."""

    def __init__(self, work, name, cert, key, fixture_args):
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        self.procs = STARTED
        port_file = os.path.join(self.dir, "port")
        self.list_file = os.path.join(self.dir, "list")
        fixture = subprocess.Popen([sys.executable, os.path.join(HERE, "server_fixture.py"), "--port-file", port_file,
                                    "--lifetime", "1800", "--list-file", self.list_file, *fixture_args],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.procs.append(fixture)
        end = time.monotonic() + 10
        while not os.path.exists(port_file):
            if time.monotonic() > end or fixture.poll() is not None:
                sys.exit("fixture server did not start")
            time.sleep(0.05)
        upstream = int(open(port_file).read())
        self.ports = {"http": free_port(), "https1": free_port(), "https2": free_port()}
        conf = open(os.path.join(HERE, "nginx.conf")).read()
        for k, v in {"@PREFIX@": self.dir, "@CERT@": cert, "@KEY@": key, "@UPSTREAM@": str(upstream),
                     "@HTTP_PORT@": str(self.ports["http"]), "@TLS1_PORT@": str(self.ports["https1"]),
                     "@TLS2_PORT@": str(self.ports["https2"])}.items():
            conf = conf.replace(k, v)
        with open(os.path.join(self.dir, "nginx.conf"), "w") as f:
            f.write(conf)
        shutil.copy(os.path.join(HERE, "nginx-proxy.conf"), os.path.join(self.dir, "proxy.conf"))
        nginx = subprocess.Popen(["nginx", "-p", self.dir, "-c", os.path.join(self.dir, "nginx.conf"),
                                  "-e", os.path.join(self.dir, "error.log")],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.procs.append(nginx)
        for port in self.ports.values():
            wait_listening(port, "nginx", nginx)
        self.paths = [line.split()[0].split("/", 3)[3] for line in open(self.list_file)]

    def origin(self, front):
        return f"{'http' if front == 'http' else 'https'}://127.0.0.1:{self.ports[front]}"


def stop_all():
    for p in reversed(STARTED):
        if p.poll() is None:
            p.terminate()
    for p in reversed(STARTED):
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()


def run_timed(cmd, env):
    """Wall time in seconds and CPU time (user + sys) of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({proc.returncode}): {err}")
    return wall, usage.ru_utime + usage.ru_stime


def compare(name, ours, theirs, prepare, runs, check):
    """Runs both sides alternately: one warm-up each, then `runs` timed runs each."""
    results = {"ours": [], "curl": []}
    for i in range(runs + 1):
        for side, (cmd, env) in (("ours", ours), ("curl", theirs)):
            prepare()
            t = run_timed(cmd, env)
            if i == 0:
                check(side)
            else:
                results[side].append(t)
    med = {s: (statistics.median(w for w, _ in r), statistics.median(c for _, c in r)) for s, r in results.items()}
    return name, med


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.environ.get("BRENMAR_BIN", os.path.join(ROOT, "build", "brenmar-installer")))
    ap.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "5")))
    args = ap.parse_args()
    if not os.access(args.bin, os.X_OK):
        sys.exit(f"no installer binary at {args.bin} (run make build)")
    if not shutil.which("nginx"):
        sys.exit("nginx is not installed (scripts/install-deps installs nginx-light)")

    work = tempfile.mkdtemp(prefix="brenmar-bench-net-")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        ca, cert, key = make_certificate(work)
        libs = World(work, "libs", cert, key, ["--libraries", str(LIBRARIES), "--library-kib", "200", "--delay-ms", "50"])
        chain = World(work, "chain", cert, key, ["--libraries", str(LIBRARIES), "--library-kib", "200", "--delay-ms",
                                                 "50", "--metadata-delay-ms", "50"])

        out_ours, out_curl = os.path.join(work, "ours"), os.path.join(work, "curl")

        def prepare():
            shutil.rmtree(out_ours, ignore_errors=True)
            shutil.rmtree(out_curl, ignore_errors=True)

        def installer(world, front, extra=(), trust=ca):
            origin = world.origin(front)
            env = dict(os.environ, BRENMAR_MANIFEST_URL=origin + "/mirror", BRENMAR_META_URL=origin + "/meta",
                       BRENMAR_MAVEN_URL=origin + "/maven/", BRENMAR_LOG="brenmar_installer=warn", SSL_CERT_FILE=trust)
            for proxy in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
                env.pop(proxy, None)
            return [args.bin, "server", "-m", GAME, *extra, "--dir", out_ours], env

        def curl_config(world, front, paths, name, parallel, trust=(ca,)):
            cfg = os.path.join(world.dir, f"{name}-{front}.cfg")
            with open(cfg, "w") as f:
                for i, path in enumerate(paths):
                    f.write(f'url = "{world.origin(front)}/{path}"\noutput = "{out_curl}/{i}"\n')
            cmd = ["curl", "-sS", "--fail", "--create-dirs", "--cacert", *trust[:1]]
            if len(trust) > 1:
                cmd += ["--capath", trust[1]]
            if parallel:
                cmd += ["--parallel", "--parallel-max", "64"]
            return cmd + ["-K", cfg]

        def check(side):
            folder = os.path.join(out_ours, "libraries") if side == "ours" else out_curl
            files = sum(len(names) for _, _, names in os.walk(folder))
            if files < LIBRARIES:
                sys.exit(f"{side} wrote {files} files, expected at least {LIBRARIES}")

        rows = []
        env_plain = dict(os.environ)
        for front, label in (("http", "plain HTTP/1.1"), ("https1", "HTTPS HTTP/1.1"), ("https2", "HTTPS HTTP/2")):
            curl_cmd = curl_config(libs, front, libs.paths, "libs", True)
            rows.append((front, label) + compare(label, installer(libs, front), (curl_cmd, env_plain), prepare,
                                                 args.runs, check)[1:])

        # The system's trust store, as big as it is here, with the benchmark's CA in it.
        system_bundle, system_dir = "/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"
        big = None
        if os.path.exists(system_bundle):
            bundle = os.path.join(work, "bundle.pem")
            with open(bundle, "w") as out:
                out.write(open(system_bundle).read() + open(ca).read())
            certificates = open(bundle).read().count("BEGIN CERTIFICATE")
            curl_cmd = curl_config(libs, "https1", libs.paths, "libs-big", True, (bundle, system_dir))
            cmd, env = installer(libs, "https1", trust=bundle)
            env["SSL_CERT_DIR"] = system_dir
            big = (certificates, compare("big trust store", (cmd, env), (curl_cmd, env_plain), prepare, args.runs,
                                         check)[1])

        docs = ["mirror/mc-versions/version_manifest.json", "meta/v3/versions/intermediary",
                "meta/v3/versions/fabric-loader", "meta/v3/versions/quilt-loader", "mirror/details.json",
                f"meta/v3/versions/fabric-loader/{GAME}/{LOADER}/server/json", "mirror/details.json",
                f"meta/v3/versions/libraries/{GAME}"]
        docs_cmd = curl_config(chain, "https2", docs, "docs", False)
        libs_cmd = curl_config(chain, "https2", chain.paths, "chain-libs", True)
        sh = " ".join(f"'{a}'" for a in docs_cmd) + " && " + " ".join(f"'{a}'" for a in libs_cmd)
        end_to_end = compare("end to end", installer(chain, "https2", ["--loader-version", LOADER]),
                             (["sh", "-c", sh], env_plain), prepare, args.runs, check)[1]
    finally:
        stop_all()
        shutil.rmtree(work, ignore_errors=True)

    print(f"server install, {LIBRARIES} libraries of 200 KiB, median of {args.runs} runs, side by side with curl")
    print(f"{'measurement':<44} {'installer':>11} {'curl':>11} {'ratio':>7}  aim")
    aims = {"http": "<= 0.6", "https1": "<= 0.8", "https2": "<= 0.8"}
    for front, label, med in rows:
        o, c = med["ours"][0], med["curl"][0]
        print(f"{'1. libraries, ' + label:<44} {o*1000:>8.1f} ms {c*1000:>8.1f} ms {o/c:>6.2f}x  {aims[front]}")
    o, c = end_to_end["ours"][0], end_to_end["curl"][0]
    print(f"{'2. end to end, all 50 ms, HTTPS HTTP/2':<44} {o*1000:>8.1f} ms {c*1000:>8.1f} ms {o/c:>6.2f}x  <= 0.5"
          f"  (curl: 8 documents one after another, then the libraries)")
    med = rows[1][2]
    o, c = med["ours"][1], med["curl"][1]
    print(f"{'3. CPU (user+sys), libraries, HTTPS HTTP/1.1':<44} {o*1000:>8.1f} ms {c*1000:>8.1f} ms {o/c:>6.2f}x  <= 1.0")
    for front, label, med in rows:
        o, c = med["ours"][1], med["curl"][1]
        print(f"   CPU, libraries, {label:<26} {o*1000:>8.1f} ms {c*1000:>8.1f} ms {o/c:>6.2f}x")
    if big:
        certificates, med = big
        o, c = med["ours"][0], med["curl"][0]
        print(f"{'4. libraries, HTTPS HTTP/1.1, ' + str(certificates) + ' CAs':<44} {o*1000:>8.1f} ms "
              f"{c*1000:>8.1f} ms {o/c:>6.2f}x  (the system's bundle and folder)")
        o, c = med["ours"][1], med["curl"][1]
        print(f"   CPU, same{'':<32} {o*1000:>8.1f} ms {c*1000:>8.1f} ms {o/c:>6.2f}x")


if __name__ == "__main__":
    main()
