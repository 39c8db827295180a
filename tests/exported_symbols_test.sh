#!/usr/bin/env bash
# libvelk.so must export the five functions of include/velk.h and nothing else.
set -euo pipefail
library=$1
nm=${2:-nm}  # the nm of the library's target
expected='is_factory_binary
velk_log_init
velk_log_write
velk_send_message
velk_verify_args'
actual=$("$nm" -D --defined-only "$library" | awk '{print $3}' | sed 's/@.*//' | grep -v '^LIBVELK$' | sort)
if [ "$actual" != "$expected" ]; then
  printf 'exported symbols differ:\n%s\n' "$(diff <(echo "$expected") <(echo "$actual"))" >&2
  exit 1
fi
# Each is a function in the text section.
types=$("$nm" -D --defined-only "$library" | awk '$3 !~ /^LIBVELK/ {print $2}' | sort -u)
[ "$types" = "T" ] || { echo "unexpected symbol types: $types" >&2; exit 1; }
echo "exported: $(echo $actual)"
