#!/usr/bin/env bash
# Three-node MariaDB Galera cluster on loopback, for the scale-out and fault runs.
#   galera.sh start DIR    fresh cluster in DIR/node1..node3: first node bootstraps, the others
#                          join by state transfer (rsync); schema, grants and test accounts loaded
#   galera.sh stop DIR     stops every node started in DIR by its PID and waits for each to end
#   galera.sh status DIR   one line per node: port, PID, alive, cluster size and state as it sees them
#   galera.sh kill DIR N   kills node N (1..3) with SIGKILL by its PID, as a crash would
#   galera.sh restart DIR N  starts node N again on its ports and waits until it is synced
# DIR/ports holds the three SQL ports separated by commas, DIR/servers "127.0.0.1:P1,...";
# DIR/nodeN/port, DIR/nodeN/mysqld.sock and DIR/nodeN/error.log are each node's.
#
# Packages (Debian 12, installed by scripts/setup.sh): galera-4 (the replication provider) and
# rsync (state transfers), beside mariadb-server and mariadb-client.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
cmd=${1:-}
dir=${2:-}
usage() { echo "usage: galera.sh start|stop|status DIR | kill|restart DIR N" >&2; exit 2; }
[ -n "$cmd" ] && [ -n "$dir" ] || usage

provider=/usr/lib/galera/libgalera_smm.so
nodes=(1 2 3)

# Twelve distinct free loopback ports, all held at once while they are picked. They lie below the
# kernel's ephemeral range: a node that is down for a restart leaves its ports unbound, and an
# outgoing connection of another program may otherwise be given one of them (the restarted node's
# state transfer then cannot listen on its port).
free_ports() {
  perl -MIO::Socket::INET -e '
    my ($low) = split " ", do { local (@ARGV, $/) = ("/proc/sys/net/ipv4/ip_local_port_range"); <> // "32768" };
    $low = 32768 unless $low && $low > 11000;
    my (@s, %seen);
    for (my $tries = 0; @s < 12; $tries++) {
      die "no free port below $low\n" if $tries > 5000;
      my $p = 10000 + int(rand($low - 10000));
      next if $seen{$p}++;
      my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $p, Listen => 1,
                                    ReuseAddr => 0) or next;
      push @s, $s;
    }
    print join(" ", map { $_->sockport } @s), "\n"'
}

alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }
# The server's PID file appears only once it is up; until then the PID it was launched with.
node_pid() { cat "$dir/node$1/mariadbd.pid" 2>/dev/null || cat "$dir/node$1/launch.pid" 2>/dev/null || true; }
client() { local n=$1; shift; mariadb --no-defaults --protocol=socket -S "$dir/node$n/mysqld.sock" -uroot "$@"; }

# Waits for the PID to end; a node that ignores SIGTERM for 60 s gets SIGKILL.
wait_gone() {
  local pid=$1
  for _ in $(seq 1 600); do
    alive "$pid" || return 0
    sleep 0.1
  done
  echo "galera: node process $pid did not stop in 60 s, killing it" >&2
  kill -9 "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    alive "$pid" || return 0
    sleep 0.1
  done
}

stop_node() {
  local n=$1 pid
  pid=$(node_pid "$n")
  if alive "$pid"; then
    # A node still waiting to join ignores SIGTERM; wait_gone ends it with SIGKILL.
    kill "$pid"
    wait_gone "$pid"
  fi
  rm -f "$dir/node$n/mariadbd.pid" "$dir/node$n/launch.pid"
}

# The leading node's answer to a status variable, empty when it does not answer.
wsrep_var() { client "$1" -N -e "SHOW GLOBAL STATUS LIKE '$2'" 2>/dev/null | cut -f2 || true; }

