#!/usr/bin/env bash
# The load driver sends the game's own sequence: one client, two rounds against the private server
# (the second round has the first one's character to fight), then the server's general log of that
# client's session, in order. "Lutar!" reads the character again before its pick; each write
# first locks the character's row and reads the energy it lowers. The fight ends with its row
# before the energy (procRegistraLuta); the flight comes from a fresh pick, as a flight after a
# recorded fight costs nothing, and lowers the energy before its row (BitBtn5Click).
#   load_statements_test.sh RIVALON_LOAD     (RIVALON_TESTDB names the private server's directory)
set -uo pipefail
load=${1:?usage: load_statements_test.sh RIVALON_LOAD}
dir=${RIVALON_TESTDB:?RIVALON_TESTDB is not set}
root() { mariadb --no-defaults --protocol=socket -S "$dir/mysqld.sock" -uroot -N -e "$1"; }

root "SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1" || exit 1
prefix="seq$$x$RANDOM"
"$load" -h 127.0.0.1 -P "$(cat "$dir/port")" -u talmorin -p talmorin-local -D halcyra \
  --check-user rivalon --check-password rivalon-pw --senha-iteracoes 1000 --clients 1 --rounds 2 --prefix "$prefix" \
  >"$dir/load_statements.log" 2>&1
rc=$?
cat "$dir/load_statements.log"
fail=0
[ "$rc" -eq 0 ] || { echo "FAIL load driver exit status $rc"; fail=1; }

thread=$(root "SELECT thread_id FROM mysql.general_log WHERE command_type = 'Query'
               AND argument LIKE 'insert into usuarios%''$prefix-c0-r1''%' LIMIT 1")
[ -n "$thread" ] || { echo "FAIL the client's session is not in the general log"; exit 1; }
# One word per statement of the round's end: the picks, the transactions and their writes.
kinds=$(root "SELECT argument FROM mysql.general_log WHERE thread_id = $thread AND command_type = 'Query'
              ORDER BY event_time" |
  awk '/FOR UPDATE$/ { print "lock"; next }
       /^SELECT id_conta, nome_personagem/ { print "load"; next }
       /^select exp from exp/ { print "exp"; next }
       /^SELECT \* FROM personagens where id_conta <>/ { print "pick"; next }
       /BEGIN$/ { print "begin"; next }
       /^insert into luta/ { print "row"; next }
       /^update personagens set energia_atual/ { print "energy"; next }
       /^COMMIT$/ { print "commit"; next }' | tail -n 16 | tr '\n' ' ')
expected="load exp pick begin lock row energy commit load exp pick begin lock energy row commit "
if [ "$kinds" = "$expected" ]; then
  echo "ok   the fight and the flight as the game sends them"
else
  echo "FAIL the round's end"; echo "  expected: $expected"; echo "  actual:   $kinds"; fail=1
fi
exit $fail
