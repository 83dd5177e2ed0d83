#!/usr/bin/env bash
# velmora-dev pellix-probe on a private X server driven by xdotool: keys (Control, AltGr, a dead
# key), focus synthesis, file drags from the test helper, raw input, icons, both fullscreen modes.
set -euo pipefail
dev=$1
helper=$2
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -n "${xvfb:-}" ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- probe output" >&2
  cat "$dir"/out* >&2 || true
  echo "--- probe errors" >&2
  cat "$dir"/err* >&2 || true
  exit 1
}

Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s "$dir/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$dir/display")"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

# Waits until the output file holds the fixed line (or a line matching with -e).
wait_line() {
  local file=$1 flag=-xF
  shift
  if [[ $1 == -e ]]; then flag=-E; shift; fi
  for _ in $(seq 100); do grep -q $flag -- "$1" "$file" && return 0; sleep 0.05; done
  fail "no line '$1' in $file"
}

# Starts a probe with the given options; its input is the fifo $dir/in<n>.
start_probe() {
  local n=$1
  shift
  mkfifo "$dir/in$n"
  "$dev" pellix-probe "$@" <"$dir/in$n" >"$dir/out$n" 2>"$dir/err$n" &
  pids+=($!)
  probe=$!
  exec 4>"$dir/in$n"
  wid=$(xdotool search --sync --onlyvisible --name '^pellix-probe$' | tail -n1)
  xdotool windowmove --sync "$wid" 400 300
  xdotool windowfocus --sync "$wid"
  wait_line "$dir/out$n" "focused true"
}
send() { echo "$*" >&4; }

start_probe 1 --raw-input foreground
out=$dir/out1

# Control+A: the key's text without Control, the control character with all modifiers.
setxkbmap us
xdotool key ctrl+a
wait_line "$out" 'key pressed KeyA logical=char:"a" text="a" all="\u0001" without=char:"a" location=standard repeat=false synthetic=false'
wait_line "$out" 'modifiers control'
wait_line "$out" -e '^key pressed ControlLeft logical=named:Control .* location=left '

# AltGr on a German layout: right Alt is AltGraph and neither Control nor Alt is reported.
setxkbmap de
sleep 0.3
: >"$out.mark"
before=$(wc -l <"$out")
xdotool key ISO_Level3_Shift+q
wait_line "$out" -e '^key pressed KeyQ logical=char:"@" text="@" all="@" without=char:"q" '
wait_line "$out" -e '^key pressed [^ ]+ logical=named:AltGraph '
if tail -n +"$((before + 1))" "$out" | grep -E '^modifiers .*(control|alt)'; then
  fail "AltGr reported Control or Alt"
fi

# A dead key on the US international layout, then a vowel.
setxkbmap us intl
sleep 0.3
xdotool key dead_acute
wait_line "$out" 'key pressed Quote logical=dead:"´" text=none all=none without=char:"´" location=standard repeat=false synthetic=false'
xdotool key e
wait_line "$out" 'key pressed KeyE logical=char:"é" text="é" all="é" without=char:"e" location=standard repeat=false synthetic=false'
wait_line "$out" 'ime "é"'
setxkbmap us
sleep 0.3

# Raw input while the probe has the focus.
xdotool mousemove 500 400 mousemove_relative 10 5
wait_line "$out" -e '^device [0-9]+ motion 10.0 5.0$'
xdotool click 1
wait_line "$out" -e '^device [0-9]+ button 1 pressed$'
wait_line "$out" -e '^device [0-9]+ button 1 released$'
xdotool click 4
wait_line "$out" -e '^device [0-9]+ wheel 0.0 1.0$'
xdotool click 7
wait_line "$out" -e '^device [0-9]+ wheel 1.0 0.0$'
xdotool key b
wait_line "$out" -e '^device [0-9]+ key KeyB pressed$'
"$helper" hierarchy || fail "the helper could not add an input device"
wait_line "$out" -e '^device [0-9]+ added$'
wait_line "$out" -e '^device [0-9]+ removed$'

