#!/usr/bin/env bash
# The interface compiler must accept the interface for Java, and the Java stub that the framework
# service extends must read what libvelk writes: the token, two strings and a 64-bit integer, in
# that order, from one-way transaction 1.
set -euo pipefail
aidl=$1 root=$2 source=$3 out=$4

rm -rf "$out"
"$aidl" --lang=java -I "$root" -o "$out" "$source"
java=$(find "$out" -name IVelkService.java)
[ -n "$java" ] || { echo "no Java generated" >&2; exit 1; }

status=0
expect() {  # $1: what it shows, $2: an extended regular expression
  grep -Eq "$2" "$java" || { echo "generated Java: not found: $1" >&2; status=1; }
}
expect "the descriptor" 'DESCRIPTOR = "com\.quendar\.android\.velk\.aidl\.IVelkService"'
expect "transaction 1" 'TRANSACTION_SendMessage = \(android\.os\.IBinder\.FIRST_CALL_TRANSACTION \+ 0\)'
expect "a one-way call without reply" \
  'transact\(Stub\.TRANSACTION_SendMessage, _data, null, android\.os\.IBinder\.FLAG_ONEWAY\)'

# The stub's reads of SendMessage, in order, and nothing between them.
reads=$(sed -n '/case TRANSACTION_SendMessage:/,/this\.SendMessage(/p' "$java" |
  grep -Eo 'data\.(enforceInterface|read[A-Za-z]+)' | tr '\n' ' ')
[ "$reads" = "data.enforceInterface data.readString data.readString data.readLong " ] ||
  { echo "generated Java reads: $reads" >&2; status=1; }

[ $status -eq 0 ] && echo "Java stub: one-way transaction 1 reading token, string, string, long"
exit $status
