#!/usr/bin/env bash
# The load driver against a database whose personagens table lacks a column: the clients give
# up, the final check's query fails, and the driver says which step failed with the server's
# error and exits 1 (never an abort).
#   load_missing_column_test.sh RIVALON_LOAD     (RIVALON_TESTDB names the private server's directory)
set -uo pipefail
load=${1:?usage: load_missing_column_test.sh RIVALON_LOAD}
dir=${RIVALON_TESTDB:?RIVALON_TESTDB is not set}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root() { mariadb --no-defaults --protocol=socket -S "$dir/mysqld.sock" -uroot "$@"; }

db="load_gap_$$"
sed "s/\bhalcyra\b/$db/g" "$here/../../db/schema.sql" | root || exit 1
root -e "ALTER TABLE $db.personagens DROP COLUMN energia_atual" || exit 1
trap 'root -e "DROP DATABASE IF EXISTS $db"' EXIT

"$load" -h 127.0.0.1 -P "$(cat "$dir/port")" -u rivalon -privalon-pw -D "$db" \
  --check-user rivalon --check-password rivalon-pw --clients 2 --rounds 2 >"$dir/load_gap.out" 2>"$dir/load_gap.err"
rc=$?
cat "$dir/load_gap.out" "$dir/load_gap.err"
fail=0
if [ "$rc" -eq 1 ]; then echo "ok   exit status 1"; else echo "FAIL exit status $rc (1 expected)"; fail=1; fi
if grep -q "^rivalon_load: the final check failed: 1054 .*Unknown column '[a-z.]*energia_atual'" "$dir/load_gap.err"; then
  echo "ok   the message names the step and the server's error"
else
  echo "FAIL no \"rivalon_load: the final check failed: 1054 ... Unknown column 'energia_atual'\" line"; fail=1
fi
if grep -q "terminate called" "$dir/load_gap.err"; then echo "FAIL the driver aborted"; fail=1; fi
exit $fail
