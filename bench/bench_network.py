#!/usr/bin/env python3
"""Server installation over the fronts real servers have: nginx (bench/nginx.conf) in front of
server_fixture.py, plain HTTP/1.1, HTTPS with HTTP/1.1 and HTTPS with HTTP/2, with a throw-away
certificate. nginx answers the libraries and their checksum files itself, each after the library
delay (its echo module), so the fixture's own speed does not limit the clients measured. Each measurement runs the installer and curl side by side in the same loop:

 1. libraries only (metadata at once, each of 120 libraries 50 ms away), on each of the three fronts:
    `brenmar-installer server` against `curl --parallel --parallel-max 64` over the libraries' URLs;
    again over HTTPS with the libraries on another origin than the metadata, first met in their wave;
    1b. again, with curl also fetching each library's .sha1 file, which the installer fetches too;
 2. end to end, every request 50 ms away, HTTPS HTTP/2: the installer against curl fetching the
    metadata documents one after another and then the libraries in parallel (2b: with their .sha1 files);
 3. CPU time (user + sys) of both sides in 1 over HTTPS HTTP/1.1;
 4. 1 over HTTPS HTTP/1.1 again, with a trust store the size of the system's: its CA bundle with the
    benchmark's CA added, and its CA folder, as libcurl reads them when nothing is set;
 5. `game-versions`, its two documents 50 ms away, against curl fetching them one after the other
    (plain HTTP and HTTPS HTTP/2);
 6. peak resident memory of `server --download-minecraft` with 120 libraries and a 300 MiB server
    jar, straight from the fixture, against curl fetching the same files in parallel; again with a
    disk that writes 40 MiB/s (libbrenmar-slow-write.so preloaded into both sides);
 7. the 300 MiB jar alone: the installer (which also checks its SHA-1) against curl;
 8. the growth of peak memory from 120 to 1100 libraries of 20 KiB, each 50 ms away.

Prints medians of --runs runs (after one warm-up of each side) and the ratios installer/curl. With
--baseline (or BRENMAR_BASELINE_BIN), another build of the installer runs in the same loop as a
third side, for a before/after comparison in one period of the machine's load.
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
GAME, LOADER, LIBRARIES, MANY, JAR_MIB = "1.20.1", "0.16.0", 120, 1100, 300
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
                                    "--lifetime", "1800", "--list-file", self.list_file,
                                    "--static-dir", os.path.join(self.dir, "static"), *fixture_args],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.procs.append(fixture)
        end = time.monotonic() + 10
        while not os.path.exists(port_file):
            if time.monotonic() > end or fixture.poll() is not None:
                sys.exit("fixture server did not start")
            time.sleep(0.05)
        upstream = int(open(port_file).read())
        self.upstream = upstream
        # "https1-meta" and "https2-meta" serve the metadata with the libraries on "https1", "https2".
        self.ports = {"http": free_port(), "https1": free_port(), "https2": free_port(), "https1-meta": free_port(),
                      "https2-meta": free_port()}
        conf = open(os.path.join(HERE, "nginx.conf")).read()
        for k, v in {"@PREFIX@": self.dir, "@CERT@": cert, "@KEY@": key, "@UPSTREAM@": str(upstream),
                     "@HTTP_PORT@": str(self.ports["http"]), "@TLS1_PORT@": str(self.ports["https1"]),
                     "@TLS2_PORT@": str(self.ports["https2"]), "@TLS1_META_PORT@": str(self.ports["https1-meta"]),
                     "@TLS2_META_PORT@": str(self.ports["https2-meta"])}.items():
            conf = conf.replace(k, v)
        with open(os.path.join(self.dir, "nginx.conf"), "w") as f:
            f.write(conf)
        delay = fixture_args[fixture_args.index("--delay-ms") + 1] if "--delay-ms" in fixture_args else "50"
        with open(os.path.join(self.dir, "proxy.conf"), "w") as f:
            f.write(open(os.path.join(HERE, "nginx-proxy.conf")).read().replace("@PREFIX@", self.dir)
                    .replace("@DELAY@", f"{int(delay) / 1000:.3f}"))
        nginx = subprocess.Popen(["nginx", "-p", self.dir, "-c", os.path.join(self.dir, "nginx.conf"),
                                  "-e", os.path.join(self.dir, "error.log")],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.procs.append(nginx)
        for port in self.ports.values():
            wait_listening(port, "nginx", nginx)
        self.paths = [line.split()[0].split("/", 3)[3] for line in open(self.list_file)]

    def origin(self, front):
        if front == "direct":
            return f"http://127.0.0.1:{self.upstream}"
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
    """Wall time in seconds, CPU time (user + sys) and peak resident memory in KiB of one run."""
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
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def compare(name, ours, theirs, prepare, runs, check, before=None):
    """Runs the sides alternately: one warm-up each, then `runs` timed runs each. Medians of wall
    time, CPU time and peak memory per side: "ours", "curl" and, given before, "before"."""
    sides = [("ours", ours), ("curl", theirs)] + ([("before", before)] if before else [])
    results = {side: [] for side, _ in sides}
    for i in range(runs + 1):
        for side, (cmd, env) in sides:
            prepare()
            t = run_timed(cmd, env)
            if i == 0:
                check(side)
            else:
                results[side].append(t)
    med = {s: tuple(statistics.median(x[k] for x in r) for k in range(3)) for s, r in results.items()}
    return name, med


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.environ.get("BRENMAR_BIN", os.path.join(ROOT, "build", "brenmar-installer")))
    ap.add_argument("--baseline", default=os.environ.get("BRENMAR_BASELINE_BIN"),
                    help="another build of the installer, run as a third side")
    ap.add_argument("--slow-write", default=os.environ.get(
        "BRENMAR_SLOW_WRITE", os.path.join(ROOT, "build", "libbrenmar-slow-write.so")))
    ap.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "5")))
    ap.add_argument("--only", default=os.environ.get("BENCH_ONLY", ""),
                    help="comma-separated measurements to run (libs,trust,e2e,versions,memory,jar,growth)")
    args = ap.parse_args()
    for b in [args.bin] + ([args.baseline] if args.baseline else []):
        if not os.access(b, os.X_OK):
            sys.exit(f"no installer binary at {b} (run make build)")
    if not shutil.which("nginx"):
        sys.exit("nginx is not installed (scripts/install-deps installs nginx-light)")
    only = set(filter(None, args.only.split(",")))
    wanted = lambda what: not only or what in only
    # Memory moves less from run to run than time, and the slow disk makes each run seconds long.
    memory_runs = max(1, min(args.runs, 3))

    work = tempfile.mkdtemp(prefix="brenmar-bench-net-")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    out_ours, out_curl = os.path.join(work, "ours"), os.path.join(work, "curl")
    rows = []  # (label, medians, what: "time" | "cpu" | "rss", aim, note)
    try:
        ca, cert, key = make_certificate(work)
        lib_args = ["--libraries", str(LIBRARIES), "--library-kib", "200", "--delay-ms", "50"]

        def prepare():
            shutil.rmtree(out_ours, ignore_errors=True)
            shutil.rmtree(out_curl, ignore_errors=True)

        def installer(world, front, extra=(), trust=ca, command=("server", "-m", GAME), binary=None, env_extra=None):
            origin = world.origin(front)
            env = dict(os.environ, BRENMAR_MANIFEST_URL=origin + "/mirror", BRENMAR_META_URL=origin + "/meta",
                       BRENMAR_MAVEN_URL=origin + "/maven/", BRENMAR_LOG="brenmar_installer=warn", SSL_CERT_FILE=trust)
            for proxy in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
                env.pop(proxy, None)
            env.update(env_extra or {})
            folder = ["--dir", out_ours] if command[0] == "server" else []
            return [binary or args.bin, *command, *extra, *folder], env

        def sides(world, front, **kw):
            """The installer, and the baseline build in the same way when there is one."""
            ours = installer(world, front, **kw)
            before = installer(world, front, binary=args.baseline, **kw) if args.baseline else None
            return ours, before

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

        def with_checksums(paths):
            return [p for path in paths for p in (path + ".sha1", path)]

        def check_files(count, jar=False):
            def check(side):
                if side in ("ours", "before"):
                    files = sum(len(names) for _, _, names in os.walk(os.path.join(out_ours, "libraries")))
                    if jar and os.path.getsize(os.path.join(out_ours, "server.jar")) != JAR_MIB << 20:
                        sys.exit(f"{side} did not store the whole server jar")
                else:
                    files = sum(len(names) for _, _, names in os.walk(out_curl)) - (1 if jar else 0)
                if files < count:
                    sys.exit(f"{side} wrote {files} files, expected at least {count}")
            return check

        def run(label, world, front, curl_cmd, check, what, aim, note="", runs=None, curl_env=None, **kw):
            ours, before = sides(world, front, **kw)
            _, med = compare(label, ours, (curl_cmd, curl_env or dict(os.environ)), prepare, runs or args.runs,
                             check, before)
            rows.append((label, med, what, aim, note))
            return med

        env_plain = dict(os.environ)
        if wanted("libs") or wanted("trust"):
            libs = World(work, "libs", cert, key, lib_args)
        if wanted("libs"):
            lib_rows = []
            # The "-meta" fronts: the libraries on another origin than the metadata, first met then.
            for front, label, aim in (("http", "plain HTTP/1.1", "<= 0.40"), ("https1", "HTTPS HTTP/1.1", "<= 0.55"),
                                      ("https2", "HTTPS HTTP/2", "<= 0.50"),
                                      ("https1-meta", "HTTPS HTTP/1.1, maven apart", "<= 0.55"),
                                      ("https2-meta", "HTTPS HTTP/2, maven apart", "<= 0.50")):
                maven = front.removesuffix("-meta")
                med = run("1. libraries, " + label, libs, front, curl_config(libs, maven, libs.paths, "libs", True),
                          check_files(LIBRARIES), "time", aim)
                lib_rows.append((label, med))
            # The installer also fetches each library's published .sha1, which it checks the jar
            # against: the same requests for curl, in the same parallel way.
            for front, label in (("http", "plain HTTP/1.1"), ("https1", "HTTPS HTTP/1.1"), ("https2", "HTTPS HTTP/2")):
                run("1b. libraries, " + label, libs, front,
                    curl_config(libs, front, with_checksums(libs.paths), "libs-sha1", True), check_files(LIBRARIES),
                    "time", "", "curl also fetching the 120 .sha1 files")
            for label, med in lib_rows:
                rows.append(("   CPU (user+sys), libraries, " + label, med, "cpu",
                             "<= 1.0" if label.startswith("HTTPS HTTP/1.1") else "", ""))

        # The system's trust store, as big as it is here, with the benchmark's CA in it.
        system_bundle, system_dir = "/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"
        if wanted("trust") and os.path.exists(system_bundle):
            bundle = os.path.join(work, "bundle.pem")
            with open(bundle, "w") as out:
                out.write(open(system_bundle).read() + open(ca).read())
            certificates = open(bundle).read().count("BEGIN CERTIFICATE")
            curl_cmd = curl_config(libs, "https1", libs.paths, "libs-big", True, (bundle, system_dir))
            med = run(f"4. libraries, HTTPS HTTP/1.1, {certificates} CAs", libs, "https1", curl_cmd,
                      check_files(LIBRARIES), "time", "", "the system's bundle and folder", trust=bundle,
                      env_extra={"SSL_CERT_DIR": system_dir})
            rows.append(("   CPU, same", med, "cpu", "", ""))

        if wanted("e2e") or wanted("versions"):
            chain = World(work, "chain", cert, key, lib_args + ["--metadata-delay-ms", "50"])
        if wanted("e2e"):
            docs = ["mirror/mc-versions/version_manifest.json", "meta/v3/versions/intermediary",
                    "meta/v3/versions/fabric-loader", "meta/v3/versions/quilt-loader", "mirror/details.json",
                    f"meta/v3/versions/fabric-loader/{GAME}/{LOADER}/server/json", "mirror/details.json",
                    f"meta/v3/versions/libraries/{GAME}"]
            docs_cmd = curl_config(chain, "https2", docs, "docs", False)
            libs_cmd = curl_config(chain, "https2", chain.paths, "chain-libs", True)
            sh = " ".join(f"'{a}'" for a in docs_cmd) + " && " + " ".join(f"'{a}'" for a in libs_cmd)
            run("2. end to end, all 50 ms, HTTPS HTTP/2", chain, "https2", ["sh", "-c", sh], check_files(LIBRARIES),
                "time", "<= 0.28", "curl: 8 documents one after another, then the libraries",
                extra=["--loader-version", LOADER])
            libs_cmd = curl_config(chain, "https2", with_checksums(chain.paths), "chain-libs-sha1", True)
            sh = " ".join(f"'{a}'" for a in docs_cmd) + " && " + " ".join(f"'{a}'" for a in libs_cmd)
            run("2b. end to end, all 50 ms, HTTPS HTTP/2", chain, "https2", ["sh", "-c", sh], check_files(LIBRARIES),
                "time", "", "curl: the same, with the libraries' .sha1 files", extra=["--loader-version", LOADER])

        if wanted("versions"):
            docs = ["mirror/mc-versions/version_manifest.json", "meta/v3/versions/intermediary"]
            for front, label in (("http", "plain HTTP/1.1"), ("https2", "HTTPS HTTP/2")):
                run("5. game-versions, 2 documents 50 ms, " + label, chain, front,
                    curl_config(chain, front, docs, "versions", False), lambda side: None, "time", "<= 0.50",
                    "curl: the 2 documents one after the other", command=("game-versions",))

        if wanted("memory") or wanted("jar"):
            jar_world = World(work, "jar", cert, key, ["--libraries", str(LIBRARIES), "--library-kib", "200",
                                                       "--delay-ms", "0", "--server-jar-mib", str(JAR_MIB)])
            jar_paths = jar_world.paths + ["server.jar"]
            jar_curl = curl_config(jar_world, "direct", jar_paths, "jar", True)
        if wanted("memory"):
            slow = {"LD_PRELOAD": args.slow_write, "SLOW_WRITE_BYTES_PER_SECOND": str(40 << 20)}
            run(f"6. peak RSS, {LIBRARIES} libraries + {JAR_MIB} MiB jar", jar_world, "direct", jar_curl,
                check_files(LIBRARIES, jar=True), "rss", "<= 16 MiB", "curl: the same files in parallel",
                runs=memory_runs, extra=["--download-minecraft"])
            if os.path.exists(args.slow_write):
                run("   same, disk writing 40 MiB/s", jar_world, "direct", jar_curl, check_files(LIBRARIES, jar=True),
                    "rss", "<= 16 MiB", "", runs=memory_runs, curl_env=dict(os.environ, **slow),
                    extra=["--download-minecraft"], env_extra=slow)
            else:
                print(f"(no {args.slow_write}: the slow-disk row is left out; make build makes it)")
        if wanted("jar"):
            alone = World(work, "jar-alone", cert, key, ["--libraries", "0", "--server-jar-mib", str(JAR_MIB)])
            run(f"7. {JAR_MIB} MiB server jar alone", alone, "direct",
                curl_config(alone, "direct", ["server.jar"], "jar", False), check_files(0, jar=True), "time",
                "<= 1.0", "the installer also checks its SHA-1", extra=["--download-minecraft"])

        if wanted("growth"):
            small = World(work, "small", cert, key, ["--libraries", str(LIBRARIES), "--library-kib", "20"])
            many = World(work, "many", cert, key, ["--libraries", str(MANY), "--library-kib", "20"])
            for world, count in ((small, LIBRARIES), (many, MANY)):
                run(f"8. peak RSS, {count} libraries of 20 KiB, 50 ms", world, "direct",
                    curl_config(world, "direct", world.paths, f"growth-{count}", True), check_files(count), "rss",
                    "", "", runs=memory_runs)
    finally:
        stop_all()
        shutil.rmtree(work, ignore_errors=True)

    report(rows, args)


def report(rows, args):
    print(f"server install, median of {args.runs} runs ({max(1, min(args.runs, 3))} for memory), side by side with "
          f"curl{' and the baseline build ' + args.baseline if args.baseline else ''}")
    head = f"{'measurement':<58} {'installer':>11} {'curl':>11} {'ratio':>7}"
    if args.baseline:
        head += f" {'baseline':>11} {'ratio':>7} {'new/old':>7}"
    print(head + "  aim")
    unit = {"time": (0, 1000, "ms"), "cpu": (1, 1000, "ms"), "rss": (2, 1 / 1024, "MiB")}
    growth = {}
    for label, med, what, aim, note in rows:
        k, scale, u = unit[what]
        o, c = med["ours"][k], med["curl"][k]
        line = f"{label:<58} {o*scale:>8.1f} {u:<3}{c*scale:>7.1f} {u:<3}{o/c:>6.2f}x"
        if args.baseline:
            b = med["before"][k]
            line += f" {b*scale:>7.1f} {u:<3}{b/c:>6.2f}x {o/b:>6.2f}x"
        print(line + (f"  {aim}" if aim else "") + (f"  ({note})" if note else ""))
        if label.startswith("8."):
            growth[label] = med
    if len(growth) == 2:
        (_, a), (_, b) = sorted(growth.items(), key=lambda x: int(x[0].split()[3]))
        sides = ["ours", "curl"] + (["before"] if args.baseline else [])
        names = {"ours": "installer", "curl": "curl", "before": "baseline"}
        grown = ", ".join(f"{names[s]} {(b[s][2] - a[s][2]) / 1024:+.1f} MiB" for s in sides)
        print(f"{'8. peak RSS growth, ' + str(LIBRARIES) + ' -> ' + str(MANY) + ' libraries':<58} {grown}  "
              f"(aim: installer <= +3 MiB)")


if __name__ == "__main__":
    main()
