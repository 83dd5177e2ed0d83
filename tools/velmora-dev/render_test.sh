#!/usr/bin/env bash
# `velmora-dev render` as a user runs it: the timeline of a store project and layer placements,
# with their error lines.
set -u
tool=$1
golden=$2
failed=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

check() {  # check NAME WANT GOT
  if [[ "$3" != "$2" ]]; then
    printf '%s:\n got: %s\nwant: %s\n' "$1" "$3" "$2"
    failed=1
  fi
}

# The initial store holding the default project as "p" (no scenes).
project=$(<"$golden/default_project.json")
project=${project/\"id\": \"\"/\"id\": \"p\"}
store=$(<"$golden/initial_store.json")
store=${store/\"projects\": \{\}/\"projects\": \{\"p\": $project\}}
printf '%s' "$store" >"$dir/store.json"

want='{
  "layout": {
    "segments": []
  },
  "background": {
    "segments": []
  },
  "video": [],
  "audio": [],
  "screen_zoom": {
    "segments": []
  }
}
duration 0.0'
check "empty project" "$want" "$("$tool" render timeline --store "$dir/store.json" --project p)"
check "empty project, transitions suppressed" "$want" \
  "$("$tool" render timeline --store "$dir/store.json" --project p --suppress-selected-transitions)"

out=$("$tool" render timeline --store "$dir/store.json" --project q 2>&1 >/dev/null)
check "unknown project" "error: Project not found: q (rc 1)" "$out (rc $?)"

check "camera fullscreen" \
  '{"layer":"Camera:0","x":0.0,"y":0.0,"width":1920.0,"height":1080.0,"crop_x":0.0,"crop_y":60.0,"crop_width":640.0,"crop_height":360.0,"border_radius":0.0,"hide_on_cursor_overlap":false,"lock_aspect_ratio":false}' \
  "$("$tool" render layout --canvas 1920x1080 --kind '{"Fullscreen":{"layer":"Camera:0"}}' --layer Camera:0 Camera 640x480)"

check "corner" \
  '{"layer":"Screen:0","x":0.0,"y":0.0,"width":1920.0,"height":1080.0,"crop_x":0.0,"crop_y":0.0,"crop_width":1920.0,"crop_height":1080.0,"border_radius":0.0,"hide_on_cursor_overlap":false,"lock_aspect_ratio":true}
{"layer":"Camera:0","x":1593.6,"y":753.6,"width":288.0,"height":288.0,"crop_x":280.0,"crop_y":0.0,"crop_width":720.0,"crop_height":720.0,"border_radius":19.199999,"hide_on_cursor_overlap":true,"lock_aspect_ratio":false}' \
  "$("$tool" render layout --canvas 1920x1080 --kind '{"Corner":{"main_layer":"Screen:0","corner_layer":"Camera:0","corner":"BottomRight"}}' --layer Camera:0 Camera 1280x720 --layer Screen:0 none 1920x1080)"

out=$("$tool" render layout --canvas 1920x1080 --kind '{"Fullscreen":{"layer":null}}' 2>&1)
check "fullscreen without a layer" \
  "error: Invalid layout kind for video fullscreen: Fullscreen { layer: None } (rc 1)" "$out (rc $?)"

out=$("$tool" render layout --canvas 1920x1080 --kind '{"Fullscreen":{"layer":"Screen:0"}}' 2>&1)
check "fullscreen layer not loaded" \
  "[ERROR velmora_render::video::pipeline::transformers::layout::calculate_layout::fullscreen] Main source not found for video fullscreen layout (rc 0)" \
  "$out (rc $?)"

exit $failed
