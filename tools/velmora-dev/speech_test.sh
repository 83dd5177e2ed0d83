#!/usr/bin/env bash
# velmora-dev speech on real speech (espeak-ng) with the shipped detector and a generated model.
set -euo pipefail
dev="$1"
vad_model="$(dirname "$dev")/resources/silero_vad.onnx"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  printf 'FAIL %s\n' "$1"
  exit 1
}

# One sentence with 1.5 s of silence on both sides.
espeak-ng -w "$tmp/speech.wav" "The quick brown fox jumps over the lazy dog near the river bank."
ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=22050:cl=mono -t 1.5 "$tmp/silence.wav"
ffmpeg -loglevel error -y -i "$tmp/silence.wav" -i "$tmp/speech.wav" -i "$tmp/silence.wav" \
  -filter_complex "[0][1][2]concat=n=3:v=0:a=1" "$tmp/padded.wav"
speech=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$tmp/speech.wav")

"$dev" speech vad "$vad_model" "$tmp/padded.wav" >"$tmp/vad.txt"
[[ -s "$tmp/vad.txt" ]] || fail "no speech found"
awk -v speech="$speech" '
  { if ($1 < 15000 || $2 > 15000 + speech * 10000) bad = 1; covered += $2 - $1 }
  END {
    if (bad) { print "FAIL segment outside the speech"; exit 1 }
    if (covered < 0.8 * speech * 10000) { print "FAIL speech covered " covered; exit 1 }
  }' "$tmp/vad.txt"

"$dev" speech make-model "$tmp/model.bin" --seed 7
"$dev" speech transcribe "$tmp/model.bin" "$vad_model" "$tmp/padded.wav" >"$tmp/run.txt"
grep -q '^progress ' "$tmp/run.txt" || fail "no progress"
awk '/^progress / { if ($2 < 0 || $2 > 1) { print "FAIL progress " $2; exit 1 } }' "$tmp/run.txt"
result=$(grep '^result ' "$tmp/run.txt" | cut -d' ' -f2-)
[[ -n "$result" ]] || fail "no result"
total=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$tmp/padded.wav")
python3 - "$result" "$total" <<'PY'
import json, sys
segments = json.loads(sys.argv[1])["segments"]
total = float(sys.argv[2])
starts = [t["start"] for s in segments for t in s["tokens"]]
assert starts, "no tokens"
assert all(0 <= s <= total for s in starts), starts
PY

# The same as a task in a worker process: progress updates within 0..1, then the result.
args=$(printf '{"media_path":"%s","whisper_model_path":"%s","silero_vad_model_path":"%s"}' \
  "$tmp/padded.wav" "$tmp/model.bin" "$vad_model")
"$dev" task run transcribe_media "$args" >"$tmp/task.txt" 2>"$tmp/task.err" ||
  fail "task run: $(tail -n 3 "$tmp/task.err")"
python3 - "$tmp/task.txt" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()
updates = [json.loads(l.split(" ", 1)[1]) for l in lines if l.startswith("update ")]
results = [json.loads(l.split(" ", 1)[1]) for l in lines if l.startswith("result ")]
for u in updates:
    p = u["Progress"]["percentage"]
    assert 0 <= p <= 1, u
assert len(results) == 1 and results[0]["type"] == "TranscribeMediaTaskResult", lines[-1:]
assert lines[-1].startswith("result "), lines[-1:]
PY

# The word mapping over a scripted engine result, and an error.
out=$("$dev" speech words --samples 48000 --vad 10000-15000 '[[[" one",0,20],["s",20,40],[" two",40,55]]]')
expected='{"segments":[{"tokens":[{"text":"ones","start":0.95,"end":1.35},{"text":"two","start":1.35,"end":1.5}]}]}'
[[ "$out" == "$expected" ]] || fail "words: $out"
set +e
out=$("$dev" speech words --samples 48000 '[[[" one",0,20]]]' 2>&1); rc=$?
set -e
[[ "$rc $out" == "1 error: Input sample buffer was empty." ]] || fail "no speech: $rc $out"
echo "speech: all passed"
