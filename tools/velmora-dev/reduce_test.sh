#!/usr/bin/env bash
# The lines of `velmora-dev reduce`: one per command, patches or the error; the store after
# them; log records on stderr.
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
toggle='{"kind":{"kind":"settings.show_timeline_diagnostics.toggle"}}'
settings='{"kind":{"__patch_kind":"Settings","show_timeline_diagnostics":%s},"scope":{"kind":"Settings"}}'

check "scene-scoped close" \
  "$("$tool" reduce '{"kind":{"kind":"project.close"},"scope":{"kind":"Scene","scene_id":"s","project_id":"p"}}' 2>/dev/null)" \
  "error: Expected a project scope"
check "toggle twice" "$("$tool" reduce "$toggle" "$toggle" 2>/dev/null)" \
  "[$(printf "$settings" true)]
[$(printf "$settings" false)]"
check "unreadable command" "$("$tool" reduce '{"kind":{"kind":"nope"}}' 2>/dev/null | cut -c1-34)" \
  "error: unknown variant \`nope\`, exp"

# Applied patches advance the counter; a given store is read; the clock is the one given.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$tool" reduce --print-store "$toggle" 2>/dev/null | tail -n 1 >"$dir/store.json"
store=$("$tool" reduce --store "$dir/store.json" --print-store "$toggle" 2>/dev/null | tail -n 1)
check "counter" "$(grep -o '"patch_sequence":[0-9]*' <<<"$store")" '"patch_sequence":2'
check "setting" "$(grep -o '"show_timeline_diagnostics":[a-z]*' <<<"$store")" \
  '"show_timeline_diagnostics":false'
check "missing store" "$("$tool" reduce --store "$dir/none.json" "$toggle" >/dev/null 2>&1; echo $?)" 1
check "bad option" "$("$tool" reduce --clock soon "$toggle" >/dev/null 2>&1; echo $?)" 2

# A page may not add feedback attachments: nothing changes and a warning goes to stderr.
out=$("$tool" reduce '{"kind":{"kind":"feedback_reporting.attachment.add","paths":["/etc/passwd"]},"source_window":3}' 2>"$dir/err")
check "page attachment" "$out" "[]"
check "warning line" "$(wc -l <"$dir/err" | tr -d ' ')" 1
exit $failed
