#!/usr/bin/env bash
# Play Rivalon against a local MariaDB server of its own (Debian 12, as root for the set-up).
#   play.sh          installs what is missing, builds, starts (or reuses) the play server and opens
#                    the game window; without a display it plays the headless demo instead
#   play.sh stop     stops the play server by its PID
#   play.sh server   installs what is missing and starts (or reuses) the play server only
# The server keeps its data between runs in $RIVALON_PLAY_DIR (default
# ${XDG_DATA_HOME:-~/.local/share}/rivalon) and listens on 127.0.0.1:$RIVALON_PLAY_PORT (33071)
# only. The schema, the grants, the energy event and the demo players are loaded once, when the
# data directory is made. The server speaks TLS with a certificate of its own CA ($dir/tls,
# made when missing), and the game is built to verify it (VERIFY_IDENTITY with $dir/tls/ca.pem).
# Started by root, the server runs as the unprivileged "mysql" account when that account can
# reach $RIVALON_PLAY_DIR (not below /root), and reads and writes files only in $dir/files.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
cmd=${1:-play}
dir=${RIVALON_PLAY_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/rivalon}
port=${RIVALON_PLAY_PORT:-33071}
build=${RIVALON_PLAY_BUILD:-$root/build-play}
# The game account of db/grants.sql; the game is built with it.
game_user=talmorin
game_password=talmorin-local

say() { echo "play.sh: $*"; }
die() { echo "play.sh: $*" >&2; exit 1; }

alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }
server_pid() { cat "$dir/mariadbd.pid" 2>/dev/null || true; }
client() {
  mariadb --no-defaults --protocol=socket -S "$dir/mysqld.sock" -uroot \
    --default-character-set=utf8mb4 "$@"
}
answers() { mariadb-admin --no-defaults --protocol=socket -S "$dir/mysqld.sock" -uroot ping >/dev/null 2>&1; }
# make_certificates DIR
. "$here/certificates.sh"
has_certificates() {
  local f
  for f in ca.pem server.pem server-key.pem; do
    [ -s "$dir/tls/$f" ] || return 1
  done
}

setup() {
  if [ "$(id -u)" -eq 0 ]; then
    bash "$here/setup.sh"
  else
    say "not root: skipping the package set-up (scripts/setup.sh)"
  fi
}

# The account the server runs as (empty: the caller's).
server_user=
choose_server_user() {
  server_user=
  [ "$(id -u)" -eq 0 ] && id mysql >/dev/null 2>&1 || return 0
  if runuser -u mysql -- test -x "$dir" 2>/dev/null; then
    server_user=mysql
  else
    say "the mysql account cannot reach $dir: the play server runs as root (choose another RIVALON_PLAY_DIR to avoid it)"
    server_user=root
  fi
}
user_option() { [ -n "$server_user" ] && echo "--user=$server_user"; }
# mariadb-install-db given a --user also hands the PAM plugin's helper directory to that account;
# as root it is left to the servers that run as mysql (the test servers among them).
install_user_option() { [ "$server_user" = mysql ] && echo "--user=mysql"; }
# What the server writes and reads belongs to its account; $dir holds its socket and log.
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

# The schema and grant files are idempotent: a data set loaded by an older version gets their
# changes (columns, triggers, the game account's limits).
bring_up_to_date() {
  client <"$root/db/schema.sql"
  client <"$root/db/grants.sql"
}
# Passwords of a data set from before the hash, stored as typed, are hashed in place.
convert_passwords() {
  bash "$here/convert-passwords.sh" --protocol=socket -S "$dir/mysqld.sock" -uroot |
    sed 's/^/play.sh: /'
}

port_in_use() {
  perl -MIO::Socket::INET -e \
    'exit(IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => $ARGV[0], Timeout => 1) ? 0 : 1)' "$1"
}

stop() {
  local pid
  pid=$(server_pid)
  if ! alive "$pid"; then
    rm -f "$dir/mariadbd.pid"
    say "the play server is not running"
    return 0
  fi
  kill "$pid"
  for _ in $(seq 1 300); do
    alive "$pid" || break
    sleep 0.1
  done
  if alive "$pid"; then
    say "server $pid did not stop in 30 s, killing it" >&2
    kill -9 "$pid" || true
  fi
  rm -f "$dir/mariadbd.pid"
  say "play server $pid stopped (its data stays in $dir)"
}

