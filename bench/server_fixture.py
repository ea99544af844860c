#!/usr/bin/env python3
"""Local metadata, maven and game-jar server for the server installation benchmark.

Serves one game version (1.20.1) with a Fabric server profile of N libraries. Metadata answers at
once; each library request is answered after a fixed delay; /server.jar streams a jar of the
requested size without holding it in memory, listed in the details with its real SHA-1;
a proxy that also sends X-Maven-Base has the profiles name the libraries below that origin instead
(a maven server apart from the metadata, as real installs meet one);
--metadata-delay-ms delays every other answer too.
Behind a proxy that sends X-Base (its own scheme://host:port), the documents name URLs below that
origin instead of the fixture's own. With --loader-jar, the profile also lists the
fabric-loader library, served from that file. Beside every library its repository publishes
NAME.jar.sha1, answered after the same delay. With --request-log, each request's arrival is
appended to a file, to see which requests go out together. Two loader versions are listed, 0.16.0 and 0.15.11;
with --loader-library their profiles differ in one library of their own (a loader update). GET /_stats answers the
requests and body bytes served so far (itself not counted), /_reset sets them to 0. With
--static-dir, every library's body and checksum are also written there as two files. Writes its port to the file given by --port-file and
serves until killed or until --lifetime seconds have passed.
"""
import argparse
import hashlib
import json
import os
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

