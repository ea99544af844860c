# Shared by the benchmark scripts that drive the real binary against bench/server_fixture.py:
# the binary, a scratch folder removed on exit with every server started, and start_server.
here="$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
bin="${BRENMAR_BIN:-$root/build/brenmar-installer}"
[[ -x "$bin" ]] || { echo "no installer binary at $bin (run make build)"; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

port=""
start_server() { # port-file, extra args...; sets $port
  local port_file="$1"; shift
  python3 "$here/server_fixture.py" --port-file "$port_file" --lifetime 900 "$@" </dev/null >/dev/null &
  pids+=("$!")
  for _ in $(seq 1 200); do [[ -s "$port_file" ]] && break; sleep 0.05; done
  [[ -s "$port_file" ]] || { echo "fixture server did not start" >&2; exit 1; }
  port="$(cat "$port_file")"
}
