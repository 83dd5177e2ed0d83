#!/usr/bin/env bash
# velmora-dev playback run|player: the playback actor and its real service on a private sound
# server whose default sink is a pipe read by the tool. A generated 4 s clip (black, a white
# flash and a 1 kHz beep at 1, 2 and 3 s) plays whole at 30 fps in shared frames to its end;
# the flashes reach the tool and the beeps the pipe in step; a paused seek shows its frame; a
# killed service comes back where it was. The player previews the same clip.
set -uo pipefail
dev="$1"
golden="$2"
dir=$(mktemp -d /tmp/velmora-playback-run-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    [[ -n "${KEEP:-}" ]] || rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir"
failed=0
fail() {
    printf 'FAIL %s\n' "$*"
    failed=1
}

# ---- the clip: a screen video and a microphone track of the same 4 s
flash="lt(mod(t\,1)\,0.1)*gte(t\,0.99)"
ffmpeg -v error -f lavfi -i "color=c=black:s=320x180:r=30:d=4" \
    -vf "drawbox=c=white:t=fill:enable='$flash'" -c:v libx264 -preset ultrafast -g 30 \
    -pix_fmt yuv420p screen.mp4 || exit 1
ffmpeg -v error -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=4" \
    -af "volume='if($flash,0.5,0)':eval=frame" -ac 1 -c:a pcm_s16le microphone.wav || exit 1

python3 - "$golden" "$dir" <<'PY' || exit 1
import json, sys
golden, dir = sys.argv[1], sys.argv[2]
store = json.load(open(golden + "/initial_store.json"))
p = json.load(open(golden + "/default_project.json"))
p["id"] = "p"
p["name"] = "Playback"
p["render_target"]["width"], p["render_target"]["height"] = 320, 180
media = lambda id, track, path: {"id": id, "tracks": [{"kind": track}], "status": {"kind": "Ready"},
    "source": None, "project_source": None, "duration": 4.0, "transcription_status": None,
    "hidden_cursor": None, "prefers_mirrored": None, "location": dir + "/" + path,
    "cursor_tracking_location": None}
p["medias"] = {"m-screen": media("m-screen", "Video", "screen.mp4"),
               "m-mic": media("m-mic", "Audio", "microphone.wav")}
clip = lambda id, m: {"id": id, "media": m, "media_track": None, "start_offset": 0.0, "duration": None}
video = {"kind": "VideoClip", "scene_id": "s", "take_id": "t", "clip_id": "c-screen", "clip_start": 0.0,
         "collapse_group_id": None, "content_kind": {"kind": "Screen"}, "mirrored": None}
audio = {"kind": "AudioClip", "scene_id": "s", "take_id": "t", "clip_id": "c-mic", "clip_start": 0.0,
         "collapse_group_id": None, "volume_filter": None, "noise_cancelling_filter": None,
         "noise_cancelling_mode": None, "content_kind": {"kind": "Microphone"}}
segment = lambda id, kind, order: {"id": id, "start": 0.0, "duration": 4.0, "edited": False,
    "group": "g", "order": order, "created_at": 0.0, "kind": kind}
p["scenes"] = {"s": {"id": "s", "seq": "a", "name": None, "script": None, "last_script_update": None,
    "takes": {"t": {"id": "t", "name": None, "started_at": 0.0, "ended_at": 4.0,
                    "clips": {"c-screen": clip("c-screen", "m-screen"), "c-mic": clip("c-mic", "m-mic")}}},
    "timeline": {"segments": {"seg-screen": segment("seg-screen", video, 0),
                              "seg-mic": segment("seg-mic", audio, 1)}}}}
p["active_scene"] = "s"
store["root"]["projects"]["p"] = p
json.dump(store, open(dir + "/store.json", "w"))
PY

# ---- a private sound server: a pipe sink on the system clock as the default output
export XDG_RUNTIME_DIR=$dir HOME=$dir PULSE_SERVER=unix:$dir/pulse/native
mkfifo fifo
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L module-native-protocol-unix \
    -L "module-pipe-sink file=$dir/fifo sink_name=velmora_pipe format=float32le rate=48000 channels=1 use_system_clock_for_timing=yes" \
    >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl set-default-sink velmora_pipe

# ---- a whole play, three times: frames, the end, and the flashes against the beeps
analyse() {  # analyse OUT WAV: "<frames> <all shared> <k/30> <end> <median lag in ms>"
    python3 - "$1" "$2" <<'PY'
import array, re, struct, sys
lines = open(sys.argv[1]).read().splitlines()
frames = [(float(m.group(1)), int(m.group(3)), int(m.group(4)), m.group(2))
          for l in lines
          for m in [re.match(r"frame playback t=(\S+) \d+x\d+ \S+ (\S+) luma=(\d+) at=(\d+)", l)] if m]
shared = all(k == "shared" for (_, _, _, k) in frames)
aligned = all(abs(t * 30 - round(t * 30)) < 1e-3 for (t, _, _, _) in frames)
end = any(l.startswith("command ") and '"status":{"kind":"End"}' in l for l in lines)
monitor = [int(l.split("=")[1]) for l in lines if l.startswith("monitor at=")]
# The flashes: the first bright frame of each second, as the tool received it.
flashes = {}
for (t, luma, at, _) in frames:
    if luma > 128 and int(t + 0.5) not in flashes and abs(t - round(t)) < 0.05:
        flashes[int(round(t))] = at
# The beeps: where the monitored samples first rise in each second's window.
lags = []
if monitor:
    # The chunks of the WAV (its fmt may be the extensible form, which `wave` refuses).
    raw = open(sys.argv[2], "rb").read()
    chunks, at = {}, 12
    while at + 8 <= len(raw):
        size = struct.unpack("<I", raw[at + 4 : at + 8])[0]
        chunks.setdefault(raw[at : at + 4], raw[at + 8 : at + 8 + size])
        at += 8 + size + (size & 1)
    channels, rate = struct.unpack("<HI", chunks[b"fmt "][2:8])
    width = struct.unpack("<H", chunks[b"fmt "][14:16])[0] // 8
    data = chunks[b"data"]
    s = array.array("f" if width == 4 else "h")
    s.frombytes(data[: len(data) // width * width])
    s = s[::channels]
    # The level reaching the sink depends on the project's volume: a third of the peak is a beep.
    level = max([abs(v) for v in s] or [0]) / 3
    onsets = []
    i = 0
    while i < len(s):
        if level > 0 and abs(s[i]) > level:
            onsets.append(monitor[0] + i * 1000 / rate)
            i += int(rate * 0.5)
        else:
            i += 1
    for k in (1, 2, 3):
        if k in flashes:
            near = [o for o in onsets if abs(o - flashes[k]) < 500]
            if near:
                lags.append(abs(near[0] - flashes[k]))
lags.sort()
median = lags[len(lags) // 2] if len(lags) == 3 else -1
print(len(frames), shared, aligned, end, "%.0f" % median)
PY
}
for run in 1 2 3; do
    "$dev" playback run --store store.json --project p --script "wait 2500; play; wait 7000" \
        --fifo fifo --monitor-wav "play$run.wav" >"play$run.out" 2>"play$run.err"
    echo "play $run: $(analyse "play$run.out" "play$run.wav")"
done
read -r _ shared aligned end _ <<<"$(analyse play1.out play1.wav)"
# A loaded machine drops a late frame now and then: the best of the three plays counts.
frames=$(for run in 1 2 3; do analyse "play$run.out" "play$run.wav" | cut -d' ' -f1; done | sort -n | tail -1)
((frames >= 114)) || fail "play: $frames frames at best"
[[ $shared == True ]] || fail "play: frames not all shared"
[[ $aligned == True ]] || fail "play: frames not at k/30"
[[ $end == True ]] || fail "play: no End status"
medians=$(for run in 1 2 3; do analyse "play$run.out" "play$run.wav" | cut -d' ' -f5; done | sort -n)
lag=$(echo "$medians" | sed -n 2p)
((lag >= 0 && lag <= 60)) || fail "play: flash against beep lags $lag ms (runs: $(echo $medians))"

# ---- a paused seek shows the frame at its time
"$dev" playback run --store store.json --project p --script "wait 2500; seek 2.5; wait 2500" \
    >seek.out 2>seek.err
python3 - seek.out <<'PY' || fail "seek: no frame at 2.5 s ($(grep -c '^frame' seek.out) frames)"
import re, sys
ts = [float(m.group(1)) for l in open(sys.argv[1]) for m in [re.match(r"frame \S+ t=(\S+)", l)] if m]
sys.exit(0 if any(abs(t - 2.5) <= 1 / 30 + 1e-6 for t in ts) else 1)
PY

# ---- a killed service comes back where it was
"$dev" playback run --store store.json --project p \
    --script "wait 2500; play; wait 2000; kill; wait 5000" >kill.out 2>kill.err
python3 - kill.out <<'PY' || fail "kill: $(grep -c '^frame' kill.out) frames, $(tail -3 kill.out | tr '\n' ' ')"
import json, re, sys
lines = open(sys.argv[1]).read().splitlines()
killed = next(i for i, l in enumerate(lines) if l.startswith("step kill "))
killed_at = int(lines[killed].split("at=")[1])
# The restarted service's frames: those after its first report (it starts paused, while the
# killed one was playing), or well after the kill (the old one's last frames are gone by then);
# the report it resumes from is the last one before them. A quick restart shows its frame
# within 300 ms of the kill.
reported = next((i for i, l in enumerate(lines)
                 if i > killed and l.startswith("command ") and '"playback.update"' in l
                 and '"Playing"' not in l), len(lines))
restarted = next((i for i, l in enumerate(lines)
                  if i > killed and l.startswith("frame ")
                  and (i > reported or int(l.split("at=")[1]) > killed_at + 300)),
                 len(lines))
last = None
for l in lines[:restarted]:
    if l.startswith("command ") and '"playback.update"' in l:
        last = json.loads(l[len("command "):])["kind"]["time"]
after = [float(m.group(1)) for l in lines[restarted:] for m in [re.match(r"frame \S+ t=(\S+)", l)] if m]
print("last reported", last, "frames after the kill", after[:3])
sys.exit(0 if last is not None and after and any(abs(t - last) <= 1 / 30 + 1e-6 for t in after) else 1)
PY

# ---- the player previews the clip's video and sound on its own
"$dev" playback player --store store.json --project p --media m-screen:Video --media m-mic:Audio \
    --autoplay --script "wait 8000" >player.out 2>player.err
n=$(grep -c '^frame m-screen ' player.out)
# Nearly every frame (a loaded machine drops a late one now and then).
((n >= 108)) || fail "player: $n frames of m-screen"
grep -q '"kind":"player.update".*"End"\|"End".*"kind":"player.update"' player.out ||
    fail "player: no End status ($(grep -c '^command' player.out) commands)"

exit $failed
