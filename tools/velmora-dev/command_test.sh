#!/usr/bin/env bash
# `velmora-dev command` serving the request handlers: a follow-up command, the screen picker
# through a stand-in program, and the real project actor over a folder.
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

out=$("$tool" command '{"kind":{"kind":"request.project.export_timeline_dialog.open"},"scope":{"kind":"Project","project_id":"p"}}' 2>/dev/null)
check "timeline dialog" "$(printf '%s\n' "$out" | sed -n 3p)" \
  'command {"interaction":null,"kind":{"kind":"project.export_timeline_dialog.update","options":{"export_layouts":true,"format":{"kind":"DaVinciXML"}}},"scope":{"kind":"Project","project_id":"p"},"source_window":null,"transaction":null}'
check "first lines" "$(printf '%s\n' "$out" | sed -n 1,2p | cut -d' ' -f1)" "command
analytics"

# A picker that cancels: the lock is taken and given back, nothing is bound.
cat >"$dir/picker" <<SCRIPT
#!/bin/sh
echo "\$@" > "$dir/args"
echo '"Canceled"'
SCRIPT
chmod +x "$dir/picker"
out=$("$tool" command --picker "$dir/picker" '{"kind":{"kind":"request.project.source.select_region_with_screen_picker"},"scope":{"kind":"ProjectSource","project_id":"p","project_source_id":"s"}}' 2>"$dir/err")
check "picker arguments" "$(cat "$dir/args")" "screen-picker --mode region"
check "picker lock" "$(printf '%s\n' "$out" | grep '^window' | tr '\n' ' ')" \
  "window acquire_main_window_invisibility_lock window release_main_window_invisibility_lock "
check "picker cancelled" "$(grep -c 'Screen picker cancelled' "$dir/err")" "1"

# The real project actor makes the bundle folder and creates the project in it; it is prepared
# once the store holds it.
out=$("$tool" command --projects-dir "$dir/projects" "{\"kind\":{\"kind\":\"request.project.open\",\"project_path\":\"$dir/new.vlprojbundle\",\"create_if_not_exist\":true}}" 2>"$dir/err")
check "bundle" "$(test -f "$dir/new.vlprojbundle/project.vlproj" && echo yes)" "yes"
check "registered" "$(grep -c 'Project registered by the store' "$dir/err")" "1"
check "refresh" "$(printf '%s\n' "$out" | grep -c '"request.sources.refresh_auto_bindings"')" "1"
exit $failed
