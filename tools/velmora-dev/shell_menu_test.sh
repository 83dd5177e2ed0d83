#!/usr/bin/env bash
# `velmora-dev shell-probe` menus on a private X server: a context menu's second entry chosen
# with the keyboard sends its id, the application menu shows below-right of the pointer and
# goes on Escape, and the editing keys copy text between two fields of the page.
set -u
tool=$1
command -v xdotool >/dev/null || { echo "no xdotool: skipped"; exit 0; }
dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir" || exit 1
failed=0
check() {
  local what=$1 got=$2 want=$3
  if [[ "$got" != "$want" ]]; then
    printf '%s:\n  got  %s\n  want %s\n' "$what" "$got" "$want"
    failed=1
  fi
}

exec 3>display
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 200); do [[ -s display ]] && break; sleep 0.05; done
export DISPLAY=:$(cat display)
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
export XDG_DATA_HOME=$dir/data GSETTINGS_BACKEND=memory

cat >page.html <<'HTML'
<html><body style="margin:0;background:#fff">
<input id="a" value="copied by keys" style="position:absolute;left:20px;top:20px;width:200px">
<input id="b" style="position:absolute;left:20px;top:80px;width:200px">
<script>
const report = (t) => window.webkit.messageHandlers.probe.postMessage(t);
const b = document.getElementById('b');
b.addEventListener('input', () => report('pasted ' + b.value));
b.addEventListener('focus', () => report('focus b'));
window.addEventListener('load', () => { document.getElementById('a').focus(); report('ready'); });
</script></body></html>
HTML

mkfifo in out
"$tool" shell-probe --html page.html --title MenuProbe --size 600x400 <in >out 2>err &
pids+=($!)
exec 4>in 5<out
# Waits for a line starting with $1 (within $2 seconds); prints it.
expect_line() {
  local line end=$((SECONDS + ${2:-20}))
  while ((SECONDS < end)); do
    if IFS= read -r -t 1 line <&5; then
      [[ "$line" == "$1"* ]] && { printf '%s\n' "$line"; return 0; }
    fi
  done
  return 1
}
# The window's bytes in a square below-right of the pointer.
region() { import -window root -crop 120x80+$((px + 4))+$((py + 4)) rgb:- 2>/dev/null | md5sum; }

check "page" "$(expect_line 'probe ready' 30)" "probe ready"
window=$(xdotool search --sync --onlyvisible --name '^MenuProbe$' | head -1)
xdotool windowmove "$window" 0 0 windowfocus --sync "$window" 2>/dev/null
sleep 0.5
id=1

# Editing keys stay with the page while the application menu has them as accelerators.
item='{"kind":"%s","id":"%s","label":"%s","enabled":true,"primary":true,"secondary":true,"accelerator":%s}'
edit=$(printf '{"kind":"Submenu","label":"Edit","enabled":true,"primary":true,"secondary":true,"items":[%s,%s]}' \
  "$(printf "$item" Item undo Undo '{"key":"KeyZ","cmd_or_control":true}')" \
  '{"kind":"Builtin","item":{"kind":"Copy"},"label":"","enabled":true,"primary":true,"secondary":true}')
echo "app-menu [$(printf "$item" Item new 'New project' '{"key":"KeyN","cmd_or_control":true}'),$edit]" >&4
sleep 0.5
xdotool mousemove 100 30 click 1 sleep 0.3 key --delay 150 ctrl+a ctrl+c
xdotool mousemove 100 90 click 1
check "focus" "$(expect_line 'probe focus b' 10)" "probe focus b"
xdotool key --delay 150 ctrl+v
check "paste" "$(expect_line 'probe pasted' 10)" "probe pasted copied by keys"

# The application menu at the pointer, gone again on Escape.
px=300 py=200
xdotool mousemove $px $py
sleep 0.5
before=$(region)
echo "show-menu $id" >&4
sleep 1
shown=$(region)
xdotool key Escape
sleep 1
after=$(region)
[[ "$shown" != "$before" ]] || { echo "show-menu: nothing shown below-right of the pointer"; failed=1; }
check "menu gone" "$after" "$before"

# A context menu of two entries: the second chosen with the keyboard.
echo "context-menu $id [$(printf "$item" Item first First null),$(printf "$item" Item second Second null)]" >&4
sleep 1
xdotool key --delay 200 Down Down Return
check "context menu" "$(expect_line 'event MenuClicked' 10)" 'event MenuClicked("second")'

echo exit >&4
exit $failed
