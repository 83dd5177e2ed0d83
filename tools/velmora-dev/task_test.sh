#!/usr/bin/env bash
# `velmora-dev task`: request hashes against b3sum's two-step rule, payloads read back as their
# debug text, and the readers' errors.
set -u
tool=$1
failed=0
check() {
  local what=$1 want=$2 got=$3
  if [[ "$got" != "$want" ]]; then
    echo "$what: got '$got', want '$want'"
    failed=1
  fi
}
b3() { printf '%s' "$1" | b3sum --no-names; }
if command -v b3sum >/dev/null; then
  inner=$(b3 '{"paths":["/","/home"]}')
  want=$(b3 "read_disk_stats:$inner")
  check "plain args" "$want" "$("$tool" task hash read_disk_stats '{"paths":["/","/home"]}')"
  check "tagged args" "$want" \
    "$("$tool" task hash read_disk_stats '{"paths":["/","/home"],"type":"ReadDiskStatsTaskArgs"}')"
  check "unit variant" "$(b3 "request_permissions:$(b3 '"Camera"')")" \
    "$("$tool" task hash request_permissions '"Camera"')"
fi
check "read args" 'ImportMediaTaskArgs { file_path: "a.mp4", target_path: "b.mp4" }' \
  "$("$tool" task read args '{"target_path":"b.mp4","type":"ImportMediaTaskArgs","file_path":"a.mp4"}')"
err=$("$tool" task read result '{"type":"ImportMediaTaskArgs"}' 2>&1 >/dev/null)
rc=$?
if [[ $rc -ne 1 || "$err" != "error: unknown variant \`ImportMediaTaskArgs\`, expected one of "* ]]; then
  echo "args read as a result: rc $rc, stderr '$err'"
  failed=1
fi
err=$("$tool" task hash import_media '{"file_path":"a"}' 2>&1 >/dev/null)
check "missing field" "error: missing field \`target_path\`" "$err"
exit $failed
