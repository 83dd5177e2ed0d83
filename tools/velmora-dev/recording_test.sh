#!/usr/bin/env bash
# velmora-dev recording: the wire forms, the queue sizes and the timing of takes on a test clock.
set -euo pipefail
dev="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }
# timing NAME: runs the script on stdin and compares with the expected text in $expected.
timing() {
    local got
    got=$("$dev" recording timing)
    [[ "$got" == "$expected" ]] || fail "$1:
--- got
$got
--- expected
$expected"
}

# ---- wire forms: values as the wire writes them, keys in byte order
form() {
    local got
    got=$("$dev" recording read "$1" "$2" 2>&1) || true
    [[ "$got" == "$3" ]] || fail "read $1 $2: got '$got', expected '$3'"
}
form status '{"Recording":{"time":1.5}}' $'{"Recording":{"time":1.5}}\ndebug Recording { time: 1.5 }'
form status '{"Recording":{"time":3}}' $'{"Recording":{"time":3.0}}\ndebug Recording { time: 3.0 }'
form status '{"Ready":null}' $'"Ready"\ndebug Ready'
form error '{"MacSCKStreamError":-5}' $'{"MacSCKStreamError":-5}\ndebug MacSCKStreamError(-5)'
form error '{"Other":"boom"}' $'{"Other":"boom"}\ndebug Other("boom")'
form error '"SourceNotFound"' $'"SourceNotFound"\ndebug SourceNotFound'
form update '["s","m",null,2.5]' '{"duration":2.5,"media_id":"m","offset":null,"source_id":"s"}'
form update '{"source_id":"s","media_id":"m"}' '{"duration":null,"media_id":"m","offset":null,"source_id":"s"}'
form main '"StopRecording"' '"StopRecording"'
form main '{"PauseRecording":null}' '"PauseRecording"'
form service '{"ErrorPacket":{"error":"Disconnected"}}' '{"ErrorPacket":{"error":"Disconnected","source":null}}'
form service '{"SourceReady":{"source":"a"}}' '{"SourceReady":{"source":"a"}}'
form options '{"context":["p","s","t"],"destination_ids":{},"destination_paths":{},"destination_cursor_tracking_paths":{},"preferred_video_encoder":{"kind":"HardwareLegacy"}}' \
    '{"context":{"project_id":"p","scene_id":"s","take_id":"t"},"destination_cursor_tracking_paths":{},"destination_ids":{},"destination_paths":{},"preferred_video_encoder":{"kind":"HardwareLegacy"}}'
form args '{"sources":[{"source":"x","configuration":{"Screen":{}}},{"source":"c","configuration":{"Camera":{"resolution":[640,480],"framerate":30}}}],"queue_configuration":"Balanced","preserve_original_cursor":false,"show_screen_capture_overlay":true,"enable_retained_native_video_samples":true,"enable_screen_capture_refresh":true,"extra":1}' \
    '{"enable_retained_native_video_samples":true,"enable_screen_capture_refresh":true,"preserve_original_cursor":false,"queue_configuration":"Balanced","show_screen_capture_overlay":true,"sources":[{"configuration":{"Screen":{"region":null}},"source":"x"},{"configuration":{"Camera":{"framerate":30.0,"resolution":[640,480]}},"source":"c"}]}'
form main '{"StartRecording":[["a"],{"context":{"project_id":"p","scene_id":"s","take_id":"t"},"destination_ids":{"a":"m"},"destination_paths":{"m":"/x"},"destination_cursor_tracking_paths":{},"preferred_video_encoder":{"kind":"Hardware"}}]}' \
    '{"StartRecording":[["a"],{"context":{"project_id":"p","scene_id":"s","take_id":"t"},"destination_cursor_tracking_paths":{},"destination_ids":{"a":"m"},"destination_paths":{"m":"/x"},"preferred_video_encoder":{"kind":"Hardware"}}]}'
