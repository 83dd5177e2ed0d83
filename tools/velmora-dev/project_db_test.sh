#!/usr/bin/env bash
# `velmora-dev project-db` on a temporary file, checked with the sqlite3 shell: the schema after
# migrate, a save from stdin and the load of it, and a failure's text and exit code.
set -u
tool=$1
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
failed=0
check() {
  if [[ "$2" != "$3" ]]; then
    echo "$1: got '$2', want '$3'"
    failed=1
  fi
}
f=$d/project.vlproj
"$tool" project-db migrate "$f" || failed=1
check migrations "$(sqlite3 "$f" 'SELECT max(id), count(*) FROM _velmora_migrations')" '16|17'
check preferred_source "$(sqlite3 "$f" 'SELECT count(*) FROM pragma_table_info('"'"'project_sources'"'"') WHERE name = '"'"'preferred_source'"'"'')" 0

project=$("$tool" project-db load "$f" 2>&1)
check 'load of an empty database' "$?" 1
check 'its error' "$project" 'no rows returned by a query that expected to return at least one row'

# A project with its stored parts; the load prints it back with sorted keys.
input=$(cat <<'JSON'
{"id":"p1","name":"Demo","scenes":{},"sources":{},"medias":{},"timeline":{"background":{"main_kind":{"kind":"Solid","color":{"r":1,"g":2,"b":3}}}},"render_target":{"template":null,"width":640,"height":480},"playback":{"time":0,"duration":0,"status":{"kind":"Paused"}},"active_tool":{"kind":"Script"},"active_scene":null,"active_edit_panel":null,"active_layout_preset_category":null,"is_transcript_panel_active":true,"take_preview_dialog":null,"storage_status":{"kind":"New"},"timeline_selection":[],"timeline_range":null,"timeline_tool":{"kind":"Selection"},"recovery_dialog":null,"advices":{},"export_video_dialog":null,"export_timeline_dialog":null,"export_recordings_dialog":null,"closing":false}
JSON
)
if ! printf '%s' "$input" | "$tool" project-db save "$f"; then
  echo "save failed"
  failed=1
fi
check 'stored name' "$(sqlite3 "$f" 'SELECT name FROM projects')" Demo
out=$("$tool" project-db load "$f")
case "$out" in
  '{"active_edit_panel":null,'*'"id":"p1"'*'"name":"Demo"'*) ;;
  *) echo "load printed '$out'"; failed=1 ;;
esac
exit $failed
