#!/usr/bin/env bash
# Runs the benchmarks against a private MariaDB server of their own:
#   scripts/bench.sh [fetch_bench arguments...]
# Builds the default preset's benchmarks, starts a server in build/benchdb, fills the bench
# table (1,000,000 rows unless --rows says otherwise), runs, and stops the server by its PID:
# the wire client's fetch / connect / round trips (fetch_bench) over plain TCP and then over TLS,
# the whole stack into the record store (3 columns, and a TEXT column of about 100 MB into blob
# objects) and the login check through the components (fullstack_bench), the load driver's
# throughput at 1, 8 and 32 clients next to the same statements through Connector/C (rivalon_load,
# load_mix_bench: medians of alternating trials with their spread, bench-load.sh), the game
# window's start with its connect (window_start_bench), and the cost of one password hash
# (senha_bench). Every ratio is ours/peer in the same run.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
dir="$root/build/benchdb"
rows=1000000
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  if [ "${args[$i]}" = "--rows" ] && [ $((i + 1)) -lt ${#args[@]} ]; then rows=${args[$((i + 1))]}; fi
done

cd "$root"
[ -f build/build.ninja ] || cmake --preset default >/dev/null
cmake --build build --target fetch_bench fullstack_bench load_mix_bench rivalon_load window_start_bench senha_bench --parallel 2

trap 'bash "$here/testdb.sh" stop "$dir"' EXIT
bash "$here/testdb.sh" start "$dir"
port=$(cat "$dir/port")
mariadb --no-defaults --protocol=socket -S "$dir/mysqld.sock" -uroot <<SQL
CREATE TABLE rivalon_test.bench_rows (
  id INT NOT NULL PRIMARY KEY, name VARCHAR(100) NOT NULL, big BIGINT NOT NULL) ENGINE=InnoDB;
INSERT INTO rivalon_test.bench_rows
  SELECT seq, CONCAT('name-', LPAD(seq, 15, '0')), seq * 1000003 FROM rivalon_test.seq_1_to_$rows;
CREATE TABLE rivalon_test.bench_texts (id INT NOT NULL PRIMARY KEY, body TEXT NOT NULL) ENGINE=InnoDB;
INSERT INTO rivalon_test.bench_texts
  SELECT seq, RPAD(CONCAT('texto-', seq, '-'), 100, 'abcdefghij') FROM rivalon_test.seq_1_to_$rows;
INSERT INTO halcyra.usuarios (login, senha) VALUES ('bench_player', 'bench-secret');
SQL
./build/bench/fetch_bench --port "$port" "$@"
echo
# The same over TLS, both clients verifying the server against the test CA.
./build/bench/fetch_bench --port "$port" --tls "$dir/tls/ca.pem" "$@"

echo
./build/bench/fullstack_bench --port "$port" --rows "$rows"

# The load driver and its Connector/C twin, which sends the same statements, at 1, 8 and 32
# clients: alternating trials on emptied tables, medians and the spread (scripts/bench-load.sh).
echo
echo "load driver throughput (statements per second; game account, the game's statement mix; median of trials):"
bash "$here/bench-load.sh" "$dir"

echo
mariadb --no-defaults --protocol=socket -S "$dir/mysqld.sock" -uroot halcyra \
  -e "DELETE FROM luta; DELETE FROM log; DELETE FROM personagens; DELETE FROM usuarios WHERE login <> 'bench_player'"
QT_QPA_PLATFORM=offscreen ./build/bench/window_start_bench --port "$port" --starts 10

# The work one login attempt's password hash costs (and every offline guess against a stored value).
echo
./build/bench/senha_bench --runs 20
