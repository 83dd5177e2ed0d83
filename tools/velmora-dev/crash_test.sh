#!/usr/bin/env bash
# A real service process killed by SIGSEGV leaves one crash file (0600 in a 0700 directory);
# `velmora-dev crash send-pending` delivers it to a loopback crash-report service as a fatal
# event of that service and removes it; a second call sends nothing. `crash report` reaches the
# same service, and nothing is sent in the dev scope; a real service's fatal start-up stop is
# reported with its service tag. Private XDG directories, prod scope.
set -euo pipefail
dev=$1
server_script=$2
dir=$(mktemp -d)
server_pid=
probe_pid=
cleanup() {
  [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
echo '{}' > "$dir/routes.json"
/usr/bin/python3 "$server_script" --routes "$dir/routes.json" --log "$dir/requests.jsonl" \
  > "$dir/port" 2> "$dir/server.err" &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$dir/port" ] && break; sleep 0.1; done
mkdir -m 700 "$dir/run"
export HOME=$dir XDG_DATA_HOME=$dir/data XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/config \
  XDG_CACHE_HOME=$dir/cache VELMORA_EXECUTION_SCOPE=prod \
  VELMORA_CRASH_REPORT_DSN=http://0123456789abcdef0123456789abcdef@127.0.0.1:$(head -1 "$dir/port")/42
unset DBUS_SESSION_BUS_ADDRESS
envelopes() {
  [ -f "$dir/requests.jsonl" ] || { echo 0; return; }
  grep -c '"target": *"/api/42/envelope/"' "$dir/requests.jsonl" || true
}
event_field() {  # the event of envelope N (1-based): a Python expression over `e`
  /usr/bin/python3 - "$dir/requests.jsonl" "$1" "$2" <<'PY'
import base64, json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
lines = [l for l in lines if l["target"] == "/api/42/envelope/"]
e = json.loads(base64.b64decode(lines[int(sys.argv[2]) - 1]["body"]).decode().split("\n")[2])
print(eval(sys.argv[3]))
PY
}

# crash report: one event with the release, server name and service tag.
"$dev" crash report --service playback --context "Failed to save project" --log "saving" \
  "Failed to save" "disk full" 2> "$dir/report.err"
[ "$(envelopes)" = 1 ]
[ "$(event_field 1 'e["release"], e["server_name"], e["tags"]["service"], e["extra"]["message"]')" = \
  "('0.14.1', 'client', 'playback', 'Failed to save project')" ]
[ "$(event_field 1 '[v["value"] for v in e["exception"]["values"]]')" = "['disk full', 'Failed to save']" ]
[ "$(event_field 1 'e["breadcrumbs"]["values"][-1]["message"]')" = saving ]
VELMORA_EXECUTION_SCOPE=dev "$dev" crash report "not sent" 2> /dev/null
[ "$(envelopes)" = 1 ]

# The entry sets crash reporting up in every role: a service process's fatal start-up stop is a
# fatal event of that service.
status=0
"$(dirname "$dev")/velmora" service --service playback --ipc nonsense 2> "$dir/fatal.err" || status=$?
[ "$status" = 101 ]
[ "$(envelopes)" = 2 ]
[ "$(event_field 2 'e["level"], e["tags"]["service"], e["exception"]["values"][0]["type"]')" = \
  "('fatal', 'playback', 'panic')" ]

# A real service process, killed by SIGSEGV.
"$dev" service-probe --service task_worker --wait-ms 20000 > "$dir/probe.out" 2> "$dir/probe.err" &
probe_pid=$!
service_pid=
for _ in $(seq 1 100); do
  service_pid=$(pgrep -P "$probe_pid" || true)
  [ -n "$service_pid" ] && break
  sleep 0.1
done
[ -n "$service_pid" ]
# Its set-up is done once it listens to its connection; give it the time to get there.
sleep 1
kill -SEGV "$service_pid"
crashes=$dir/data/velmora/crashes
for _ in $(seq 1 100); do ls "$crashes"/*.crash > /dev/null 2>&1 && break; sleep 0.1; done
[ "$(ls "$crashes" | grep -c '\.crash$')" = 1 ]
[ "$(stat -c %a "$crashes")" = 700 ]
[ "$(stat -c %a "$crashes"/*.crash)" = 600 ]
grep -q '^service task_worker$' "$crashes"/*.crash
kill "$probe_pid" 2>/dev/null || true
wait "$probe_pid" 2>/dev/null || true
probe_pid=

[ "$("$dev" crash send-pending 2> "$dir/send.err")" = 1 ]
[ "$(envelopes)" = 3 ]
[ "$(event_field 3 'e["level"], e["tags"]["service"], e["exception"]["values"][0]["type"]')" = \
  "('fatal', 'task_worker', 'SIGSEGV')" ]
[ -z "$(ls "$crashes")" ]
[ "$("$dev" crash send-pending 2>> "$dir/send.err")" = 0 ]
[ "$(envelopes)" = 3 ]
# The key never reaches a log line.
! grep -q 0123456789abcdef "$dir/report.err" "$dir/send.err" "$dir/probe.err" "$dir/fatal.err"
