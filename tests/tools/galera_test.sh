#!/usr/bin/env bash
# The three-node Galera cluster of scripts/galera.sh: a write on any node is read on the others,
# the game's grants hold, a node killed by PID leaves the other two serving (writes included),
# and it rejoins with the writes it missed. With the load driver given, its clients play spread
# over the three nodes while node 2 is killed, carry on on the others, and its final check holds.
# Stops the cluster by PID in every case.
#   galera_test.sh DIR [RIVALON_LOAD]
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
galera="$here/../../scripts/galera.sh"
dir=${1:?usage: galera_test.sh DIR [RIVALON_LOAD]}
load=${2:-}
loadpid=""
trap '[ -n "$loadpid" ] && kill "$loadpid" 2>/dev/null; bash "$galera" stop "$dir"' EXIT

bash "$galera" start "$dir" || exit 1
IFS=, read -r -a port <"$dir/ports"
fail=0
check() { # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $(printf '%q' "$2")"; echo "  actual:   $(printf '%q' "$3")"; fail=1
  else
    echo "ok   $1"
  fi
}
# sql NODE(1..3) USER PASSWORD SQL
sql() { mariadb --no-defaults -h 127.0.0.1 -P "${port[$(($1 - 1))]}" -u "$2" -p"$3" -N -e "$4" 2>&1; }
root() { sql "$1" rivalon rivalon-pw "$2"; }
game() { sql "$1" talmorin talmorin-local "$2"; }

check "servers file" "127.0.0.1:${port[0]},127.0.0.1:${port[1]},127.0.0.1:${port[2]}" "$(cat "$dir/servers")"
for n in 1 2 3; do
  check "node $n in a cluster of 3" "3" "$(root "$n" "SHOW GLOBAL STATUS LIKE 'wsrep_cluster_size'" | cut -f2)"
  check "node $n has the game's tables" "exp log luta personagens usuarios" \
    "$(root "$n" "SELECT GROUP_CONCAT(table_name ORDER BY table_name SEPARATOR ' ') FROM information_schema.tables WHERE table_schema = 'halcyra'")"
done

# The game account writes on each node in turn; every node reads all three rows.
for n in 1 2 3; do
  game "$n" "INSERT INTO halcyra.usuarios (login, senha) VALUES ('galera$n', 'x')" >/dev/null
done
for n in 1 2 3; do
  check "node $n reads the writes of all nodes" "galera1 galera2 galera3" \
    "$(game "$n" "SELECT GROUP_CONCAT(login ORDER BY login SEPARATOR ' ') FROM halcyra.usuarios WHERE login LIKE 'galera%'")"
done
case "$(game 2 "DELETE FROM halcyra.usuarios")" in
  *denied*) echo "ok   the game's grants hold on a joined node" ;;
  *) echo "FAIL the game account could delete on node 2"; fail=1 ;;
esac

# The game's statement sequence from clients spread over the three nodes, across the crash.
if [ -n "$load" ]; then
  "$load" -h "$(cat "$dir/servers")" --spread -u talmorin -p talmorin-local -D halcyra \
    --check-user rivalon --check-password rivalon-pw --senha-iteracoes 1000 --clients 6 --rounds 40 --pause-ms 20 \
    --retry-seconds 60 --conflicts 5 >"$dir/load.log" 2>&1 &
  loadpid=$!
  for _ in $(seq 1 100); do
    [ "$(root 1 "SELECT COUNT(*) FROM halcyra.log")" -ge 6 ] 2>/dev/null && break
    sleep 0.1
  done
fi

# A crash of node 2: the other two keep the primary component and serve reads and writes.
bash "$galera" kill "$dir" 2
for n in 1 3; do
  size=""
  for _ in $(seq 1 150); do
    size=$(root "$n" "SHOW GLOBAL STATUS LIKE 'wsrep_cluster_size'" | cut -f2)
    [ "$size" = "2" ] && break
    sleep 0.1
  done
  check "node $n sees the cluster shrink to 2" "2" "$size"
  check "node $n still primary" "Primary" "$(root "$n" "SHOW GLOBAL STATUS LIKE 'wsrep_cluster_status'" | cut -f2)"
done
game 1 "INSERT INTO halcyra.usuarios (login, senha) VALUES ('galera4', 'x')" >/dev/null
game 3 "INSERT INTO halcyra.usuarios (login, senha) VALUES ('galera5', 'x')" >/dev/null
for n in 1 3; do
  check "node $n serves while node 2 is down" "5" \
    "$(game "$n" "SELECT COUNT(*) FROM halcyra.usuarios WHERE login LIKE 'galera%'")"
done
case "$(root 2 "SELECT 1")" in
  *"Can't connect"*|*"Lost connection"*) echo "ok   the killed node refuses connections" ;;
  *) echo "FAIL node 2 still answers after its kill"; fail=1 ;;
esac

# It comes back and catches up on what it missed.
bash "$galera" restart "$dir" 2 || fail=1
check "node 2 caught up after its restart" "galera1 galera2 galera3 galera4 galera5" \
  "$(game 2 "SELECT GROUP_CONCAT(login ORDER BY login SEPARATOR ' ') FROM halcyra.usuarios WHERE login LIKE 'galera%'")"
check "cluster of 3 again" "3" "$(root 2 "SHOW GLOBAL STATUS LIKE 'wsrep_cluster_size'" | cut -f2)"
bash "$galera" status "$dir" || fail=1

if [ -n "$load" ]; then
  wait "$loadpid"
  rc=$?
  loadpid=""
  cat "$dir/load.log"
  check "load driver across the crash of node 2: final check holds" "0" "$rc"
  case "$(grep '^check:' "$dir/load.log")" in
    *" 0 mismatches"*) ;;
    *) echo "FAIL no clean final check in the load driver's report"; fail=1 ;;
  esac
  # The crash was felt (a statement failed or a connect did), and every client played on.
  if grep -Eq '^connect +[0-9]+ +[1-9]' "$dir/load.log" || grep -q '^error: ' "$dir/load.log"; then
    echo "ok   the clients felt the crash of node 2"
  else
    echo "FAIL the clients saw no error: node 2 was not killed in the middle of the run"; fail=1
  fi
  if grep -Eq '^rivalon_load: .*, 0 clients gave up$' "$dir/load.log"; then
    echo "ok   no client gave up"
  else
    echo "FAIL a client gave up (or no summary line)"; fail=1
  fi
  # Overlapping writes on two nodes: the cluster refused one side of some pair at its commit,
  # raised as the handler's deadlock error (1213) and rolled back.
  if grep -Eq '^conflicts: [0-9]+ overlapping pairs .*: [1-9][0-9]* refused one side' "$dir/load.log" &&
     grep -Eq '^conflicts: .*first error: 1213 ' "$dir/load.log"; then
    echo "ok   certification conflicts surfaced as error 1213 with a rollback"
  else
    echo "FAIL no certification conflict surfaced as error 1213"; fail=1
  fi
fi

exit $fail
