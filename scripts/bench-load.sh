#!/usr/bin/env bash
# The load driver's throughput next to its Connector/C twin, on a private server already running:
#   scripts/bench-load.sh DIR [--trials T] [--clients "1 8 32"] [--rounds R] [--waits]
# DIR is a server of scripts/testdb.sh (DIR/port, DIR/mysqld.sock) whose halcyra tables this
# empties. For each client count, T trials (default 7): a trial runs rivalon_load and
# load_mix_bench (which sends the same statements, tests/tools/load_mix_statements_test.sh) each
# on freshly emptied tables, one after the other, the side that goes first alternating from trial
# to trial, and takes ours/peer of its two figures. The line shows the median trial (both sides'
# statements per second and their ratio; the lower middle one for an even count), the ratios'
# spread (lowest..highest), and the median ratio of the client processes' CPU time per statement
# (steadier on a busy machine). --waits adds, per count, one more run of each side under
# `perf stat` and prints both sides' futex calls (a thread blocking on, or waking, a lock another
# thread holds) and context switches per statement. Both hash the players' passwords with 1,000 iterations: the comparison is of the data path, and
# the game's full count would make both sides mostly PBKDF2. Run by scripts/bench.sh; by hand:
#   bash scripts/testdb.sh start /tmp/load-db && bash scripts/bench-load.sh /tmp/load-db; \
#   bash scripts/testdb.sh stop /tmp/load-db
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
dir=${1:?usage: bench-load.sh DIR [--trials T] [--clients LIST] [--rounds R] [--waits]}
shift
trials=7
counts="1 8 32"
fixed_rounds=
waits=
while [ $# -gt 0 ]; do
  case "$1" in
    --trials) trials=${2:?--trials needs T}; shift 2 ;;
    --clients) counts=${2:?--clients needs a list}; shift 2 ;;
    --rounds) fixed_rounds=${2:?--rounds needs R}; shift 2 ;;
    --waits) waits=1; shift ;;
    *) echo "bench-load.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
port=$(cat "$dir/port")
load="$root/build/tools/rivalon_load"
mix="$root/build/bench/load_mix_bench"

fresh() {
  mariadb --no-defaults --protocol=socket -S "$dir/mysqld.sock" -uroot halcyra \
    -e "DELETE FROM luta; DELETE FROM log; DELETE FROM personagens; DELETE FROM usuarios WHERE login <> 'bench_player'"
}
# One side's statements per second and CPU microseconds per statement, or nothing when the run
# failed (a client gave up, a round was abandoned, the driver's check found a mismatch). The
# command runs behind ${wrap[@]} (empty, or perf stat for --waits).
wrap=()
ours() { # clients rounds prefix
  local out
  fresh
  out=$("${wrap[@]}" "$load" -h 127.0.0.1 -P "$port" -u talmorin -p talmorin-local -D halcyra \
        --check-user rivalon --check-password rivalon-pw --clients "$1" --rounds "$2" --csv \
        --senha-iteracoes 1000 --prefix "$3" 2>/dev/null) || return 0
  echo "$out" | awk -F, -v want=$(($1 * $2)) '/^csv,/ && $3 == want { print $5, 1e6 * $6 / ($5 * $4), $5 * $4 }'
}
peer() {
  local out
  fresh
  out=$("${wrap[@]}" "$mix" --port "$port" --clients "$1" --rounds "$2" --senha-iteracoes 1000 --prefix "$3" 2>/dev/null) ||
    return 0
  echo "$out" | awk -F, '/^csv,/ { print $5, 1e6 * $6 / ($5 * $4), $5 * $4 }'
}

for clients in $counts; do
  # Each client plays enough rounds that its start and the last clients' finish weigh little.
  rounds=${fixed_rounds:-$(( clients == 1 ? 100 : (clients <= 8 ? 50 : 20) ))}
  results=()
  for ((t = 0; t < trials; t++)); do
    if ((t % 2 == 0)); then
      o=$(ours "$clients" "$rounds" "b$t"); p=$(peer "$clients" "$rounds" "b$t")
    else
      p=$(peer "$clients" "$rounds" "b$t"); o=$(ours "$clients" "$rounds" "b$t")
    fi
    results+=("${o:-0 0 0} ${p:-0 0 0}")
  done
  printf '%s\n' "${results[@]}" | awk -v c="$clients" -v r="$rounds" '
    function median(a, n,   i, j, x, b) {
      for (i = 1; i <= n; i++) b[i] = a[i]
      for (i = 2; i <= n; i++) { x = b[i]; for (j = i - 1; j >= 1 && b[j] > x; j--) b[j + 1] = b[j]; b[j + 1] = x }
      return b[int((n + 1) / 2)]
    }
    $1 > 0 && $4 > 0 {
      n++; o[n] = $1; p[n] = $4; q[n] = $1 / $4; u[n] = $2 / $5
      if (n == 1 || q[n] < lo) lo = q[n]
      if (n == 1 || q[n] > hi) hi = q[n]
      next
    }
    { failed++ }
    END {
      if (n == 0) { printf "  %2d clients x %3d rounds: every trial failed\n", c, r; exit }
      m = median(q, n)
      for (i = 1; i <= n; i++) if (q[i] == m) k = i
      printf "  %2d clients x %3d rounds: ours %8.1f  Connector/C %8.1f  ours/peer %.2f  (spread %.2f..%.2f, %d trials%s)  client CPU per statement ours/peer %.2f\n",
        c, r, o[k], p[k], m, lo, hi, n, failed ? sprintf(", %d failed", failed) : "", median(u, n)
    }'
  if [ -n "$waits" ]; then
    stat=$(mktemp)
    # A side's "statements/s cpu statements" and its perf stat file: futex calls and context
    # switches per statement.
    per_statement() {
      awk -F, -v n="${1##* }" '
        $3 == "syscalls:sys_enter_futex" { f = $1 } $3 == "context-switches" { c = $1 }
        END { if (n > 0) printf "%.3f %.3f", f / n, c / n; else printf "0 0" }' "$2"
    }
    wrap=(perf stat -x, -e context-switches,syscalls:sys_enter_futex -o "$stat" --)
    o=$(ours "$clients" "$rounds" w); ow=$(per_statement "${o:-0 0 0}" "$stat")
    p=$(peer "$clients" "$rounds" w); pw=$(per_statement "${p:-0 0 0}" "$stat")
    wrap=()
    rm -f "$stat"
    echo "$ow $pw" | awk '{ printf "      per statement: futex calls ours %.3f  Connector/C %.3f; context switches ours %.3f  Connector/C %.3f\n", $1, $3, $2, $4 }'
  fi
done
