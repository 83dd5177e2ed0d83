#!/usr/bin/env bash
# A real second launch: `velmora <link>` hands the link to `velmora-dev links serve`, which runs
# the external command, deep link and account actors against a loopback web service, in private
# XDG directories of the quorvex scope. The session is stored sealed, never in the clear.
set -euo pipefail
dev=$1
velmora=$2
dir=$(mktemp -d)
server_pid=
serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
cat > "$dir/service.py" <<'PY'
import http.server
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_POST(self):
        self.rfile.read(int(self.headers.get('Content-Length', '0') or 0))
        self.send_response(200)
        self.send_header('Set-Cookie', 'velmora-login-session=SESSION-TEXT; Path=/')
        self.send_header('Content-Length', '0')
        self.end_headers()
    def do_GET(self):
        body = b'{"id":"u1","email":"a@b.c"}'
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print(s.server_port, flush=True)
s.serve_forever()
PY
/usr/bin/python3 "$dir/service.py" > "$dir/port" &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$dir/port" ] && break; sleep 0.1; done
mkdir -m 700 "$dir/run"
export HOME=$dir XDG_DATA_HOME=$dir/data XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/config \
  XDG_CACHE_HOME=$dir/cache VELMORA_EXECUTION_SCOPE=quorvex \
  VELMORA_API_BASE_URL=http://127.0.0.1:$(cat "$dir/port")
unset DBUS_SESSION_BUS_ADDRESS
"$dev" links serve --seconds 60 > "$dir/serve.out" 2> "$dir/serve.err" &
serve_pid=$!
for _ in $(seq 1 100); do grep -q serving "$dir/serve.out" 2>/dev/null && break; sleep 0.1; done
"$velmora" 'velmora-dev://account/authorize/T1' > /dev/null 2>&1
for _ in $(seq 1 200); do grep -q LoggedIn "$dir/serve.out" && break; sleep 0.1; done
grep -q '"kind":"account.update"' "$dir/serve.out"
grep -q LoggedIn "$dir/serve.out"
grep -q '^activate$' "$dir/serve.out"
db=$(find "$dir/data" -name account.db | head -1)
for _ in $(seq 1 50); do
  sqlite3 "$db" "select value from account_values where key='account_session'" | grep -q '^"vlcred1:' && break
  sleep 0.1
done
sqlite3 "$db" "select value from account_values where key='account_session'" | grep -q '^"vlcred1:'
! sqlite3 "$db" "select value from account_values" | grep -q SESSION-TEXT
! grep -q T1 "$dir/serve.err"
echo ok
