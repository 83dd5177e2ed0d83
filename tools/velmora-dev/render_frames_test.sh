#!/usr/bin/env bash
# velmora-dev render frames: an exported timeline (solid background, Fullscreen "Screen:0", one
# Image segment of a 320 × 180 PNG over [0, 0.1)) renders three frames at 30 fps, then "end";
# the first frame's bytes are the picture's colour.
set -euo pipefail
dev="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ffmpeg -loglevel error -y -f lavfi -i color=c=0x3366cc:s=320x180 -frames:v 1 "$dir/pic.png"
cat >"$dir/t.json" <<JSON
{"layout":{"segments":[{"kind":{"Fullscreen":{"layer":"Screen:0"}},"segment_start_time":0.0,"segment_end_time":0.1,"transition":false}]},
 "background":{"segments":[{"kind":{"Solid":{"color":{"r":10,"g":20,"b":30}}},"segment_start_time":0.0,"segment_end_time":0.1}]},
 "video":[{"id":"Screen:0","segments":[{"kind":{"Image":{"path":"$dir/pic.png"}},"media_start_time":0.0,"segment_start_time":0.0,"segment_end_time":0.1,"mirrored":false}],"content_kind":"Screen"}],
 "audio":[],"screen_zoom":{"segments":[]}}
JSON
mkdir "$dir/out"
"$dev" render frames --timeline "$dir/t.json" --size 320x180 --fps 30 --out "$dir/out" \
  >"$dir/stdout" 2>"$dir/stderr"
box='{"layers":[{"layer":"Screen:0","x_ratio":0.0,"y_ratio":0.0,"width_ratio":1.0,"height_ratio":1.0,"border_radius_ratio":0.0,"hide_on_cursor_overlap":false,"lock_aspect_ratio":true}]}'
expected=$(printf 'frame 0 0/30 %s\nframe 1 1/30 %s\nframe 2 2/30 %s\nend' "$box" "$box" "$box")
if [[ "$(cat "$dir/stdout")" != "$expected" ]]; then
  echo "unexpected output:"; cat "$dir/stdout"; exit 1
fi
size=$(stat -c %s "$dir/out/0.bgra")
[[ "$size" == 230400 ]] || { echo "size $size"; exit 1; }
# The picture's colour (as FFmpeg decodes it) at (160, 90), BGRA.
ffmpeg -loglevel error -i "$dir/pic.png" -f rawvideo -pix_fmt bgra "$dir/pic.bgra"
want=$(od -An -tu1 -j $(((90 * 320 + 160) * 4)) -N4 "$dir/pic.bgra" | xargs)
got=$(od -An -tu1 -j $(((90 * 320 + 160) * 4)) -N4 "$dir/out/0.bgra" | xargs)
[[ "$want" == "$got" ]] || { echo "pixel $got, picture $want"; exit 1; }
# Errors: the message chain on stderr, exit 1.
if "$dev" render frames --timeline "$dir/missing.json" >/dev/null 2>"$dir/err"; then exit 1; fi
grep -q '^error: Failed to read timeline file: ' "$dir/err"
echo ok