write_config() {
  local n=$1 sql=$2 gcomm=$3 ist=$4 sst=$5 members=$6 d="$dir/node$1"
  # Short failure detection, so a killed node leaves the view within seconds.
  echo "gmcast.listen_addr=tcp://127.0.0.1:$gcomm;ist.recv_addr=127.0.0.1:$ist;gcache.size=32M;evs.suspect_timeout=PT3S;evs.inactive_timeout=PT6S;evs.install_timeout=PT6S;pc.wait_prim_timeout=PT10S" >"$d/provider.opts"
  cat >"$d/my.cnf" <<EOF
[mysqld]
datadir=$d/data
tmpdir=$d/tmp
socket=$d/mysqld.sock
pid-file=$d/mariadbd.pid
log-error=$d/error.log
port=$sql
bind-address=127.0.0.1
user=mysql
skip-name-resolve
character-set-server=utf8mb4
max-allowed-packet=64M
innodb-log-file-size=8M
innodb-buffer-pool-size=64M
innodb-autoinc-lock-mode=2
binlog-format=ROW
default-storage-engine=InnoDB
wsrep-on=ON
wsrep-provider=$provider
wsrep-cluster-name=rivalon
wsrep-node-name=node$n
wsrep-node-address=127.0.0.1
wsrep-cluster-address=gcomm://$members
wsrep-provider-options=$(cat "$d/provider.opts")
wsrep-sst-method=rsync
wsrep-sst-receive-address=127.0.0.1:$sst
wsrep-slave-threads=2
[client]
socket=$d/mysqld.sock
EOF
}

provider_options() { cat "$dir/node$1/provider.opts"; }

# Waits until node N (just launched) answers and sees at least WANT members, primary or not.
wait_members() {
  local n=$1 want=$2 size
  for _ in $(seq 1 1200); do
    size=$(wsrep_var "$n" wsrep_cluster_size)
    if [ -n "$size" ] && [ "$size" -ge "$want" ]; then
      return 0
    fi
    alive "$launched" || break
    sleep 0.1
  done
  echo "galera: node $n did not see $want members (size '${size:-}') in 120 s" >&2
  tail -n 40 "$dir/node$n/error.log" >&2 || true
  return 1
}

# Starts node N from its configuration; extra arguments go to the server (--wsrep-new-cluster).
launch() {
  local n=$1; shift
  local d="$dir/node$n"
  rm -f "$d/mysqld.sock"
  # The server must not hold the caller's pipes open, or ctest would wait for it.
  setsid mariadbd --defaults-file="$d/my.cnf" "$@" </dev/null >"$d/stdout.log" 2>&1 &
  launched=$!
  echo "$launched" >"$d/launch.pid"
}

# Waits until node N (just launched) answers and reports itself Synced with the expected cluster
# size; gives up at once when its process ends.
wait_synced() {
  local n=$1 want=$2 state size
  for _ in $(seq 1 1200); do
    state=$(wsrep_var "$n" wsrep_local_state_comment)
    size=$(wsrep_var "$n" wsrep_cluster_size)
    if [ "$state" = "Synced" ] && [ -n "$size" ] && [ "$size" -ge "$want" ] && [ -s "$dir/node$n/mariadbd.pid" ]; then
      return 0
    fi
    alive "$launched" || break
    sleep 0.1
  done
  echo "galera: node $n did not reach Synced (state '${state:-}', size '${size:-}') in 120 s" >&2
  tail -n 40 "$dir/node$n/error.log" >&2 || true
  return 1
}

stop() {
  [ -d "$dir" ] || return 0
  # Joiners first, the node that bootstrapped last, so the cluster winds down in order.
  for n in 3 2 1; do
    stop_node "$n"
  done
}

