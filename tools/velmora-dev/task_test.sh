#!/usr/bin/env bash
# `velmora-dev task`: request hashes against b3sum's two-step rule, payloads read back as their
# debug text, the readers' errors, and single requests run through the task actor and a real
# worker process (the `velmora` beside the tool).
set -u
tool=$1
failed=0
check() {
  local what=$1 want=$2 got=$3
  if [[ "$got" != "$want" ]]; then
    echo "$what: got '$got', want '$want'"
    failed=1
  fi
}
b3() { printf '%s' "$1" | b3sum --no-names; }
if command -v b3sum >/dev/null; then
  inner=$(b3 '{"paths":["/","/home"]}')
  want=$(b3 "read_disk_stats:$inner")
  check "plain args" "$want" "$("$tool" task hash read_disk_stats '{"paths":["/","/home"]}')"
  check "tagged args" "$want" \
    "$("$tool" task hash read_disk_stats '{"paths":["/","/home"],"type":"ReadDiskStatsTaskArgs"}')"
  check "unit variant" "$(b3 "request_permissions:$(b3 '"Camera"')")" \
    "$("$tool" task hash request_permissions '"Camera"')"
fi
check "read args" 'ImportMediaTaskArgs { file_path: "a.mp4", target_path: "b.mp4" }' \
  "$("$tool" task read args '{"target_path":"b.mp4","type":"ImportMediaTaskArgs","file_path":"a.mp4"}')"
err=$("$tool" task read result '{"type":"ImportMediaTaskArgs"}' 2>&1 >/dev/null)
rc=$?
if [[ $rc -ne 1 || "$err" != "error: unknown variant \`ImportMediaTaskArgs\`, expected one of "* ]]; then
  echo "args read as a result: rc $rc, stderr '$err'"
  failed=1
fi
err=$("$tool" task hash import_media '{"file_path":"a"}' 2>&1 >/dev/null)
check "missing field" "error: missing field \`target_path\`" "$err"

# One run: the answer alone on stdout (the worker's log lines go to stderr).
out=$("$tool" task run read_disk_stats '{"paths":["/"]}' 2>/dev/null)
rc=$?
if [[ $rc -ne 0 || "$out" != 'result {"type":"DiskStats","entries":[{"path":"/","total_bytes":'* ]]; then
  echo "read_disk_stats run: rc $rc, stdout '$out'"
  failed=1
fi
out=$(cd / && "$tool" task run import_media '{"file_path":"a","target_path":"b"}' 2>/dev/null)
rc=$?
# The body's first progress was posted before it failed: it comes first, the failure last.
check "failed run" 'update {"type":"ImportMediaTaskUpdate","Progress":{"percentage":0.0}}
error other File does not exist / 1' "$out / $rc"
err=$("$tool" task run no_such_kind '{}' 2>&1 >/dev/null)
check "unknown kind" "error: unknown task kind: no_such_kind" "$err"

# A waveform lands in the cache as compact JSON, "type" first; the second run is answered from
# there without a worker.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
if ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1" "$dir/a.wav"; then
  args="{\"path\":\"$dir/a.wav\",\"pps\":10}"
  first=$("$tool" task run --cache "$dir/cache" compute_waveform "$args" 2>/dev/null)
  second=$("$tool" task run --cache "$dir/cache" compute_waveform "$args" 2>"$dir/err")
  files=("$dir"/cache/tasks/*)
  hash=$("$tool" task hash compute_waveform "$args")
  check "cache file" "$dir/cache/tasks/$hash" "${files[*]}"
  stored=$(cat "${files[0]}")
  check "stored form" '{"type":"ComputeWaveformTaskResult","waveform":[' "${stored:0:48}"
  check "stored result" "result $stored" "$first"
  check "second run" "$first" "$second"
  if grep -q "Received task request" "$dir/err"; then
    echo "second run reached a worker"
    failed=1
  fi
fi
exit $failed
