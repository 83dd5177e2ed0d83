#!/usr/bin/env bash
# `velmora-dev project`: the commands of a create, the saved capture slots, opening by file,
# duplicate and rename, the recent list and the error of a missing project.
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

out=$("$tool" project --projects-dir "$dir" create 2>/dev/null)
check "create exit" "$?" 0
check "create commands" "$(grep '^command:' <<<"$out")" "command: project_loading_session.create
command: project.create
command: project_loading_session.close"
check "create result" "$(grep -c '^result: {"bundle_path":".*\.vlprojbundle","id":"[0-9a-f-]\{36\}","medias_path":".*/medias","name":"Untitled"}$' <<<"$out")" 1
bundle=$(ls -d "$dir"/*.vlprojbundle)
check "slots" "$(sqlite3 "$bundle/project.vlproj" 'SELECT name FROM project_sources ORDER BY seq' | tr '\n' ' ')" \
  "Camera Microphone Screen "

touch "$bundle/other.vlproj"
out=$("$tool" project --projects-dir "$dir" open "$bundle/other.vlproj" 2>/dev/null)
check "open by a .vlproj file" "$(grep -c '"name":"Untitled"' <<<"$out")" 1

out=$("$tool" project --projects-dir "$dir" recent 2>/dev/null)
check "recent" "$(grep '^result:' <<<"$out" | grep -o '"name":"Untitled"' | wc -l)" 1

echo frames >"$bundle/medias/take.mp4"
out=$("$tool" project --projects-dir "$dir" duplicate "$bundle" 2>/dev/null)
check "duplicate exit" "$?" 0
check "duplicate result" "$(grep -c '^result: {.*"name":"Copy of Untitled"}$' <<<"$out")" 1
copy=$(sed -n 's/^result: {"bundle_path":"\([^"]*\)".*/\1/p' <<<"$out")
check "duplicated media" "$(cat "$copy/medias/take.mp4")" frames

out=$("$tool" project --projects-dir "$dir" rename "$bundle" 'Talk: "one".' 2>/dev/null)
check "rename exit" "$?" 0
check "rename result" "$(grep -c '^result: {"bundle_path":".*/Talk one.vlprojbundle",.*"name":"Talk: \\"one\\"."}$' <<<"$out")" 1
check "renamed name" "$(sqlite3 "$dir/Talk one.vlprojbundle/project.vlproj" 'SELECT name FROM projects')" 'Talk: "one".'
bundle="$dir/Talk one.vlprojbundle"

out=$("$tool" project --projects-dir "$dir" open "$dir/missing" 2>/dev/null)
check "missing exit" "$?" 1
check "missing result" "$(tail -n 1 <<<"$out")" \
  "result: Failed to open project: Project does not exist in path: \"$dir/missing\""

out=$("$tool" project --projects-dir "$dir" create nope 2>/dev/null)
check "unknown template" "$(tail -n 1 <<<"$out")" \
  "result: Failed to create project: Unknown project template: nope"
exit $failed
