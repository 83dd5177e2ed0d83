#!/usr/bin/env bash
# The lines of `velmora-dev store` as a user types the commands, and the reader's error.
set -u
tool=$1
failed=0
expect() {
  local want=$1
  shift
  local got
  got=$("$tool" store "$@" 2>/dev/null)
  if [[ "$got" != "$want" ]]; then
    echo "store $*: got '$got', want '$want'"
    failed=1
  fi
}
expect fK9qO midpoint fK9q fK9r
expect O midpoint - -
expect f midpoint Oa3x -
expect 'Scene 4' scene-name --base 'Scene 3 (copy)'
expect 'Scene 5' scene-name 'Scene 1' 'Scene 4' Intro
expect 'fullscreen|Screen|0' layout-key \
  '{"kind":"Fullscreen","source":{"content_kind":{"kind":"Screen"},"layer_index":0}}'
expect auto layout-key
err=$("$tool" store layout-key '{"kind":"Nope"}' 2>&1 >/dev/null)
rc=$?
if [[ $rc -ne 2 || "$err" != *"unknown variant"* ]]; then
  echo "unreadable layout: rc $rc, stderr '$err'"
  failed=1
fi
exit $failed
