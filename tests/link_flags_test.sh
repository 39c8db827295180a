#!/usr/bin/env bash
# link_flags_test.sh READELF FILE...: every program and shared library of the build is linked
# as Android 9 links a device module: bound at load (BIND_NOW), its relocations made read-only
# after load (a GNU_RELRO segment) and no executable stack. Without the first, a process's first
# call of each function runs the dynamic loader, and first-call figures describe no device.
set -euo pipefail
readelf=$1
shift
[ $# -gt 0 ] || { echo "no program or library given" >&2; exit 1; }
failed=0
for file in "$@"; do
  dynamic=$("$readelf" -dW "$file")
  segments=$("$readelf" -lW "$file")
  problems=()
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || problems+=("not bound at load")
  grep -q 'GNU_RELRO' <<<"$segments" || problems+=("no read-only relocations")
  # The flags column of GNU_STACK holds E when the stack is executable.
  grep -Eq 'GNU_STACK( +0x[0-9a-f]+){5} +RW ' <<<"$segments" ||
    problems+=("a stack that is executable or unmarked")
  if [ ${#problems[@]} -gt 0 ]; then
    failed=$((failed + 1))
    printf '%s: %s\n' "$file" "$(printf '%s; ' "${problems[@]}")" >&2
  fi
done
[ "$failed" -eq 0 ] || { echo "$failed of $# not linked as a device links" >&2; exit 1; }
echo "$# programs and libraries linked as a device links"
