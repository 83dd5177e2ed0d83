#!/usr/bin/env bash
# `velmora-dev menu`: accelerator texts, in-place updates on the recording layer, shortcuts,
# the About box's texts.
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
check "ctrl shift z" "$("$tool" menu accelerator --control --shift KeyZ)" "Ctrl+Shift+Z"
check "meta comma" "$("$tool" menu accelerator --meta Comma)" "Windows+,"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
item='{"kind":"Item","id":"%s","label":"%s","enabled":true,"primary":true,"secondary":%s,"accelerator":%s}'
check_item='{"kind":"Checkbox","id":"grid","label":"Grid","enabled":true,"checked":%s,"primary":true,"secondary":false,"accelerator":null}'
printf "[$item,$check_item]" undo Undo true '{"key":"KeyZ","cmd_or_control":true}' false >"$dir/old.json"
printf "[$item,$check_item]" undo Undo true '{"key":"KeyZ","cmd_or_control":true}' true >"$dir/new.json"
check "one checkbox" "$("$tool" menu sync "$dir/old.json" "$dir/new.json")" \
  'primary remove 1
primary insert 1 check "Grid"
primary entry 0 item "Undo" accel=Ctrl+Z
primary entry 1 check "Grid" checked
secondary entry 0 item "Undo" accel=Ctrl+Z'
check "shortcut" "$("$tool" menu shortcut "$dir/new.json" ctrl KeyZ)" "clicked undo"
check "no shortcut" "$("$tool" menu shortcut "$dir/new.json" ctrl shift KeyZ)" "none"
check "table" "$("$tool" menu table new-project | cut -c1-10)" '{"items":['
check "about" "$("$tool" menu about --name Velmora --version 2.1 --version-detail beta \
  --author Ada --author Bo --website-label Home --note 'Made "here"')" \
  'title "About Velmora"
text "Name: Velmora\nVersion: 2.1 (beta)\nAuthors: Ada, Bo\nWebsite: Home\n\nMade \"here\"\n"'
check "about nothing" "$("$tool" menu about)" 'title "About "
text ""'
exit $failed
