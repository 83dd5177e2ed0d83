#!/usr/bin/env bash
# `velmora-dev import` and `velmora-dev recover` with real worker processes: a picture imported
# into a scene, and an ffmpeg MP4 and WAV recording killed with SIGKILL, then repaired.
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
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir "$dir/medias"
printf 'picture' > "$dir/a.png"
out=$("$tool" import --clock 1700000000.5 "$dir/medias" "$dir/a.png" 2>"$dir/err")
media=$(sed -n 's/^media //p' <<<"$out")
id=$(sed -n 's/.*"id":"\([^"]*\)".*/\1/p' <<<"$media" | head -1)
take=$(sed -n 's/^take //p' <<<"$out")
clip=$(sed -n 's/.*"clips":{"\([^"]*\)".*/\1/p' <<<"$take")
take_id=$(sed -n 's/.*"id":"\([^"]*\)","name".*/\1/p' <<<"$take")
check "import media" "1" "$(grep -c "\"location\":\"$dir/medias/$id.png\"" <<<"$media")"
check "import tracks" "1" "$(grep -c '"tracks":\[{"kind":"Image"}\]' <<<"$media")"
check "import take" "{\"clips\":{\"$clip\":{\"duration\":null,\"id\":\"$clip\",\"media\":\"$id\",\"media_track\":{\"kind\":\"Image\"},\"start_offset\":0.0}},\"ended_at\":null,\"id\":\"$take_id\",\"name\":\"a.png\",\"started_at\":1700000000.5}" "$take"
check "import timeline" "timeline 0" "$(grep '^timeline' <<<"$out")"
check "import notification" "notification none" "$(grep '^notification' <<<"$out")"
check "import copy" "picture" "$(cat "$dir/medias/$id.png")"

# Recordings cut off by SIGKILL after 2 s.
mkdir "$dir/rec"
ffmpeg -nostdin -loglevel error -re -f lavfi -i testsrc=size=320x240:rate=30 -c:v libx264 \
  -preset ultrafast -g 15 -flush_packets 1 -movflags frag_keyframe+empty_moov -f mp4 "$dir/rec/screen.mp4" &
pids+=($!)
ffmpeg -nostdin -loglevel error -re -f lavfi -i sine=frequency=440 -flush_packets 1 -f wav "$dir/rec/mic.wav" &
pids+=($!)
# Counted from the first bytes on disk: a loaded machine may take a while to start ffmpeg.
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
for _ in $(seq 150); do
  [[ $(size "$dir/rec/screen.mp4") -gt 2000 && $(size "$dir/rec/mic.wav") -gt 2000 ]] && break
  sleep 0.2
done
sleep 2
kill -9 "${pids[@]}"
wait "${pids[@]}" 2>/dev/null
out=$("$tool" recover "$dir/rec/screen.mp4" "$dir/rec/mic.wav" - 2>"$dir/err")
check "recovered" "2" "$(grep -c '"status":{"kind":"Ready"}' <<<"$out")"
check "no location" "1" "$(grep -c '"error":"media has no location"' <<<"$out")"
# Recoveries run side by side, so the dialog lists the medias in the order they ended.
check "dialog" '"m1" "m2" "m3" ' "$(grep '^dialog {"medias":' <<<"$out" | grep -o '"m[0-9]*"' | sort | tr '\n' ' ')"
for f in screen.mp4 mic.wav; do
  check "ffprobe $f" "" "$(ffprobe -v error -show_format "$dir/rec/$f" 2>&1 >/dev/null)"
  d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$dir/rec/$f")
  if ! awk -v d="$d" 'BEGIN { exit !(d > 1.5 && d < 6) }'; then
    echo "$f: duration $d"
    failed=1
  fi
done
check "folder" "mic.wav screen.mp4" "$(ls "$dir/rec" | tr '\n' ' ' | sed 's/ $//')"
[[ $failed -ne 0 ]] && { echo "--- output"; echo "$out"; tail -n 20 "$dir/err"; }

# A still of a private display of 1280 x 800, taken in a worker: a PNG of half its size.
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset >"$dir/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 150); do [[ -s "$dir/display" ]] && break; sleep 0.2; done
if [[ -s "$dir/display" ]]; then
  out=$(DISPLAY=":$(head -n1 "$dir/display")" "$tool" task run source_thumbnail \
    '{"source_id":"screen"}' 2>/dev/null)
  bytes=$(sed -n 's/^result {"type":"SourceThumbnailTaskResult","data":\[\([0-9,]*\)\]}$/\1/p' \
    <<<"$out" | tr ',' ' ')
  read -r -a b <<<"$bytes"
  check "png signature" "137 80 78 71 13 10 26 10" "${b[*]:0:8}"
  check "png size" "640x400" "$(((b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19]))x$(((b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23]))"
fi

exit $failed
