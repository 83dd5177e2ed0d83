#!/usr/bin/env bash
# `velmora-dev playback update`: the command the playback actor queues for one service message.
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

check "update" "$("$tool" playback update p '{"UpdatePlayback":{"status":{"kind":"Playing"},"time":3.2,"duration":61,"metadata":null}}')" \
  '{"interaction":null,"kind":{"duration":61.0,"kind":"playback.update","status":{"kind":"Playing"},"time":3.2,"video_metadata":null},"scope":{"kind":"Project","project_id":"p"},"source_window":null,"transaction":null}'
# The layer boxes are 32-bit in the service's message and widened in the command.
out=$("$tool" playback update q '{"UpdatePlayback":{"status":{"kind":"End"},"time":0,"duration":0,"metadata":{"layers":[{"layer":"cam","x_ratio":0.25,"y_ratio":0.5,"width_ratio":0.125,"height_ratio":0.75,"border_radius_ratio":0.1,"hide_on_cursor_overlap":true,"lock_aspect_ratio":false}]}}}')
check "layers" "$(printf '%s' "$out" | grep -o '"video_metadata":{[^]]*]}')" \
  '"video_metadata":{"layers":[{"border_radius_ratio":0.10000000149011612,"height_ratio":0.75,"hide_on_cursor_overlap":true,"id":"cam","lock_aspect_ratio":false,"width_ratio":0.125,"x_ratio":0.25,"y_ratio":0.5}]}'
out=$("$tool" playback update p '{"Play":null}')
check "not a service message" "$? ${out%%:*}" "1 error"
exit $failed
