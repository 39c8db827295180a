#!/usr/bin/env bash
# link_flags_test.sh READELF NINJA BUILD_DIR FILE...: every program and shared library of the
# build is linked as Android 9 links a device module. What the file shows is read from it: bound
# at load (BIND_NOW), its relocations made read-only after load (a GNU_RELRO segment), no
# executable stack, an MD5 build ID (16 bytes), and for a program no copy relocation. What
# leaves no mark in the file is read from the command that linked it: --gc-sections, and
# -z nocopyreloc for a program. Without BIND_NOW a process's first call of each function runs
# the dynamic loader, and first-call figures describe no device.
set -euo pipefail
readelf=$1 ninja=$2 build_dir=$3
shift 3
[ $# -gt 0 ] || { echo "no program or library given" >&2; exit 1; }
commands=$("$ninja" -C "$build_dir" -t commands)

# The command that links |file|: the build's commands name it relative to the build folder
# when it lies below it, by its whole path otherwise, quoted when that holds a space.
link_command() {
  local file=$1 name
  name=${file#"$build_dir"/}
  grep -F -e " -o $name " -e " -o \"$name\" " <<<"$commands" | head -n 1 || true
}

failed=0
for file in "$@"; do
  dynamic=$("$readelf" -dW "$file")
  segments=$("$readelf" -lW "$file")
  notes=$("$readelf" -nW "$file")
  command=$(link_command "$file")
  problems=()
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || problems+=("not bound at load")
  grep -q 'GNU_RELRO' <<<"$segments" || problems+=("no read-only relocations")
  # The flags column of GNU_STACK holds E when the stack is executable.
  grep -Eq 'GNU_STACK( +0x[0-9a-f]+){5} +RW ' <<<"$segments" ||
    problems+=("a stack that is executable or unmarked")
  # MD5 makes 16 bytes, 32 hex digits; the default SHA-1 makes 40.
  grep -Eq 'Build ID: [0-9a-f]{32}$' <<<"$notes" || problems+=("no MD5 build ID")
  if [ -z "$command" ]; then
    problems+=("no command of the build links it")
  else
    grep -q -- '-Wl,--gc-sections' <<<"$command" || problems+=("linked without --gc-sections")
  fi
  # A program has an interpreter; a shared library has none.
  if grep -q 'INTERP' <<<"$segments"; then
    [ -z "$command" ] || grep -q -- '-Wl,-z,nocopyreloc' <<<"$command" ||
      problems+=("a program linked without -z nocopyreloc")
    ! "$readelf" -rW "$file" | grep -q '_COPY ' || problems+=("a program with copy relocations")
  fi
  if [ ${#problems[@]} -gt 0 ]; then
    failed=$((failed + 1))
    printf '%s: %s\n' "$file" "$(printf '%s; ' "${problems[@]}")" >&2
  fi
done
[ "$failed" -eq 0 ] || { echo "$failed of $# not linked as a device links" >&2; exit 1; }
echo "$# programs and libraries linked as a device links"
