#!/usr/bin/env bash
# The load driver across a crash of its server: a private server is killed by PID in the middle of
# the run and started again on its port and data; the clients get clean errors, reconnect and
# play on, and the final check holds (every acknowledged commit there once, nothing rolled back
# left behind, unacknowledged commits at most once). Stops the server by PID in every case.
#   load_restart_test.sh RIVALON_LOAD DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testdb="$here/../../scripts/testdb.sh"
load=${1:?usage: load_restart_test.sh RIVALON_LOAD DIR}
dir=${2:?usage: load_restart_test.sh RIVALON_LOAD DIR}
loadpid=""
trap '[ -n "$loadpid" ] && kill "$loadpid" 2>/dev/null; bash "$testdb" stop "$dir"' EXIT

bash "$testdb" start "$dir" || exit 1
port=$(cat "$dir/port")
root() { mariadb --no-defaults --protocol=socket -S "$dir/mysqld.sock" -uroot -N -e "$1" 2>/dev/null; }

"$load" -h 127.0.0.1 -P "$port" -u talmorin -p talmorin-local -D halcyra \
  --check-user rivalon --check-password rivalon-pw --senha-iteracoes 1000 --clients 4 --rounds 60 --pause-ms 20 \
  --retry-seconds 60 >"$dir/load.log" 2>&1 &
loadpid=$!
# Kill it once the clients are well into their rounds.
for _ in $(seq 1 200); do
  [ "$(root "SELECT COUNT(*) FROM halcyra.log")" -ge 12 ] 2>/dev/null && break
  sleep 0.05
done
pid=$(cat "$dir/mariadbd.pid")
kill -9 "$pid"
while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
echo "server $pid killed"
sleep 1
bash "$testdb" restart "$dir" || exit 1

wait "$loadpid"
rc=$?
loadpid=""
cat "$dir/load.log"
fail=0
[ "$rc" -eq 0 ] || { echo "FAIL load driver exit status $rc"; fail=1; }
grep -q '^check: .* 0 mismatches$' "$dir/load.log" || { echo "FAIL no clean final check"; fail=1; }
# The crash must have been felt: some statement failed and some client reconnected.
grep -Eq '^connect +[0-9]+ +[1-9]' "$dir/load.log" || grep -q '^error: ' "$dir/load.log" ||
  { echo "FAIL the clients saw no error: the server was not killed in the middle of the run"; fail=1; }
[ $fail -eq 0 ] && echo "ok   load driver across a server crash and restart"
exit $fail