# Refused: a payload where none goes, a code out of range, a bare tuple variant, lower case,
# a missing required field, a StartRecording of one element.
for bad in "status|\"Recording\"" "status|{\"Ready\":1}" "error|{\"MacSCKStreamError\":2147483648}" \
           "error|\"Other\"" "error|{\"Other\":5}" "main|{\"StartRecording\":[[\"a\"]]}" \
           "status|{\"Ready\":null,\"Initializing\":null}" \
           "args|{\"sources\":[],\"queue_configuration\":\"balanced\",\"preserve_original_cursor\":false,\"show_screen_capture_overlay\":true,\"enable_retained_native_video_samples\":true,\"enable_screen_capture_refresh\":true}" \
           "args|{\"sources\":[],\"queue_configuration\":\"Balanced\",\"preserve_original_cursor\":false,\"show_screen_capture_overlay\":true,\"enable_retained_native_video_samples\":true}"; do
    kind=${bad%%|*}
    json=${bad#*|}
    if "$dev" recording read "$kind" "$json" >/dev/null 2>&1; then fail "accepted $kind $json"; fi
done

# ---- queue sizes
[[ $("$dev" recording queues HighQuality 0 0 0) == "high=20 normal=8 low=6" ]] || fail queues
[[ $("$dev" recording queues Balanced 2 0 1) == "high=30 normal=6 low=4" ]] || fail balanced
[[ $("$dev" recording queues LowMemory 1 0 0) == "high=10 normal=3 low=2" ]] || fail lowmemory

# ---- timing
expected='encode s 5000000000/1000000000
offset s m 0.0
duration m 0.01666666699999997'
timing basic <<'S'
source s screen m
start
video s 5000000000/1000000000
stop
S

# A pause of 2 s takes 2 s out of a sample at 40 s; at stop the last frame comes again at its
# capture time, which lies after the end on the paused time line.
expected='encode s 38000000000/1000000000
offset s m 0.0
status Recording { time: 10.0 }
encode s 38000000000/1000000000
duration m 0.016666667000002633'
timing pause <<'S'
source s screen m
at 0
start
at 10
pause
at 12
resume
video s 40000000000/1000000000
status
stop
S

# Timescale 30: a pause of 0.05 s is 1.5 units, taken as 1; a camera frame lasts 1/30 s.
expected='encode c 299/30
offset c m 0.0
encode c 300/30
duration m 0.033333333333333215'
timing timescale30 <<'S'
source c camera m
at 0
start
pause
at 0.05
resume
video c 300/30
video c 301/30
stop
S

# Offsets go out once, when the last source starts: the latest start minus each one's own.
# An audio chunk of 480 frames at 48 kHz lasts 10 ms.
expected='encode a 10000000000/1000000000
encode b 10500000000/1000000000
encode c 10200000000/1000000000
offset a ma 0.5
offset b mb 0.0
offset c mc 0.3000000000000007
duration ma 0.016666667000000857
duration mb 0.016666667000000857
duration mc 0.010000000000001563'
timing offsets <<'S'
source a screen ma
source b screen mb
source c microphone mc
start
video a 10000000000/1000000000
video b 10500000000/1000000000
audio c 10200000000/1000000000 480 48000
stop
S

# Cursor events count from the source's first sample, pauses taken out; before the first
# sample and while paused they are dropped; another timescale is an error.
expected='encode s 10000000000/1000000000
offset s m 0.0
cursor s 1500000000/1000000000
error: Failed to difference cursor event time from first associated sample time: Timescales do not match
encode s 11000000000/1000000000
duration m 1.0166666670000009'
timing cursor <<'S'
source s screen m cursor
at 0
start
cursor s 9000000000/1000000000
video s 10000000000/1000000000
at 1
pause
cursor s 11000000000/1000000000
at 2
resume
cursor s 12500000000/1000000000
cursor s 12500/1000
stop
S

# An earlier time counts as out of order and is still encoded; at stop the frame cached 0.5 s
# ago comes again at its capture time plus 0.5 s.
expected='encode s 19900000000/1000000000
offset s m 0.0
encode s 19000000000/1000000000
encode s 19983333333/1000000000
metrics s total=3 paused=0 out_of_order=1 skipped=0
encode s 20483333333/1000000000
duration m 0.6000000000000014'
timing synthetic <<'S'
source s screen m
at 100
start
video s 19900000000/1000000000
video s 19000000000/1000000000
video s 19983333333/1000000000
at 100.5
metrics
stop
S

# A full encoder queue skips samples; a source that never delivered fails the finalisation.
expected='encode s 1/1
skip s
skip s
encode s 4/1
metrics s total=4 paused=0 out_of_order=0 skipped=2
metrics c total=0 paused=0 out_of_order=0 skipped=0
error: Unable to find start time for encoder'
timing full <<'S'
source s screen m
source c camera n
at 0
start
video s 1/1
full s
video s 2/1
video s 3/1
free s
video s 4/1
metrics
stop
S

# Two sources on one media file are refused before any worker starts.
expected='error: Destination path used twice: m.out'
timing twice <<'S'
source s screen m
source t screen m
start
S

# A cached screen frame jump-starts the take; stopping while paused drops the synthetic frame.
expected='encode s 2000000000/1000000000
offset s m 0.0
status Recording { time: 0.0 }
status Paused { time: 0.0 }
duration m 0.01666666699999997'
timing jumpstart <<'S'
source s screen m
at 3
cache s 2000000000/1000000000
at 7
start
status
pause
status
stop
S
echo ok
