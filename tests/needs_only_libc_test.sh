#!/usr/bin/env bash
# A program that init runs before anything else of the system is up needs only the C library.
set -euo pipefail
program=$1
readelf=${2:-readelf}  # the readelf of the program's target
needed=$("$readelf" -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
if [ "$needed" != "libc.so.6" ]; then
  printf '%s needs more than the C library:\n%s\n' "$program" "$needed" >&2
  exit 1
fi
echo "needed: $needed"
