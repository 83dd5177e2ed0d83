#!/usr/bin/env bash
# velmora-dev recording clip|countdown|sound|take: the countdown clips, the recording actor's
# countdown, the countdown sound on a private PulseAudio server, and takes of the real
# local-capture service on a private X server (with a crash and the recovery of its files).
set -uo pipefail
dev="$1"
dir=$(mktemp -d /tmp/velmora-recording-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    [[ -n "${KEEP:-}" ]] || rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir"
failed=0
check() {
    if [[ "$2" != "$3" ]]; then
        printf 'FAIL %s:\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
        failed=1
    fi
}

# ---- the clips
"$dev" recording clip beep beep.wav
"$dev" recording clip sticks sticks.wav
check clip-sizes "19812 30376" "$(stat -c %s beep.wav) $(stat -c %s sticks.wav)"
check clip-form "pcm_f32le,44100,1,0.110476" \
    "$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration -of csv=p=0 beep.wav)"

# ---- the countdown
tick() { printf 'sound 3\ncommand recorder.countdown.update {"countdown":%s,"kind":"recorder.countdown.update"}\n' "$1"; }
none='command recorder.countdown.update {"countdown":null,"kind":"recorder.countdown.update"}'
start='command request.recorder.start_recording {"kind":"request.recorder.start_recording"}'
check countdown "$(tick 3; tick 2; tick 1; echo "$none"; echo "$start")" \
    "$("$dev" recording countdown --ready-after-ms 400)"
check countdown-skip "$(tick 3; tick 2; echo "$none"; echo "$start"; echo "$none")" \
    "$("$dev" recording countdown --skip-at-ms 1500)"
check countdown-cancel "$(tick 3; echo "$none"; echo "$none")" \
    "$("$dev" recording countdown --cancel-at-ms 500)"
check countdown-not-ready "" "$("$dev" recording countdown --ready-after-ms -1)"

# ---- a private sound server: a pipe sink as default output, a null sink whose monitor is the
# microphone `velmora_mic`
export XDG_RUNTIME_DIR=$dir HOME=$dir PULSE_SERVER=unix:$dir/pulse/native
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L module-native-protocol-unix \
    -L "module-pipe-sink file=$dir/fifo sink_name=velmora_pipe format=float32le rate=44100 channels=1 use_system_clock_for_timing=yes" \
    >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl load-module module-null-sink sink_name=velmora_test >/dev/null
pactl load-module module-remap-source master=velmora_test.monitor source_name=velmora_mic >/dev/null
pactl set-default-sink velmora_pipe

# sound: what reaches the default sink, as the peak of the float samples the fifo carried
sound() {
    cat fifo > played.raw &
    local reader=$!
    sleep 0.3
    "$dev" recording sound "$@" 2>sound.err || echo "sound failed: $(cat sound.err)"
    sleep 0.3
    kill "$reader"
    wait "$reader" 2>/dev/null
    python3 - played.raw <<'PY'
import array, sys
s = array.array("f")
data = open(sys.argv[1], "rb").read()
s.frombytes(data[: len(data) // 4 * 4])
print("%.3f" % max([abs(v) for v in s] or [0]))
PY
}
check sound-sticks "0.598" "$(sound --play)"
check sound-beep "0.312" "$(sound --update sticks --update beep --play)"
check sound-none "0.000" "$(sound --update none --play)"

# ---- takes on a private X server
exec 3>display
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 200); do [[ -s display ]] && break; sleep 0.05; done
export DISPLAY=:$(cat display)
# A sine into the null sink, heard on velmora_mic; the pointer moving all along.
(ffmpeg -v error -re -f lavfi -i "sine=frequency=440:sample_rate=48000" -ac 2 -f f32le - |
    pacat --device=velmora_test --format=float32le --rate=48000 --channels=2) &
pids+=($!)
# Raw pointer input is what the cursor capture hears: relative moves and clicks through XTest
# (an absolute move is a warp, which raw input never sees).
(while :; do for x in 100 400 700 1000; do
    xdotool mousemove "$x" $((x / 2)) mousemove_relative 20 10 click 1 2>/dev/null; sleep 0.1
done; done) &
pids+=($!)
export VELMORA_SYNTHETIC_CAMERA=1

probe() { ffprobe -v error -show_entries "stream=$2" -of csv=p=0 "$1" | head -1; }
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }

"$dev" recording take --out take --screen screen --camera synthetic-camera-0 \
    --microphone velmora_mic --cursor --seconds 3 >take.out 2>take.err
echo "take: $(grep -v '^status\|^command' take.out | tr '\n' ' ')"
medias=$(grep '^medias .*duration":[0-9]' take.out | head -1 | cut -d' ' -f2-)
check take-durations "camera microphone screen" "$(python3 - "$medias" <<'PY'
import json, sys
updates = json.loads(sys.argv[1] or "[]")
# Each source's clock starts when its first sample arrives, which a loaded machine can move by more
# than half a second; a wrong duration (none, doubled, cut at a pause) is still far outside 3 +- 1.
print(" ".join(sorted(u["media_id"] for u in updates if u["duration"] and abs(u["duration"] - 3) <= 1.0)))
PY
)"
# ffprobe lists the fields in its own order: codec, width, height, pixel format.
check take-screen "h264,1280,800,yuv420p" "$(probe take/screen.mp4 codec_name,pix_fmt,width,height)"
check take-camera "h264" "$(probe take/camera.mp4 codec_name)"
check take-microphone "pcm_f32le,48000,2" "$(probe take/microphone.wav codec_name,sample_rate,channels)"
size=$(stat -c %s take/screen.cursor 2>/dev/null || echo 0)
check take-cursor "yes" "$( ((size > 4 && (size - 4) % 34 == 0)) && echo yes || echo "no ($size bytes)")"
grep -q '^status Recording' take.out || { echo "FAIL take-status: no Recording status"; failed=1; }
grep -q '^previews video=[1-9]' take.out || echo "note: no previews reached the tool ($(tail -1 take.out))"

