#!/usr/bin/env bash
# velmora-dev window-actor: windows opened once with a snapshot, the recorder hiding the main
# window until the shell reports, remembered places, page commands stamped with their window,
# framebuffer sizes reported once per change, closings and the exit of the main window.
set -u
tool=$1
failed=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

has() {
  if ! grep -qxF -- "$1" "$dir/out"; then
    printf 'missing line: %s\n' "$1"
    failed=1
  fi
}
count() {
  local n
  n=$(grep -cxF -- "$1" "$dir/out")
  if [[ $n != "$2" ]]; then
    printf '%s times (want %s): %s\n' "$n" "$2" "$1"
    failed=1
  fi
}
before() {
  local a b
  a=$(grep -nxF -- "$1" "$dir/out" | head -n1 | cut -d: -f1)
  b=$(grep -nxF -- "$2" "$dir/out" | tail -n1 | cut -d: -f1)
  if [[ -z $a || -z $b || $a -ge $b ]]; then
    printf 'not in order: %s / %s\n' "$1" "$2"
    failed=1
  fi
}

"$tool" window-actor --teleprompter-transparency 0.25 >"$dir/out" 2>"$dir/err" <<'EOF'
request create-main
request create-main
request create-recorder first=true,second=false
request create-recorder none
event visibility 1 false
event moved 2 30 40
event resized 2 300 90
request close-recorder
event closed 2
event visibility 1 true
request create-recorder first=true,second=false
request close-recorder
event closed 3
request acquire-lock
event visibility 1 false
request release-lock
request create-teleprompter
request create-teleprompter
request teleprompter-transparency none
ipc 1 {"kind":{"kind":"request.exit"},"scope":{"kind":"App"}}
frame cam 1281x721
frame cam 1281x721
frame cam 640x360
event menu file.open
event stale 1
event open-file /tmp/a.velmora
event deep-link velmora://open
request devtools
event closed 1
EOF

main='shell create main size=1200x800 min=600x600 position=none transparency=none always_on_top=false maximizable=true resizable=true exclude_from_capture=false transparent_surface=false'
has "$main"
count "$main" 1
has 'reply create-main 1'
has 'reply create-main closed'
before "$main" 'shell push 1 StoreSnapshot'
has 'reply create-recorder 2'
has 'reply create-recorder none'
has 'shell push 2 StoreSnapshot'
# The recorder opens again where it was, as large as it was.
if ! grep -qE '^shell create recorder size=300x90 .*position=exact:30,40/' "$dir/out"; then
  echo "the recorder did not reopen at its place"
  failed=1
fi
has 'shell close 2'
before 'shell hide 1' 'shell show 1'
has 'shell activate 1'
if ! grep -qE '^shell create teleprompter .*transparency=0.25 .*always_on_top=true .*exclude_from_capture=true' "$dir/out"; then
  echo "no teleprompter with the given transparency"
  failed=1
fi
[[ $(grep -c '^shell create teleprompter' "$dir/out") == 1 ]] || { echo "teleprompter opened twice"; failed=1; }
tele=$(grep -E '^reply create-teleprompter ' "$dir/out" | head -n1 | cut -d' ' -f3)
count "reply create-teleprompter $tele" 2
has "shell transparency $tele none"
# A page's command reaches the command channel stamped with its window.
if ! grep -qE '^command \{"interaction":null,"kind":\{"kind":"request.exit"\},"scope":\{"kind":"App"\},"source_window":1,' "$dir/out"; then
  echo "no stamped page command"
  failed=1
fi
# Framebuffer sizes: reported for the first frame and for a change, not for a repeat.
[[ $(grep -c '^shell frames cam:' "$dir/out") == 3 ]] || { echo "frames not posted three times"; failed=1; }
[[ $(grep -c 'app.framebuffer.metadata.update' "$dir/out") == 2 ]] || { echo "metadata not reported twice"; failed=1; }
has 'event MenuItemClicked { id: "file.open" }'
has 'event StaleSnapshot { window_id: 1 }'
has 'event WindowClosed { window_id: 1 }'
grep -q '"request.project.open"' "$dir/out" || { echo "no project open"; failed=1; }
grep -q '"request.deep_link.open"' "$dir/out" || { echo "no deep link"; failed=1; }
has 'shell devtools'
# The main window's closing ends the program.
[[ $(grep -c '"kind":"request.exit"' "$dir/out") -ge 2 ]] || { echo "closing the main window sent no exit"; failed=1; }
if [[ $failed != 0 ]]; then
  echo "--- output"
  cat "$dir/out"
  echo "--- errors"
  cat "$dir/err"
fi
exit $failed
