#!/usr/bin/env bash
# Private MariaDB server for the tests and the local play set-up.
#   testdb.sh start DIR   fresh data directory in DIR, a free loopback port, schema and accounts loaded
#   testdb.sh stop DIR    stops the server started in DIR by its PID and waits for it to end
#   testdb.sh restart DIR starts the stopped (or killed) server of DIR again, same port and data
# DIR/port holds the port, DIR/mysqld.sock the socket, DIR/error.log the server's log.
# Started by root, the server runs as the unprivileged "mysql" account (as the caller otherwise),
# and reads and writes files (LOAD DATA INFILE, SELECT ... INTO OUTFILE) only in DIR/files.
# DIR/tls holds the certificates made for this server (see make_certificates): ca.pem,
# server.pem for 127.0.0.1 and localhost, client.pem / client-key.pem, and other-ca.pem, a CA
# that signed nothing of this server's.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: testdb.sh start|stop|restart DIR" >&2; exit 2; }

free_port() {
  perl -MIO::Socket::INET -e \
    'my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1) or die; print $s->sockport'
}

alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

stop() {
  local pid
  pid=$(cat "$dir/mariadbd.pid" 2>/dev/null || true)
  if alive "$pid"; then
    kill "$pid"
    for _ in $(seq 1 300); do
      alive "$pid" || break
      sleep 0.1
    done
    if alive "$pid"; then
      echo "testdb: server $pid did not stop in 30 s, killing it" >&2
      kill -9 "$pid" || true
    fi
  fi
  rm -f "$dir/mariadbd.pid"
}

# make_certificates DIR
. "$here/certificates.sh"

client() { mariadb --no-defaults --protocol=socket -S "$dir/mysqld.sock" -uroot "$@"; }

# The account the server runs as: "mysql" when root starts it and that account exists.
server_user=
if [ "$(id -u)" -eq 0 ] && id mysql >/dev/null 2>&1; then
  server_user=mysql
fi
user_option() { [ -n "$server_user" ] && echo "--user=$server_user"; }
# What the server writes (data, temporary files, socket, pid file, log, its files directory) and
# reads (its certificates) belongs to its account; DIR itself holds the socket and the log.
own() {
  mkdir -p "$dir/data" "$dir/tmp" "$dir/files"
  chmod 700 "$dir/files"
  [ -n "$server_user" ] || return 0
  chown "$server_user:" "$dir"
  chown -R "$server_user:" "$dir/data" "$dir/tmp" "$dir/files"
  [ -d "$dir/tls" ] && chown -R "$server_user:" "$dir/tls"
  # A log from a server that ran as another account: this one must still write it.
  [ -e "$dir/error.log" ] && chown "$server_user:" "$dir/error.log"
  return 0
}

# Starts the server on the data directory of DIR and the given port.
launch() {
  # The server must not hold the caller's pipes open, or ctest would wait for it.
  own
  setsid mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$dir/mysqld.sock" \
    --port="$1" --bind-address=127.0.0.1 $(user_option) --skip-name-resolve \
    --secure-file-priv="$dir/files" \
    --character-set-server=utf8mb4 --max-allowed-packet=64M --local-infile=1 \
    --innodb-log-file-size=8M --innodb-buffer-pool-size=64M --skip-log-bin \
    --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" \
    --ssl-ca="$dir/tls/ca.pem" --ssl-cert="$dir/tls/server.pem" --ssl-key="$dir/tls/server-key.pem" \
    </dev/null >>"$dir/stdout.log" 2>&1 &
}

wait_ready() {
  for _ in $(seq 1 300); do
    if mariadb-admin --no-defaults --protocol=socket -S "$dir/mysqld.sock" -uroot ping >/dev/null 2>&1 &&
       [ -s "$dir/mariadbd.pid" ]; then
      break
    fi
    sleep 0.1
  done
  if ! [ -s "$dir/mariadbd.pid" ]; then
    echo "testdb: server did not answer in 30 s" >&2
    cat "$dir/error.log" >&2 || true
    exit 1
  fi
}

# The server of DIR again, on its port and with its data, after a stop or a crash.
restart() {
  dir=$(cd "$dir" && pwd)
  local pid
  pid=$(cat "$dir/mariadbd.pid" 2>/dev/null || true)
  if alive "$pid"; then
    echo "testdb: server $pid is still running" >&2
    exit 1
  fi
  rm -f "$dir/mariadbd.pid"
  launch "$(cat "$dir/port")"
  wait_ready
  echo "testdb: MariaDB back on 127.0.0.1:$(cat "$dir/port"), pid $(cat "$dir/mariadbd.pid")"
}

start() {
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  stop
  rm -rf "$dir/data" "$dir/port" "$dir/mysqld.sock"
  make_certificates "$dir/tls"
  # A private temporary directory: two servers bootstrapping at once would share names in /tmp.
  own
  mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" $(user_option) \
    --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 ||
    { cat "$dir/install.log" >&2; exit 1; }

  local port
  port=$(free_port)
  launch "$port"
  wait_ready

  client <"$root/db/schema.sql"
  client <"$root/db/grants.sql"
  client <"$root/tests/support/testdb.sql"
  for extra in "$root"/tests/support/testdb.d/*.sh; do
    [ -e "$extra" ] || continue
    TESTDB_DIR="$dir" TESTDB_PORT="$port" bash "$extra"
  done
  echo "$port" >"$dir/port"
  echo "testdb: MariaDB $(client -N -e 'select version()') on 127.0.0.1:$port, pid $(cat "$dir/mariadbd.pid")"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  restart) restart ;;
  *) echo "usage: testdb.sh start|stop|restart DIR" >&2; exit 2 ;;
esac