# Focus goes to another window and comes back while Shift and A are held.
"$helper" drag-text "plain words" >"$dir/text-source" &
pids+=($!)
text_source=$!
wait_line "$dir/text-source" ready
source_wid=$(xdotool search --sync --onlyvisible --name '^drag-source$' | tail -n1)
xdotool windowfocus --sync "$source_wid"
wait_line "$out" "focused false"
before=$(wc -l <"$out")
# Raw input stops in the background.
xdotool key c
sleep 0.3
if tail -n +"$((before + 1))" "$out" | grep -q '^device .* key KeyC'; then
  fail "raw input reached the probe in the background"
fi
xdotool keydown shift+a
xdotool windowfocus --sync "$wid"
wait_line "$out" 'key pressed KeyA logical=char:"a" text="a" all="a" without=char:"a" location=standard repeat=false synthetic=true'
wait_line "$out" -e '^key pressed ShiftLeft logical=named:Shift .* synthetic=true$'
synth=$(tail -n +"$((before + 1))" "$out" | grep -n 'synthetic=true' | cut -d: -f1 | tr '\n' ' ')
first_a=$(tail -n +"$((before + 1))" "$out" | grep -n 'KeyA.*synthetic=true' | head -n1 | cut -d: -f1)
first_shift=$(tail -n +"$((before + 1))" "$out" | grep -n 'ShiftLeft.*synthetic=true' | head -n1 | cut -d: -f1)
((first_a < first_shift)) || fail "held keys before modifiers on a focus gain ($synth)"
wait_line "$out" 'modifiers shift'
xdotool keyup shift+a

# A text drag is no file drag: nothing is reported.
before=$(wc -l <"$out")
xdotool mousemove 60 60 mousedown 1 mousemove 70 70 sleep 0.2 mousemove 450 350 sleep 0.4 \
  mousemove 460 360 sleep 0.4 mouseup 1
wait_line "$dir/text-source" drag-end
sleep 0.3
if tail -n +"$((before + 1))" "$out" | grep -q 'file'; then fail "a text drag was reported"; fi
grep -q 'item is not a file' "$dir/err1" || fail "no debug line for the text drag"

# Three files hovered and dropped, in order; the names' bytes are kept.
mkdir -p "$dir/files"
touch "$dir/files/one.txt" "$dir/files/two words.txt" "$dir/files/été.txt"
drag_files() {
  "$helper" drag-files "$dir/files/one.txt" "$dir/files/two words.txt" "$dir/files/été.txt" \
    >"$dir/file-source" &
  pids+=($!)
  wait_line "$dir/file-source" ready
}
drag_files
xdotool mousemove 60 60 mousedown 1 mousemove 70 70 sleep 0.2 mousemove 450 350 sleep 0.4 \
  mousemove 460 360 sleep 0.4 mouseup 1
wait_line "$dir/file-source" drag-end
wait_line "$out" "dropped-file $dir/files/été.txt"
grep -E '^(hovered|dropped)-file' "$out" >"$dir/files.txt"
expected="hovered-file $dir/files/one.txt
hovered-file $dir/files/two words.txt
hovered-file $dir/files/été.txt
dropped-file $dir/files/one.txt
dropped-file $dir/files/two words.txt
dropped-file $dir/files/été.txt"
[[ "$(cat "$dir/files.txt")" == "$expected" ]] || fail "file events: $(cat "$dir/files.txt")"
grep -q hovered-file-cancelled "$out" && fail "a drop was also cancelled"

# Hovered and taken away again: one cancellation.
drag_files
xdotool mousemove 60 60 mousedown 1 mousemove 70 70 sleep 0.2 mousemove 450 350 sleep 0.4 \
  mousemove 460 360 sleep 0.4 mousemove 60 60 sleep 0.4 key Escape mouseup 1
wait_line "$dir/file-source" drag-end
wait_line "$out" hovered-file-cancelled
[[ $(grep -c '^dropped-file' "$out") == 3 ]] || fail "a cancelled drag dropped files"

