#!/usr/bin/env bash
# Runs the stand-in's program and the platform's program of one check and requires identical
# output; on a difference, shows the first line where they part.
set -euo pipefail
ours=$1 theirs=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$ours" >"$work/ours"
"$theirs" >"$work/theirs"
[ -s "$work/theirs" ] || { echo "the platform's program printed nothing" >&2; exit 1; }
if ! cmp -s "$work/ours" "$work/theirs"; then
  line=$( (cmp "$work/ours" "$work/theirs" 2>&1 || true) | sed -n 's/.* line \([0-9]*\).*/\1/p')
  line=${line:-$(($(wc -l <"$work/theirs") + 1))}
  echo "outputs differ, first at line $line:" >&2
  echo "  stand-in: $(sed -n "${line}p" "$work/ours" | cat -A)" >&2
  echo "  platform: $(sed -n "${line}p" "$work/theirs" | cat -A)" >&2
  exit 1
fi
echo "identical: $(wc -l <"$work/ours") lines from $(basename "$ours") and $(basename "$theirs")"
