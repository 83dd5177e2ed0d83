#!/usr/bin/env bash
# velmora-dev noise against the shipped weights, a fixture archive and real speech in noise.
set -euo pipefail
dev="$1"
src="$2"
weights="$(dirname "$dev")/resources/nnnoiseless.rnn"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

expect() {  # expected actual what
  if [[ "$1" != "$2" ]]; then
    printf 'FAIL %s\nexpected: %s\nactual:   %s\n' "$3" "$1" "$2"
    exit 1
  fi
}

expect "layers 42x24:tanh 24x24:relu 90x48:relu 114x96:relu 96x22:sigmoid 24x1:sigmoid" \
  "$("$dev" noise model "$weights")" "model"
printf 'nope' >"$tmp/bad.rnn"
set +e
out=$("$dev" noise model "$tmp/bad.rnn" 2>&1); rc=$?
set -e
expect "1 error: Could not load model from bytes" "$rc $out" "bad model"

/usr/bin/python3 "$src/desktop/media/velmora-audio-filter-noise-cancelling/tests/make_deepfilternet.py" \
  "$tmp/dfn.tar.gz"
out=$("$dev" noise archive "$tmp/dfn.tar.gz" | sed -n 4p)
expect "config deepfilternet df train" "$out" "archive"
"$dev" noise engine "$tmp/dfn.tar.gz" --attenuation-limit 6 >"$tmp/engine.txt"
expect "model lookahead sr fft_size hop_size freq_bins nb_erb min_nb_erb_freqs nb_df df_order conv_lookahead df_lookahead norm_alpha noisy_mix_factor erb_widths delayed_spectra noisy_spectra" \
  "$(cut -d' ' -f1 "$tmp/engine.txt" | tr '\n' ' ' | sed 's/ $//')" "engine keys"
expect "norm_alpha 0.990000" "$(grep norm_alpha "$tmp/engine.txt")" "norm_alpha"
expect "noisy_mix_factor 0.501187" "$(grep noisy_mix_factor "$tmp/engine.txt")" "mix factor"

# Speech after one second of silence, with pink noise under all of it.
espeak-ng -w "$tmp/speech.wav" "The quick brown fox jumps over the lazy dog near the river bank."
ffmpeg -loglevel error -y -i "$tmp/speech.wav" -af "adelay=1000,aresample=48000" -ac 1 \
  -c:a pcm_f32le "$tmp/clean.wav"
ffmpeg -loglevel error -y -i "$tmp/clean.wav" \
  -f lavfi -i "anoisesrc=color=pink:amplitude=0.02:sample_rate=48000:seed=3" \
  -filter_complex "[0:a][1:a]amix=inputs=2:duration=first:normalize=0" -ac 1 -c:a pcm_f32le \
  "$tmp/noisy.wav"
frames=$(ffprobe -v error -select_streams a -count_packets -show_entries stream=duration_ts \
  -of csv=p=0 "$tmp/noisy.wav")

out=$("$dev" noise denoise "$tmp/noisy.wav" "$tmp/out.wav" --engine nnnoiseless --strength 1 \
  --models "$(dirname "$weights")")
expect "frames $frames" "$out" "denoise frames"
/usr/bin/python3 - "$tmp/noisy.wav" "$tmp/out.wav" "$tmp/clean.wav" <<'PY'
import math, struct, sys

def samples(path):
    data = open(path, "rb").read()
    at = data.index(b"data") + 8
    return struct.unpack("<%df" % ((len(data) - at) // 4), data[at:at + (len(data) - at) // 4 * 4])

noisy, out, clean = (samples(p) for p in sys.argv[1:])
def db(xs):
    return 10 * math.log10(sum(x * x for x in xs) / len(xs) + 1e-20)
first = db(out[14400:48000]) - db(noisy[14400:48000])
speech = [i for i in range(48000, len(clean)) if abs(clean[i]) > 0.05]
kept = db([out[i] for i in speech]) - db([noisy[i] for i in speech])
print("first second %.1f dB, speech %.2f dB" % (first, kept))
if first > -15 or abs(kept) > 1.5:
    sys.exit(1)
PY

"$dev" noise denoise "$tmp/noisy.wav" "$tmp/low.wav" --strength 0.04 \
  --models "$(dirname "$weights")" >/dev/null
/usr/bin/python3 - "$tmp/noisy.wav" "$tmp/low.wav" <<'PY'
import sys
a, b = (open(p, "rb").read() for p in sys.argv[1:])
a, b = a[a.index(b"data") + 8:], b[b.index(b"data") + 8:]
sys.exit(0 if a == b else 1)
PY

set +e
out=$("$dev" noise denoise "$tmp/noisy.wav" "$tmp/d.wav" --engine deepfilternet --models "$tmp" 2>&1)
rc=$?
set -e
expect "1 error: No such file or directory (os error 2)" "$rc $out" "missing archive"
echo ok