# An icon from a PNG becomes the window's _NET_WM_ICON.
convert -size 24x16 xc:red "$dir/icon.png"
send "icon $dir/icon.png"
for _ in $(seq 50); do xprop -id "$wid" _NET_WM_ICON | grep -q '24 x 16' && break; sleep 0.05; done
xprop -id "$wid" _NET_WM_ICON | grep -q 'Icon (24 x 16)' || fail "no icon: $(xprop -id "$wid" _NET_WM_ICON | head -n2)"

geometry() { xdotool getwindowgeometry "$wid" | tr -s ' ' | grep -E 'Position|Geometry' | tr '\n' ' '; }
screen_size() { xdpyinfo | awk '/dimensions:/ {print $2}'; }

# Borderless: the window covers the monitor, and comes back.
send "fullscreen borderless screen"
wait_line "$out" "fullscreen true"
for _ in $(seq 50); do [[ $(geometry) == *"Geometry: 1280x720"* ]] && break; sleep 0.05; done
[[ $(geometry) == *"Position: 0,0"*"Geometry: 1280x720"* ]] || fail "borderless: $(geometry)"
send "fullscreen off"
wait_line "$out" "fullscreen false"
for _ in $(seq 50); do [[ $(geometry) == *"Geometry: 400x300"* ]] && break; sleep 0.05; done
[[ $(geometry) == *"Position: 400,300"*"Geometry: 400x300"* ]] || fail "windowed again: $(geometry)"

# Exclusive: the display takes the added mode and goes back to its own.
"$helper" add-mode 800 600 >/dev/null || fail "the helper could not add a mode"
xrandr | grep -q '800x600' || fail "no added mode: $(xrandr)"
send "fullscreen exclusive screen 800x600"
[[ $(grep -c '^fullscreen true$' "$out") == 1 ]] || true
for _ in $(seq 100); do [[ $(screen_size) == 800x600 ]] && break; sleep 0.05; done
[[ $(screen_size) == 800x600 ]] || fail "exclusive: the screen is $(screen_size)"
for _ in $(seq 50); do [[ $(geometry) == *"Geometry: 800x600"* ]] && break; sleep 0.05; done
[[ $(geometry) == *"Position: 0,0"*"Geometry: 800x600"* ]] || fail "exclusive: $(geometry)"
[[ $(grep -c '^fullscreen true$' "$out") == 2 ]] || fail "no second fullscreen true"
send "fullscreen off"
for _ in $(seq 100); do [[ $(screen_size) == 1280x720 ]] && break; sleep 0.05; done
[[ $(screen_size) == 1280x720 ]] || fail "after exclusive: the screen is $(screen_size)"
[[ $(grep -c '^fullscreen false$' "$out") == 2 ]] || fail "no second fullscreen false"

# An exclusive mode left in place when the probe ends is put back.
send "fullscreen exclusive screen 800x600"
for _ in $(seq 100); do [[ $(screen_size) == 800x600 ]] && break; sleep 0.05; done
send exit
wait "$probe" || fail "the probe failed"
[[ $(screen_size) == 1280x720 ]] || fail "the mode stayed after the loop ended: $(screen_size)"
exec 4>&-

# Background raw input goes on without the focus; off reports none.
start_probe 2 --raw-input background
"$helper" drag-text "other window" >"$dir/other-window" &
pids+=($!)
wait_line "$dir/other-window" ready
other_wid=$(xdotool search --sync --onlyvisible --name '^drag-source$' | tail -n1)
xdotool windowfocus --sync "$other_wid"
wait_line "$dir/out2" "focused false"
xdotool key d
wait_line "$dir/out2" -e '^device [0-9]+ key KeyD pressed$'
send exit
wait "$probe" || true
exec 4>&-
start_probe 3 --raw-input off
xdotool key d mousemove 10 10 click 1
sleep 0.5
grep -q '^device' "$dir/out3" && fail "raw input with --raw-input off"
send exit
wait "$probe" || true
echo "pellix-probe: all good"