start_server() {
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  local pid
  pid=$(server_pid)
  if alive "$pid" && answers; then
    [ "$(cat "$dir/port" 2>/dev/null)" = "$port" ] ||
      die "the play server (pid $pid) listens on port $(cat "$dir/port" 2>/dev/null), not $port: run 'play.sh stop' first"
    if has_certificates && [ "$(client -N -e 'select @@have_ssl')" = "YES" ]; then
      say "reusing the play server on 127.0.0.1:$port (pid $pid)"
      # Started by an older version, maybe: the game built now needs this version's data set.
      bring_up_to_date
      convert_passwords
      return 0
    fi
    # A server started before the play server had TLS: the game built now would not reach it.
    say "the running play server has no TLS: restarting it with its certificate"
    stop
  fi
  rm -f "$dir/mariadbd.pid" "$dir/mysqld.sock"
  if port_in_use "$port"; then
    die "port $port on 127.0.0.1 is taken by another program; choose another with RIVALON_PLAY_PORT"
  fi

  choose_server_user
  if [ ! -d "$dir/data/mysql" ]; then
    say "creating the play server's data directory in $dir/data"
    rm -rf "$dir/data" "$dir/loaded"
    own
    mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" $(install_user_option) \
      --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 ||
      { cat "$dir/install.log" >&2; die "mariadb-install-db failed"; }
  fi

  # Also for a data directory from before the play server had TLS.
  if ! has_certificates; then
    say "making the play server's CA and certificate in $dir/tls"
    make_certificates "$dir/tls"
  fi

  # The server must not hold the caller's terminal or pipes open: it outlives this script.
  own
  setsid mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$dir/mysqld.sock" \
    --port="$port" --bind-address=127.0.0.1 $(user_option) --secure-file-priv="$dir/files" \
    --skip-name-resolve --character-set-server=utf8mb4 --event-scheduler=ON \
    --innodb-log-file-size=8M --innodb-buffer-pool-size=64M --skip-log-bin \
    --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" \
    --ssl-ca="$dir/tls/ca.pem" --ssl-cert="$dir/tls/server.pem" --ssl-key="$dir/tls/server-key.pem" \
    </dev/null >"$dir/stdout.log" 2>&1 &

  for _ in $(seq 1 300); do
    if answers && [ -s "$dir/mariadbd.pid" ]; then
      break
    fi
    sleep 0.1
  done
  if ! [ -s "$dir/mariadbd.pid" ] || ! answers; then
    tail -n 20 "$dir/error.log" >&2 || true
    die "the play server did not answer in 30 s"
  fi
  echo "$port" >"$dir/port"

  if [ ! -e "$dir/loaded" ]; then
    say "loading the schema, the grants, the energy event and the demo players"
    client <"$root/db/schema.sql"
    client <"$root/db/grants.sql"
    client <"$root/db/events.sql"
    client <"$root/db/demo.sql"
    touch "$dir/loaded"
  else
    bring_up_to_date
  fi
  convert_passwords

  say "play server MariaDB $(client -N -e 'select version()') on 127.0.0.1:$port, pid $(server_pid)"
}

build_game() {
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  # A build of its own, so that the settings of build/ (tests, another server) stay as they are.
  cmake --preset default -B "$build" "${launcher[@]}" \
    -DRIVALON_DB_HOST=127.0.0.1 -DRIVALON_DB_PORT="$port" -DRIVALON_DB_PASSWORD="$game_password" \
    -DRIVALON_DB_SSL_MODE=VERIFY_IDENTITY -DRIVALON_DB_SSL_CA="$dir/tls/ca.pem" \
    -DRIVALON_BUILD_TESTS=OFF -DRIVALON_BUILD_BENCH=OFF >"$dir/cmake.log" 2>&1 ||
    { cat "$dir/cmake.log" >&2; die "configuring the build failed"; }
  say "building the game in $build (this takes a few minutes the first time)"
  cmake --build "$build" --target rivalon rivalon_demo --parallel "${RIVALON_PLAY_JOBS:-2}"
}

play() {
  setup
  start_server
  build_game
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    say "opening the game window (demo players: ana/ana, bruno/bruno, carla/carla, joao/joao, lucia/lucia, tiago/tiago)"
    "$build/src/rivalon" || say "the game ended with status $?"
    say "the play server keeps running for the next game; 'bash scripts/play.sh stop' stops it"
  else
    say "no display here (DISPLAY and WAYLAND_DISPLAY are unset): playing the headless demo instead"
    mkdir -p "$dir/shots"
    local status=0
    QT_QPA_PLATFORM=offscreen "$build/tools/rivalon_demo" -h 127.0.0.1 -P "$port" \
      -u "$game_user" -p "$game_password" -D halcyra \
      --login visitante --senha visitante --personagem Visitante --shots "$dir/shots" || status=$?
    say "pictures of the pages it passed: $dir/shots"
    say "the play server keeps running; 'bash scripts/play.sh stop' stops it"
    return "$status"
  fi
}

case "$cmd" in
  play) play ;;
  server) setup; start_server ;;
  stop) stop ;;
  *) echo "usage: play.sh [stop|server]" >&2; exit 2 ;;
esac
