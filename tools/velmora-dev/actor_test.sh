#!/usr/bin/env bash
# `velmora-dev actor` as a user runs it, with real worker and service processes: a resolution,
# requests on generated media (the task workers make thumbnails and waveforms), the audio
# outputs of a private PulseAudio server with null sinks, the cache actor under a private cache
# folder and the sources of a synthetic device list.
set -u
tool=$(realpath "$1")
failed=0
dir=$(mktemp -d)
pulse_pid=
cleanup() {
  [[ -n "$pulse_pid" ]] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir" || exit 1
export HOME=$dir XDG_CACHE_HOME=$dir/cache XDG_DATA_HOME=$dir/data XDG_CONFIG_HOME=$dir/config
unset VELMORA_SYNTHETIC_DEVICES

check() {  # check NAME WANT GOT
  if [[ "$3" != "$2" ]]; then
    echo "$1: got '$3', want '$2'"
    failed=1
  fi
}
contains() {  # contains NAME NEEDLE HAYSTACK
  if [[ "$3" != *"$2"* ]]; then
    echo "$1: '$2' not in '$3'"
    failed=1
  fi
}

# Resolution: a leftover import becomes an error; an interrupted recording with its file gets
# its location and goes to recovery once the store shows it.
mkdir medias
check resolve-importing \
  'command {"interaction":null,"kind":{"kind":"media.status.update","status":{"error":"Crashed during import","kind":"Error"}},"scope":{"kind":"Media","media_id":"a","project_id":"p"},"source_window":null,"transaction":null}' \
  "$("$tool" actor resolve medias a:Importing 2>/dev/null)"
: >medias/r.mp4
out=$("$tool" actor resolve medias r:Recovering 2>/dev/null)
contains resolve-recovering-location "\"location\":\"$dir/medias/r.mp4\"" "$(echo "$out" | head -1)"
check resolve-recovering-last "recover p r" "$(echo "$out" | tail -1)"

# Requests, through the handlers as the resource server routes them.
check waveform-no-pps "400 BadRequest(\"Missing 'pps' parameter\")" \
  "$("$tool" actor request waveform p a 2>/dev/null)"
check unhandled "400 BadRequest(\"Unhandled service request: \\\"nope\\\"\")" \
  "$("$tool" actor request nope 2>/dev/null)"
ffmpeg -v error -f lavfi -i "testsrc=size=320x240:rate=30:duration=2" \
  -f lavfi -i "sine=f=440:r=48000:d=2" -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest v.mp4
size=$(stat -c%s v.mp4)
check media-file "200 video/mp4 $size" \
  "$("$tool" actor request --media v=v.mp4 --out copy.mp4 media p v 2>/dev/null)"
cmp -s v.mp4 copy.mp4 || { echo "media-file: the body differs from the file"; failed=1; }
out=$("$tool" actor request --cache cachedir --media v=v.mp4@screen --out thumb.jpg \
  take_thumbnail p s t 2>/dev/null | grep -v '^command ')
contains take-thumbnail "200 image/jpeg " "$out"
[[ "$(head -c 2 thumb.jpg | od -An -tx1 | tr -d ' ')" == "ffd8" ]] ||
  { echo "take-thumbnail: not a JPEG"; failed=1; }
[[ -n "$(ls -A cachedir/tasks 2>/dev/null)" ]] || { echo "take-thumbnail: nothing cached"; failed=1; }
out=$("$tool" actor request --media v=v.mp4 waveform p v 10 2>/dev/null | grep -v '^command ')
check waveform-status "200 application/json" "$(echo "$out" | head -1 | cut -d' ' -f1-2)"
contains waveform-body '"pps":10.0}' "$(echo "$out" | sed -n 2p)"
check waveform-nan "400 BadRequest(\"Invalid 'pps' parameter value\")" \
  "$("$tool" actor request --media v=v.mp4 waveform p v nan 2>/dev/null)"

# The cache folder is made with its tasks directory, and an entry over the size bound goes at
# the first collection, which runs at once.
"$tool" actor cache --seconds 0.5 2>/dev/null
folder=$(ls -d cache/velmora/0.14.1___* 2>/dev/null | head -1)
if [[ -z "$folder" || ! -d "$folder/tasks" ]]; then
  echo "cache: no velmora/0.14.1___<scope>/tasks folder"
  failed=1
else
  check cache-mode "700" "$(stat -c%a "$folder")"
  truncate -s 1100M "$folder/tasks/huge"
  "$tool" actor cache --seconds 0.5 2>/dev/null
  [[ -e "$folder/tasks/huge" ]] && { echo "cache: the 1100 MiB entry is still there"; failed=1; }
fi

# Sources: the synthetic list, the first update a hard refresh; a disconnected window stays
# while a project source is bound to it; a hard refresh restarts the service.
cat >devices.json <<'EOF'
{"sources":[{"id":"cam","name":"Cam","kind":"Camera","status":"Connected","authorized":true,"supported_configurations":[],"is_default":true},
{"id":"w1","name":"W1","kind":{"Screen":{"is_window":true}},"status":"Disconnected","authorized":true,"supported_configurations":[],"is_default":false},
{"id":"w2","name":"W2","kind":{"Screen":{"is_window":true}},"status":"Disconnected","authorized":true,"supported_configurations":[],"is_default":false}]}
EOF
out=$(VELMORA_SYNTHETIC_DEVICES=$dir/devices.json "$tool" actor sources --bind w1 \
  --hard-refresh-at-ms 1500 --seconds 3 2>/dev/null | grep '"sources.update"')
first=$(echo "$out" | head -1)
contains sources-first-hard '"hard_refresh":true' "$first"
contains sources-removal '"removals":["w2"]' "$first"
contains sources-bound-stays '"id":"w1"' "$first"
check sources-count "2" "$(echo "$out" | grep -c '"hard_refresh":true')"

# Audio outputs of a private PulseAudio server: the service's exact list, then a sink loaded
# while the actor runs shows at the next refresh.
if command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
  mkdir pulse-runtime
  export XDG_RUNTIME_DIR=$dir/pulse-runtime PULSE_SERVER=unix:$dir/pulse-runtime/pulse/native
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L module-native-protocol-unix >/dev/null 2>&1 &
  pulse_pid=$!
  for _ in $(seq 250); do pactl info >/dev/null 2>&1 && break; sleep 0.02; done
  pactl load-module module-null-sink sink_name=speakers >/dev/null
  pactl load-module module-null-sink sink_name=hdmi >/dev/null
  pactl set-default-sink speakers
  check service-probe \
    'probe: message {"OutputDevicesUpdated":[{"id":"speakers","is_default":true,"name":"speakers"},{"id":"hdmi","is_default":false,"name":"hdmi"}]}' \
    "$("$tool" service-probe --service audio_output_detect --wait-ms 1500 2>/dev/null | grep '^probe: message')"
  # Refreshes every second; the sink comes once the first list is out.
  refreshes=()
  for ms in 1000 2000 3000 4000 5000 6000; do refreshes+=(--refresh-at-ms "$ms"); done
  "$tool" actor outputs "${refreshes[@]}" --seconds 6.5 >outputs.txt 2>/dev/null &
  outputs_pid=$!
  for _ in $(seq 300); do [[ -s outputs.txt ]] && break; sleep 0.02; done
  pactl load-module module-null-sink sink_name=extra >/dev/null
  wait "$outputs_pid"
  check outputs-count "2" "$(grep -c '"app.audio_output_devices.update"' outputs.txt)"
  contains outputs-first '[{"id":"speakers","is_default":true,"name":"speakers"},{"id":"hdmi","is_default":false,"name":"hdmi"}]' \
    "$(head -1 outputs.txt)"
  contains outputs-second '"id":"extra"' "$(sed -n 2p outputs.txt)"
else
  echo "pulseaudio or pactl missing: the audio output checks are skipped"
fi

# Disk statistics through a real worker: the first update 4 s after the start.
contains disk-stats '"kind":"disk_stats.update"' \
  "$("$tool" actor disk-stats --seconds 5 2>/dev/null | grep -m1 disk_stats.update)"

exit $failed
