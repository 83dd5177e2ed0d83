#!/usr/bin/env bash
# `velmora-dev dialog` on a private X server, answered with xdotool: a save dialog by Return
# and by Escape, an open dialog by a typed name, a message box by its buttons and by Escape.
set -u
tool=$1
command -v xdotool >/dev/null || { echo "no xdotool: skipped"; exit 0; }
dir=$(mktemp -d)
xvfb=
cleanup() {
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
failed=0
check() {
  local what=$1 got=$2 want=$3
  if [[ "$got" != "$want" ]]; then
    printf '%s:\n  got  %s\n  want %s\n' "$what" "$got" "$want"
    failed=1
  fi
}

exec 3>"$dir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 200); do [[ -s "$dir/display" ]] && break; sleep 0.05; done
export DISPLAY=:$(cat "$dir/display")
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
# The file chooser keeps its settings in memory, not in a session's dconf.
export GSETTINGS_BACKEND=memory XDG_DATA_HOME=$dir/data

# Runs the tool with the rest of the arguments; once the window titled $1 shows, focuses it,
# types the text $2 (if any) and presses $3 (xdotool key names).
answer() {
  local title=$1 text=$2 keys=$3
  shift 3
  "$tool" dialog "$@" >"$dir/out" 2>"$dir/err" &
  local pid=$!
  for _ in $(seq 100); do
    timeout 5 xdotool search --onlyvisible --name "^$title\$" windowfocus --sync >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 0.3
  [[ -n "$text" ]] && timeout 20 xdotool type --delay 100 "$text" >/dev/null 2>&1 && sleep 0.5
  timeout 20 xdotool key --delay 100 $keys >/dev/null 2>&1
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  cat "$dir/out"
}

mkdir "$dir/videos"
: >"$dir/videos/take.mov"
check "save by Return" \
  "$(answer "Save File" "" Return save --directory "$dir/videos" --file-name clip.mp4)" \
  "path $dir/videos/clip.mp4"
check "save by Escape" \
  "$(answer "Save File" "" Escape save --directory "$dir/videos" --file-name clip.mp4)" "none"
check "open by name" \
  "$(answer "Pick" "$dir/videos/take.mov" Return open --title Pick --directory "$dir/videos")" \
  "path $dir/videos/take.mov"
check "open by Escape" \
  "$(answer "Open Files" "" Escape open-multiple --directory "$dir/videos")" "none"
check "folder by Return" \
  "$(answer "Select Folder" "" Return folder --directory "$dir/videos")" "path $dir/videos"
check "message Yes" \
  "$(answer "Go on" "" alt+y message --title "Go on" --description "Really?" --buttons yes-no-cancel --level warning)" \
  "answer Yes"
check "message OK" \
  "$(answer "Done" "" Return message --title "Done" --description "Saved." --buttons ok --level info)" \
  "answer Ok"
check "message Escape" \
  "$(answer "Stop" "" Escape message --title "Stop" --description "Failed." --buttons ok-cancel --level error --critical)" \
  "answer Cancel"
exit $failed