GAME = "1.20.1"
LOADER = "0.16.0"
OLD_LOADER = "0.15.11"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--libraries", type=int, default=120)
    ap.add_argument("--library-kib", type=int, default=200)
    ap.add_argument("--delay-ms", type=int, default=50)
    ap.add_argument("--metadata-delay-ms", type=int, default=0)
    ap.add_argument("--server-jar-mib", type=int, default=1)
    ap.add_argument("--lifetime", type=int, default=1800)
    ap.add_argument("--list-file", help="write the library URLs and their relative paths here")
    ap.add_argument("--loader-jar", help="serve this file as the fabric-loader library the profile lists")
    ap.add_argument("--request-log", help="append each request's arrival (seconds since start, path) here")
    ap.add_argument("--loader-library", action="store_true",
                    help="give each loader version's profile a library of its own")
    ap.add_argument("--static-dir", help="also write the library body and its .sha1 here, as library.jar and "
                                         "library.jar.sha1, for a front that serves them itself")
    args = ap.parse_args()

    library_body = os.urandom(args.library_kib * 1024)
    names = [f"org.bench.libs:library-{i}:1.0.{i}" for i in range(args.libraries)]

    def rel(name):
        g, a, v = name.split(":", 2)
        return f"{g.replace('.', '/')}/{a}/{v}/{a}-{v}.jar"

    # The one library each loader version has of its own, as a loader update changes one jar.
    own = {v: f"org.bench.loader:bench-loader:{v}" for v in (LOADER, OLD_LOADER)}
    library_paths = {"/maven/" + rel(n) for n in names + list(own.values())}
    library_sha1 = hashlib.sha1(library_body).hexdigest().encode()
    if args.static_dir:
        os.makedirs(args.static_dir, exist_ok=True)
        for name, body in (("library.jar", library_body), ("library.jar.sha1", library_sha1)):
            with open(os.path.join(args.static_dir, name), "wb") as f:
                f.write(body)
    stats = {"requests": 0, "bytes": 0}
    stats_lock = threading.Lock()
    request_log = open(args.request_log, "a") if args.request_log else None
    started = time.monotonic()
    loader_name = f"net.fabricmc:fabric-loader:{LOADER}"
    loader_body = open(args.loader_jar, "rb").read() if args.loader_jar else None
    jar_size = args.server_jar_mib * 1024 * 1024
    chunk = os.urandom(1024 * 1024)
    # The details list the jar's real SHA-1, which the installer checks.
    jar_sha1 = hashlib.sha1()
    for _ in range(args.server_jar_mib):
        jar_sha1.update(chunk)
    jar_sha1 = jar_sha1.hexdigest()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body go out in separate writes; without this, Nagle's algorithm and the
        # peer's delayed ACK add 40 ms to every response on a reused connection.
        disable_nagle_algorithm = True

        def log_message(self, *a):
            pass

        def send_body(self, body, ctype="application/json"):
            with stats_lock:
                stats["bytes"] += len(body)
            self.send_response(200)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            base = self.headers.get("X-Base") or f"http://127.0.0.1:{self.server.server_address[1]}"
            maven = (self.headers.get("X-Maven-Base") or base) + "/maven/"
            p = self.path
            if p == "/_stats":
                with stats_lock:
                    body = json.dumps(stats).encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                return self.wfile.write(body)
            if p == "/_reset":
                with stats_lock:
                    stats.update(requests=0, bytes=0)
                self.send_response(200)
                self.send_header("Content-Length", "0")
                return self.end_headers()
            with stats_lock:
                stats["requests"] += 1
                if request_log:
                    request_log.write(f"{time.monotonic() - started:.4f} {p}\n")
                    request_log.flush()
            if p in library_paths:
                time.sleep(args.delay_ms / 1000.0)
                return self.send_body(library_body, "application/java-archive")
            if p.endswith(".sha1") and p[:-5] in library_paths:
                time.sleep(args.delay_ms / 1000.0)
                return self.send_body(library_sha1, "text/plain")
            if args.metadata_delay_ms:
                time.sleep(args.metadata_delay_ms / 1000.0)
            if loader_body is not None and p == "/maven/" + rel(loader_name):
                return self.send_body(loader_body, "application/java-archive")
            if p == "/mirror/mc-versions/version_manifest.json":
                doc = {"latest": {k: GAME for k in ["old_alpha", "classic_server", "alpha_server", "old_beta",
                                                     "snapshot", "release", "pending"]},
                       "versions": [{"id": GAME, "type": "release", "url": base + "/mirror/base.json",
                                     "releaseTime": "2023-06-12T13:25:51+00:00",
                                     "details": base + "/mirror/details.json"}]}
                return self.send_body(json.dumps(doc).encode())
            if p == "/mirror/details.json":
                doc = {"manifests": [], "sharedMappings": True, "normalizedVersion": GAME,
                       "downloads": {"server": {"sha1": jar_sha1, "size": jar_size, "url": base + "/server.jar"}}}
                return self.send_body(json.dumps(doc).encode())
            if p == "/meta/v3/versions/intermediary":
                doc = [{"version": GAME, "stable": True, "maven": "net.brenmarmc:solvane-intermediary:" + GAME}]
                return self.send_body(json.dumps(doc).encode())
            if p in ("/meta/v3/versions/fabric-loader", "/meta/v3/versions/quilt-loader"):
                doc = [{"separator": ".", "build": 2 - i, "maven": "x:y:" + v, "version": v, "stable": True}
                       for i, v in enumerate((LOADER, OLD_LOADER))]
                return self.send_body(json.dumps(doc).encode())
            if p == f"/meta/v3/versions/libraries/{GAME}":
                return self.send_body(b"[]")
            for v in (LOADER, OLD_LOADER):
                if p != f"/meta/v3/versions/fabric-loader/{GAME}/{v}/server/json":
                    continue
                libraries = [{"name": n, "url": maven} for n in names]
                if loader_body is not None and v == LOADER:
                    libraries.append({"name": loader_name, "url": maven})
                if args.loader_library:
                    libraries.append({"name": own[v], "url": maven})
                doc = {"id": f"fabric-loader-{v}-{GAME}", "mainClass": "bench.Main", "libraries": libraries}
                return self.send_body(json.dumps(doc).encode())
            if p == "/server.jar":
                self.send_response(200)
                self.send_header("Content-Type", "application/java-archive")
                self.send_header("Content-Length", str(jar_size))
                self.end_headers()
                left = jar_size
                while left > 0:
                    n = min(left, len(chunk))
                    self.wfile.write(chunk[:n])
                    left -= n
                return
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    class Server(ThreadingHTTPServer):
        daemon_threads = True
        request_queue_size = 512

    srv = Server(("127.0.0.1", 0), Handler)
    port = srv.server_address[1]
    if args.list_file:
        with open(args.list_file, "w") as f:
            for n in names + ([own[LOADER]] if args.loader_library else []):
                f.write(f"http://127.0.0.1:{port}/maven/{rel(n)} {rel(n)}\n")
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(args.port_file + ".tmp", args.port_file)
    threading.Timer(args.lifetime, srv.shutdown).start()
    srv.serve_forever()


if __name__ == "__main__":
    main()
