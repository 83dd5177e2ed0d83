#!/usr/bin/env bash
# `velmora-dev audio` as a user runs it: the configuration choice, conversions and the
# resampler offline, then devices and playing a tone under a private PulseAudio server whose
# default sink is a pipe sink (44.1 kHz stereo s16) read back from its FIFO.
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

check() {  # check NAME WANT GOT
  if [[ "$3" != "$2" ]]; then
    echo "$1: got '$3', want '$2'"
    failed=1
  fi
}

check choose "config channels=2 sample_rate=44100 format=F32" \
  "$("$tool" audio choose-config '[{"channels":2,"min_sample_rate":8000,"max_sample_rate":192000,"sample_format":"F32"}]' 2>/dev/null)"
out=$("$tool" audio choose-config '[{"channels":2,"min_sample_rate":48000,"max_sample_rate":48000,"sample_format":"I24"}]' 2>err.txt)
check choose-none-status "" "$out"
check choose-none-error "error: No suitable audio output configuration found" "$(tail -1 err.txt)"
grep -q "Supported config: " err.txt || { echo "no Supported config line"; failed=1; }

check convert-u8 "192" "$("$tool" audio convert U8 0.5 2>/dev/null)"
check convert-i16 "32767 -32768 16384 32767" "$("$tool" audio convert I16 1.0 -1.0 0.5 1.5 2>/dev/null | tr '\n' ' ' | sed 's/ $//')"

# Mono 48 kHz into a stereo 48 kHz device through 480-float buffers: four chunks of 1024
# frames make four blocks of 2048 floats, drained in pieces of 480 across block boundaries;
# the provider is asked again only when the pending block is used up.
reads=$("$tool" audio resample --in 48000/1 --device 48000/2 --buffer 480 --chunks 4 --out r.raw 2>/dev/null)
check resample-first "read 480 calls=1" "$(echo "$reads" | head -1)"
check resample-count "19" "$(echo "$reads" | wc -l)"
check resample-last "read 0 calls=6" "$(echo "$reads" | tail -1)"
check resample-bytes "$((4 * 2048 * 4))" "$(stat -c%s r.raw)"

# Rendering a timeline's audio: blocks of 1024 up to the rounded end, then the segments of a
# file (a 440 Hz tone at 44.1 kHz stereo) mixed to 48 kHz mono with their fades.
check render-empty "block 23552 448 end" "$("$tool" audio render --duration 0.5 2>/dev/null | tail -2 | tr '\n' ' ' | sed 's/ $//')"
ffmpeg -v error -f lavfi -i "sine=f=440:r=44100:d=3" -ac 2 -c:a pcm_s16le src.wav
"$tool" audio render --duration 1 --segment Audio:0,0,0.5,1,src.wav,0 --segment Audio:0,0.5,1,0,-,0 \
  --segment Audio:1,0.25,0.75,0,src.wav,-10 --seek 0.1 --out render.wav >render.txt 2>/dev/null
check render-first "block 4800 1024" "$(head -1 render.txt)"
check render-last "end" "$(tail -1 render.txt)"
rendered=$(python3 - render.wav <<'PY'
import array, sys
data = open(sys.argv[1], "rb").read()
s = array.array("f"); s.frombytes(data[data.index(b"data") + 8:])
peak = lambda a, b: max(abs(v) for v in s[a - 4800:b - 4800])
# 0.1-0.25 s: the first segment alone (sine at 0.125 of full scale, mono mix of two equal
# channels); 0.3-0.45 s: plus the -10 dB segment; after 0.5 s: a tenth, then silence.
print("%d %.2f %.2f %.3f %.3f" % (len(s), peak(5800, 11000), peak(15000, 21000),
                                  peak(26000, 35000), peak(37000, 48000)))
PY
)
check render-levels "43200 0.12 0.14 0.013 0.000" "$rendered"

# The real device.
export XDG_RUNTIME_DIR=$dir HOME=$dir PULSE_SERVER=unix:$dir/pulse/native
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  -L module-native-protocol-unix \
  -L "module-pipe-sink file=$dir/fifo sink_name=velmora_pipe format=s16le rate=44100 channels=2 use_system_clock_for_timing=yes" \
  >/dev/null 2>&1 &
pulse_pid=$!
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl set-default-sink velmora_pipe >/dev/null 2>&1

check devices "default=true velmora_pipe" "$("$tool" audio devices 2>/dev/null)"

ffmpeg -v error -f lavfi -i "aevalsrc=0.5*sin(2*PI*1000*t):s=48000:d=2" -c:a pcm_f32le tone.wav
cat fifo > fifo.raw &
reader=$!
sleep 0.3
play=$("$tool" audio play tone.wav 2>play.err)
check play-status "0" "$?"
check play-device "device velmora_pipe" "$(echo "$play" | sed -n 1p)"
check play-config "config channels=2 sample_rate=44100 format=F32" "$(echo "$play" | sed -n 2p)"
echo "$play" | sed -n 3p | grep -Eq '^played [0-9.]+$' || { echo "play printed '$play'"; failed=1; }
sleep 0.3
kill "$reader"
wait "$reader" 2>/dev/null
analysis=$(python3 - "$dir/fifo.raw" <<'PY'
import array, sys
s = array.array("h")
with open(sys.argv[1], "rb") as f:
    s.frombytes(f.read())
left, right = s[0::2], s[1::2]
loud = [i for i, v in enumerate(left) if abs(v) > 300]
if not loud:
    print("silent"); sys.exit()
first, last = loud[0], loud[-1]
# Runs of the tone between gaps of silence (8 or more quiet frames; the sine at this level is
# never quiet for more than one frame). A gap means the output thread starved: the server
# inserted silence, and chunks that became late meanwhile were dropped, as playback against a
# clock must. Inside the runs the tone must be exact whatever the load: its pitch and level. The
# length: 2 s less what stays in the resampler at the end (an incomplete 1024-frame block and
# its own delay, about 50 ms, and a first chunk that a slow start finds late); only the silence a
# starved output inserted, and the same span of
# dropped chunks, may shorten it further.
runs, start, quiet = [], first, 0
for i in range(first, last + 1):
    if abs(left[i]) < 30 and abs(right[i]) < 30:
        quiet += 1
        if quiet == 8:
            runs.append((start, i - 7))
    else:
        if quiet >= 8:
            start = i
        quiet = 0
runs.append((start, last + 1))
gaps = sum(b[0] - a[1] for a, b in zip(runs, runs[1:])) / 44100
content = sum(b - a for a, b in runs) / 44100
crossings = sum(1 for a, b in runs for i in range(a + 1, b) if (left[i - 1] < 0) != (left[i] < 0))
freq = crossings / 2 / content
# The level is the 99.5th percentile of the tone's magnitude: a chunk dropped under load joins
# two phases of the sine, and the resampler rings for a few frames over that step.
def level(ch):
    values = sorted(abs(v) for a, b in runs for v in ch[a:b])
    return values[int(len(values) * 0.995)] / 32768
peaks = [level(ch) for ch in (left, right)]
ok = (-0.1 - 2 * gaps <= content - 2.0 <= 0.03 and abs(freq - 1000) <= 5
      and all(abs(p - 0.354) <= 0.02 for p in peaks))
print("ok" if ok else "content=%.3f gaps=%.3f freq=%.1f peaks=%.3f,%.3f" % (
    content, gaps, freq, peaks[0], peaks[1]))
PY
)
check played-tone "ok" "$analysis"
[[ $failed == 0 ]] || cat play.err
exit $failed
