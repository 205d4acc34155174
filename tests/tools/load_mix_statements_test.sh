#!/usr/bin/env bash
# The throughput comparison's two sides send the same statements: one client of the load driver
# and one of its Connector/C twin (bench/load_mix_bench), two rounds each against the private
# server, then the server's general log of each client's session, from its connect to its quit:
# command types and statement texts, in order, must be the same once the run's own values are
# set aside (the login prefix, the password hashes, the numbers: account ids, picks, energy).
# A first round of the driver leaves a character behind, so that every pick of both finds an
# opponent and both take the same branches.
#   load_mix_statements_test.sh RIVALON_LOAD LOAD_MIX_BENCH   (RIVALON_TESTDB: the server's directory)
set -uo pipefail
load=${1:?usage: load_mix_statements_test.sh RIVALON_LOAD LOAD_MIX_BENCH}
mix=${2:?usage: load_mix_statements_test.sh RIVALON_LOAD LOAD_MIX_BENCH}
dir=${RIVALON_TESTDB:?RIVALON_TESTDB is not set}
port=$(cat "$dir/port")
root() { mariadb --no-defaults --protocol=socket -S "$dir/mysqld.sock" -uroot -N "$@"; }

root -e "SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1" || exit 1
# Prefixes of one length, so that the texts compare byte for byte after the replacement.
tag="$$x$RANDOM"
ours="mso$tag" peer="msp$tag"
driver() {
  "$load" -h 127.0.0.1 -P "$port" -u talmorin -p talmorin-local -D halcyra \
    --check-user rivalon --check-password rivalon-pw --senha-iteracoes 1000 --clients 1 "$@"
}
fail=0
driver --rounds 1 --prefix "msw$tag" >"$dir/load_mix_warm.log" 2>&1 ||
  { cat "$dir/load_mix_warm.log"; echo "FAIL the first round of the driver"; exit 1; }
driver --rounds 2 --prefix "$ours" >"$dir/load_mix_ours.log" 2>&1
rc=$?
cat "$dir/load_mix_ours.log"
[ "$rc" -eq 0 ] || { echo "FAIL load driver exit status $rc"; fail=1; }
"$mix" --port "$port" --clients 1 --rounds 2 --senha-iteracoes 1000 --prefix "$peer" >"$dir/load_mix_peer.log" 2>&1
rc=$?
cat "$dir/load_mix_peer.log"
[ "$rc" -eq 0 ] || { echo "FAIL load_mix_bench exit status $rc"; fail=1; }

# The session of the client whose account insert names the prefix: every command it sent, one
# line each (line ends inside a statement shown as \r and \n), the run's values replaced.
session() {
  local thread
  thread=$(root -e "SELECT thread_id FROM mysql.general_log WHERE command_type = 'Query'
                    AND argument LIKE 'insert into usuarios%''$1-c0-r0''%' LIMIT 1")
  [ -n "$thread" ] || return 1
  root -e "SELECT CONCAT(command_type, ' ', REPLACE(REPLACE(CONVERT(argument USING utf8mb4),
                   '\r', '\\\\r'), '\n', '\\\\n'))
           FROM mysql.general_log WHERE thread_id = $thread ORDER BY event_time" |
    sed -e "s/$1-/P-/g" \
        -e 's/pbkdf2-sha256\$[0-9]*\$[A-Za-z0-9+\/]*\$[A-Za-z0-9+\/]*/HASH/g' \
        -e 's/[0-9][0-9]*/N/g'
}
session "$ours" >"$dir/load_mix_ours.sql" || { echo "FAIL the driver's session is not in the general log"; fail=1; }
session "$peer" >"$dir/load_mix_peer.sql" || { echo "FAIL load_mix_bench's session is not in the general log"; fail=1; }
[ "$fail" -eq 0 ] || exit 1

n=$(grep -c '^Query ' "$dir/load_mix_ours.sql")
if [ "$n" -lt 60 ]; then
  echo "FAIL the driver's session holds $n statements, fewer than two rounds send"; fail=1
elif diff -u "$dir/load_mix_ours.sql" "$dir/load_mix_peer.sql"; then
  echo "ok   both sessions send the same $n statements in the same order"
else
  echo "FAIL the sessions differ (- the driver, + load_mix_bench)"; fail=1
fi
# The transactions: every write between its start and its commit, a fight's and a flight's with
# the characters' rows locked first.
for side in ours peer; do
  opens=$(grep -c "^Query SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN$" "$dir/load_mix_$side.sql")
  commits=$(grep -c "^Query COMMIT$" "$dir/load_mix_$side.sql")
  locks=$(grep -c "FOR UPDATE$" "$dir/load_mix_$side.sql")
  if [ "$opens" -eq 10 ] && [ "$commits" -eq 10 ] && [ "$locks" -eq 4 ]; then
    echo "ok   $side: 10 transactions, 4 of them with the rows locked"
  else
    echo "FAIL $side: $opens transactions started, $commits committed, $locks locks (10, 10, 4 expected)"; fail=1
  fi
done
exit $fail