start() {
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  stop
  # A start that fails leaves no node running (a node stuck in joining ignores SIGTERM).
  trap 'for n in "${nodes[@]}"; do pid=$(node_pid "$n"); alive "$pid" && kill -9 "$pid"; done' ERR
  local ports p
  read -r -a ports <<<"$(free_ports)"
  local members="" servers=""
  for n in "${nodes[@]}"; do
    members+="${members:+,}127.0.0.1:${ports[$(( (n - 1) * 4 + 1 ))]}"
    servers+="${servers:+,}127.0.0.1:${ports[$(( (n - 1) * 4 ))]}"
  done
  for n in "${nodes[@]}"; do
    local d="$dir/node$n" i=$(( (n - 1) * 4 ))
    rm -rf "$d"
    mkdir -p "$d/data" "$d/tmp"
    write_config "$n" "${ports[$i]}" "${ports[$((i + 1))]}" "${ports[$((i + 2))]}" "${ports[$((i + 3))]}" "$members"
    echo "${ports[$i]}" >"$d/port"
  done
  # The nodes run as the unprivileged "mysql" account: the rsync daemon of a state transfer,
  # started by a root server, would drop to "nobody" and could not write the joiner's files.
  chown -R mysql:mysql "$dir"/node1 "$dir"/node2 "$dir"/node3

  mariadb-install-db --defaults-file="$dir/node1/my.cnf" --auth-root-authentication-method=socket \
    --skip-test-db --wsrep-on=OFF --user=mysql >"$dir/node1/install.log" 2>&1 ||
    { cat "$dir/node1/install.log" >&2; exit 1; }
  launch 1 --wsrep-new-cluster
  wait_synced 1 1
  client 1 <"$root/db/schema.sql"
  client 1 <"$root/db/grants.sql"
  client 1 <"$root/tests/support/testdb.sql"

  # The joiners start from copies of that cleanly stopped data directory, both at once. They need
  # no full state transfer (about 20 s a node here, one at a time): the view changes since the
  # copy reach them incrementally from the first node's cache.
  stop_node 1
  for n in 2 3; do
    rm -rf "$dir/node$n/data"
    cp -a "$dir/node1/data" "$dir/node$n/data"
    rm -f "$dir/node$n/data/gvwstate.dat"
  done
  launch 1 --wsrep-new-cluster
  wait_synced 1 1
  local pids=()
  for n in 2 3; do
    launch "$n"
    pids+=("$launched")
  done
  launched=${pids[0]}
  wait_synced 2 3
  launched=${pids[1]}
  wait_synced 3 3
  echo "${servers}" >"$dir/servers"
  echo "${ports[0]},${ports[4]},${ports[8]}" >"$dir/ports"
  echo "galera: 3 nodes on $servers (size $(wsrep_var 1 wsrep_cluster_size)), pids $(node_pid 1) $(node_pid 2) $(node_pid 3)"
}

status() {
  [ -d "$dir" ] || { echo "galera: no cluster in $dir" >&2; exit 1; }
  local rc=0
  for n in "${nodes[@]}"; do
    local pid port
    pid=$(node_pid "$n")
    port=$(cat "$dir/node$n/port" 2>/dev/null || echo "?")
    if alive "$pid"; then
      echo "node$n port $port pid $pid alive size $(wsrep_var "$n" wsrep_cluster_size) state $(wsrep_var "$n" wsrep_local_state_comment)"
    else
      echo "node$n port $port down"
      rc=3
    fi
  done
  return $rc
}

node_arg() {
  local n=${1:-}
  [[ "$n" =~ ^[123]$ ]] || usage
  echo "$n"
}

kill_node() {
  local n pid
  n=$(node_arg "${1:-}")
  pid=$(node_pid "$n")
  alive "$pid" || { echo "galera: node $n is not running" >&2; exit 1; }
  kill -9 "$pid"
  wait_gone "$pid"
  rm -f "$dir/node$n/mariadbd.pid" "$dir/node$n/launch.pid"
  echo "galera: node $n (pid $pid) killed"
}

restart_node() {
  local n pid
  n=$(node_arg "${1:-}")
  dir=$(cd "$dir" && pwd)
  pid=$(node_pid "$n")
  alive "$pid" && { echo "galera: node $n is already running (pid $pid)" >&2; exit 1; }
  # A crashed node saved no position: recover it from the InnoDB log as mysqld_safe would, so
  # the node asks the donor for the missed write sets alone (incremental transfer from the donor's
  # cache) instead of a full copy of the data directory.
  local pos
  mariadbd --defaults-file="$dir/node$n/my.cnf" --wsrep-recover --log-error="$dir/node$n/recover.log" \
    </dev/null >/dev/null 2>&1 || true
  pos=$(sed -n 's/.*WSREP: Recovered position: *\([^ ]*\).*/\1/p' "$dir/node$n/recover.log" | tail -n 1)
  if [ -n "$pos" ]; then
    launch "$n" --wsrep-start-position="$pos"
  else
    launch "$n"
  fi
  wait_synced "$n" 3
  echo "galera: node $n back, pid $(node_pid "$n")"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  kill) kill_node "${3:-}" ;;
  restart) restart_node "${3:-}" ;;
  *) usage ;;
esac