# Paused from 1 s to 2 s of a 3 s take: two seconds recorded.
"$dev" recording take --out paused --screen screen --microphone velmora_mic --seconds 3 \
    --pause-at 1 --resume-at 2 >paused.out 2>paused.err
grep -q '^status Paused' paused.out || { echo "FAIL pause: no Paused status"; failed=1; }
medias=$(grep '^medias .*duration":[0-9]' paused.out | head -1 | cut -d' ' -f2-)
check paused-durations "microphone screen" "$(python3 - "$medias" <<'PY'
import json, sys
updates = json.loads(sys.argv[1] or "[]")
print(" ".join(sorted(u["media_id"] for u in updates if u["duration"] and abs(u["duration"] - 2) <= 0.8)))
PY
)"

# Killed 4 s into a 10 s take: the files keep all but about their last second.
"$dev" recording take --out killed --screen screen --microphone velmora_mic --seconds 10 \
    --kill-at 4 >killed.out 2>killed.err
grep -q '^killed [0-9]' killed.out || { echo "FAIL kill: $(cat killed.out)"; failed=1; }
grep -q '^crashed$' killed.out || { echo "FAIL crashed: $(cat killed.out)"; failed=1; }
screen_kept=$("$dev" media recover killed/screen.mp4 killed/screen-recovered.mp4 2>/dev/null | tail -1)
mic_kept=$("$dev" media recover killed/microphone.wav killed/microphone-recovered.wav 2>/dev/null | tail -1)
check kill-recovered "yes yes" "$(python3 -c "
import sys
def ok(v, least):
    try: return 'yes' if float(v) >= least else 'no (%s)' % v
    except ValueError: return 'no (%s)' % v
print(ok('''$screen_kept''', 2.5), ok('''$mic_kept''', 3.0))")"

if [[ $failed -ne 0 ]]; then
    echo "--- take.out"; cat take.out; echo "--- take.err"; tail -20 take.err
    echo "--- paused.out"; cat paused.out
    echo "--- killed.out"; cat killed.out; echo "--- killed.err"; tail -20 killed.err
fi
exit $failed
