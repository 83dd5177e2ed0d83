#!/usr/bin/env bash
# `velmora-dev media` as a user runs it: a fragmented recording that loses its tail and is
# recovered, probes, decoding, waveforms, thumbnails, muxing and error lines.
set -u
tool=$1
failed=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

check() {  # check NAME WANT GOT
  if [[ "$3" != "$2" ]]; then
    echo "$1: got '$3', want '$2'"
    failed=1
  fi
}

# 260 frames: key frames at 0 and 250, so one fragment is complete before the cut.
"$tool" media encode-frames r.mp4 --size 96x64 --format BGRA --timescale 30 \
  --times "$(seq -s, 0 259)" --fragmented 2>/dev/null
check encode "0" "$?"
check stream "h264,96,64,yuv420p" "$(ffprobe -v error -show_entries stream=codec_name,width,height,pix_fmt -of csv=p=0 r.mp4)"
grep -q moof r.mp4 || { echo "no moof box"; failed=1; }
cp r.mp4 cut.mp4
truncate -s $(( $(stat -c%s r.mp4) * 8 / 10 )) cut.mp4
duration=$("$tool" media recover cut.mp4 saved.mp4 2>/dev/null)
check recover-status "0" "$?"
[[ "$duration" =~ ^[0-9.]+$ ]] || { echo "recover printed '$duration'"; failed=1; }
check recovered-reads "" "$(ffprobe -v error saved.mp4 2>&1)"

check probe "duration=8.666667 video=true audio=false" "$("$tool" media probe r.mp4 2>/dev/null)"
check decode "decoder=FFmpeg
VideoSample: width=96, height=64, time=Time { value: 0, timescale: 15360 }, format=RGBA, planes=[VideoSamplePlane { data.len(): 24576, bytes_per_row: 384 }]" \
  "$("$tool" media decode r.mp4 --preference ffmpeg --limit 1 2>/dev/null)"
check decode-mf "decoder=MediaFoundation" "$("$tool" media decode r.mp4 --streams audio --preference mediafoundation --limit 0 2>/dev/null)"

ffmpeg -v error -f lavfi -i "aevalsrc=0.1*sin(2*PI*440*t):s=16000:d=0.03" tone.wav
check waveform "5ca25ca25ca2" "$("$tool" media waveform tone.wav 100 2>/dev/null)"
check thumbnail "400x267" "$("$tool" media thumbnail r.mp4 1.5 t.jpg 2>/dev/null)"
check jpeg "JPEG" "$(file -b t.jpg | cut -c1-4)"
"$tool" media mux m.mp4 --video r.mp4 1 --audio tone.wav 0 2>/dev/null
check mux "h264
aac" "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 m.mp4)"

check missing-status "1" "$("$tool" media recover none.mp4 x.mp4 >/dev/null 2>&1; echo $?)"
check missing-text "Input file does not exist" "$("$tool" media recover none.mp4 x.mp4 2>&1 >/dev/null)"
cp tone.wav tone.WAV
check unsupported "Unsupported file type" "$("$tool" media recover tone.WAV x.wav 2>&1 >/dev/null; true)"
exit $failed
