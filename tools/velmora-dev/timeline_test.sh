#!/usr/bin/env bash
# `velmora-dev timeline` as a user runs it: a resolved store project, script splits, weighted
# splits and transcript edits, and their error lines.
set -u
tool=$1
golden=$2
failed=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

check() {  # check NAME WANT GOT
  if [[ "$3" != "$2" ]]; then
    echo "$1: got '$3', want '$2'"
    failed=1
  fi
}

# A store holding project "p": one scene with a screen clip over 0–10 s and a camera clip over
# 2–5 s, made from the initial store and the default project.
clip() {  # clip ID START DURATION CONTENT_KIND
  printf '"%s":{"id":"%s","start":%s,"duration":%s,"edited":false,"group":null,"order":0,' \
    "$1" "$1" "$2" "$3"
  printf '"created_at":0.0,"kind":{"kind":"VideoClip","scene_id":"s","take_id":"t",'
  printf '"clip_id":"c","clip_start":0.0,"collapse_group_id":null,"content_kind":{"kind":"%s"},' "$4"
  printf '"mirrored":null}}'
}
scene="{\"s\":{\"id\":\"s\",\"seq\":\"a\",\"name\":null,\"script\":null,\"last_script_update\":null,\"takes\":{},\"timeline\":{\"segments\":{$(clip scr 0.0 10.0 Screen),$(clip cam 2.0 3.0 Camera)}}}}"
project=$(<"$golden/default_project.json")
project=${project/\"id\": \"\"/\"id\": \"p\"}
project=${project/\"scenes\": \{\}/\"scenes\": $scene}
store=$(<"$golden/initial_store.json")
store=${store/\"projects\": \{\}/\"projects\": \{\"p\": $project\}}
printf '%s' "$store" >"$dir/store.json"

screen='{"kind":"Fullscreen","source":{"content_kind":{"kind":"Screen"},"layer_index":0}}'
corner='{"corner_source":{"content_kind":{"kind":"Camera"},"layer_index":0},"kind":"Corner","main_source":{"content_kind":{"kind":"Screen"},"layer_index":0}}'
check resolve "{\"audio_tracks\":{},\"backgrounds\":[{\"background\":{\"end\":{\"b\":90,\"g\":43,\"r\":204},\"kind\":\"Gradient\",\"start\":{\"b\":136,\"g\":58,\"r\":117}},\"end\":100000,\"scene\":\"s\",\"start\":0}],\"duration\":100000,\"layouts\":[{\"end\":20000,\"kind\":$screen,\"model\":null,\"scene\":\"s\",\"start\":0},{\"end\":50000,\"kind\":$corner,\"model\":null,\"scene\":\"s\",\"start\":20000},{\"end\":100000,\"kind\":$screen,\"model\":null,\"scene\":\"s\",\"start\":50000}],\"scenes\":[{\"end\":100000,\"scene\":\"s\",\"start\":0}],\"screen_zooms\":[],\"track_numbers\":{\"cam\":1,\"scr\":2},\"video_tracks\":{\"Camera\":[[{\"end\":50000,\"segment\":\"cam\",\"start\":20000}]],\"Screen\":[[{\"end\":100000,\"segment\":\"scr\",\"start\":0}]]}}" \
  "$("$tool" timeline resolve --store "$dir/store.json" --project p)"
out=$("$tool" timeline resolve --store "$dir/store.json" --project q)
check "unknown project" "error: Project not found: q (rc 1)" "$out (rc $?)"

hello='{"content":[{"type":"paragraph","content":[{"type":"text","text":"Hello world"}]}]}'
out=$(echo "$hello" | "$tool" timeline split-script 14)
check "split past the end" "error: Failed to split rich text at position: 14 (rc 1)" "$out (rc $?)"
run='"bold":null,"italic":null,"code":null,"strike":null'
check "split" "{\"selection\":null,\"content\":[{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"Hello\",$run}]}]}
{\"selection\":{\"start\":0,\"end\":0},\"content\":[{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"world\",$run}]}]}" \
  "$(echo "$hello" | "$tool" timeline split-script 6)"

check "weighted" '["a b","c d","e"]' "$("$tool" timeline weighted-split 'a b c d e' 1 1 1)"
check "negative weight" '["","a b c"]' "$("$tool" timeline weighted-split 'a b c' -1 2)"
out=$("$tool" timeline weighted-split 'a b' 0 0)
check "zero total" "error: Total duration is 0 (rc 1)" "$out (rc $?)"

tokens='{"segments":[{"tokens":[{"text":"hello","start":1.0,"end":1.5},{"text":"world","start":1.5,"end":2.0}]}]}'
check "change text" '[{"tokens":[{"end":1.5,"start":1.0,"text":"hi"},{"end":2.0,"start":1.5,"text":"there"}]}]' \
  "$(echo "$tokens" | "$tool" timeline change-text 10000 20000 'hi there')"
out=$(echo "$tokens" | "$tool" timeline change-text 30000 40000 x)
check "no injection point" "error: Unable to find transcription injection point (rc 1)" "$out (rc $?)"

"$tool" timeline split-script -3 </dev/null >/dev/null 2>&1
check "negative position" 2 $?
exit $failed
