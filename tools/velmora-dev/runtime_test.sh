#!/usr/bin/env bash
# velmora-dev runtime: the time-left text, the selector, the bindings and the start-up commands.
set -euo pipefail
dev="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ $("$dev" runtime time-left 30 0.5 2>/dev/null) == "Less than a minute left (50%)" ]] || fail time-left
[[ $("$dev" runtime time-left 90 0.25 2>/dev/null) == "About 4 mins left (25%)" ]] || fail minutes
[[ $("$dev" runtime time-left 30 1 2>/dev/null) == "none" ]] || fail none

out=$("$dev" runtime startup --project /p/a.vlproj --create --template empty --tool edit 2>/dev/null)
[[ $(grep -c '^command ' <<<"$out") == 2 ]] || fail "startup: $out"
grep -q 'request.project.open' <<<"$out" || fail "open: $out"
grep -q '"create_if_not_exist":true' <<<"$out" || fail "create: $out"
# An unknown tool is logged and sends nothing.
out=$("$dev" runtime startup --tool Edit 2>"$dir/err")
[[ -z "$out" ]] || fail "unknown tool sent: $out"
grep -q 'Unknown tool: Edit' "$dir/err" || fail "unknown tool not logged"

# A missing store file: one error line, exit 1.
set +e
"$dev" runtime bindings --store "$dir/missing.json" 2>"$dir/err"
rc=$?
set -e
[[ $rc == 1 ]] || fail "exit $rc"
grep -q '^error: Failed to read store file' "$dir/err" || fail "no error line"
echo ok
