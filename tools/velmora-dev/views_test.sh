#!/usr/bin/env bash
# `velmora-dev views render`: the slot lines and the PNG; a refused frame prints its error. The
# metadata is computed in f32, so the fill crop of 1920x1080 in 400x400 is 0.4375 less one f32 step.
set -u
tool=$1
failed=0
check() {
  local what=$1 got=$2 want=$3
  if [[ "$got" != "$want" ]]; then
    printf '%s:\n  got  %s\n  want %s\n' "$what" "$got" "$want"
    failed=1
  fi
}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
head -c 40000 /dev/zero >"$dir/f"
check "fitted square" \
  "$("$tool" views render "$dir/out.png" --surface 200x100 --view a:0,0,1,1 --frame "a:$dir/f:100x100:bgra")" \
  "slot 0 a position=50,0 size=100,100 cropping=0,0 nv12=0 texture=100x100"
[[ -s "$dir/out.png" ]] || { echo "no PNG written"; failed=1; }
head -c 3110400 /dev/zero >"$dir/n"
check "slots by name, fill and a channel without frame" \
  "$("$tool" views render "$dir/out.png" --surface 400x400 --view b:0,0,1,1:fill:mirrored --view a:0,0,0.5,0.5 --frame "b:$dir/n:1920x1080:nv12")" \
  "slot 0 a position=0,0 size=200,200 cropping=0,0 nv12=0 texture=dummy
slot 1 b position=0,0 size=400,400 cropping=0.43749997,0 nv12=1 texture=1920x1080"
check "too large" \
  "$("$tool" views render "$dir/out.png" --surface 10x10 --view a:0,0,1,1 --frame "a:$dir/f:100001x0:bgra" 2>&1; echo "exit $?")" \
  "error: Sample width or height is too large. Width: 100001, Height: 0
exit 1"
exit $failed
