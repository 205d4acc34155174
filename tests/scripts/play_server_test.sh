#!/usr/bin/env bash
# The play server of scripts/play.sh: started on a free loopback port in a scratch directory,
# its data set (schema, grants, energy event, demo players) checked, TLS with its own CA checked,
# the energy event seen at work, reused, restarted with its data kept (and its certificates made
# again when they are missing), stopped by PID.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=${1:?usage: play_server_test.sh SCRATCH_DIR}
rm -rf "$work"
mkdir -p "$work"
export RIVALON_PLAY_DIR=$work/play
RIVALON_PLAY_PORT=$(perl -MIO::Socket::INET -e \
  'my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1) or die; print $s->sockport')
export RIVALON_PLAY_PORT
trap 'bash "$root/scripts/play.sh" stop >/dev/null 2>&1 || true' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { # expect WHAT ACTUAL EXPECTED
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
  echo "ok: $1"
}
root_sql() {
  mariadb --no-defaults --protocol=socket -S "$RIVALON_PLAY_DIR/mysqld.sock" -uroot \
    --default-character-set=utf8mb4 -N -B halcyra -e "$1"
}
game_sql() {
  mariadb --no-defaults --protocol=tcp -h 127.0.0.1 -P "$RIVALON_PLAY_PORT" -utalmorin \
    -ptalmorin-local --default-character-set=utf8mb4 -N -B halcyra -e "$1" 2>&1
}

# The game account over TLS, the server's certificate verified against the play server's own CA
# for the address the game is built with.
tls_sql() { # tls_sql CA SQL
  mariadb --no-defaults --protocol=tcp -h 127.0.0.1 -P "$RIVALON_PLAY_PORT" -utalmorin -ptalmorin-local \
    --ssl --ssl-ca="$1" --ssl-verify-server-cert -N -B halcyra -e "$2" 2>&1
}
check_tls() { # check_tls WHEN
  expect "TLS on ($1)" "$(root_sql "select @@have_ssl")" "YES"
  local version
  version=$(tls_sql "$RIVALON_PLAY_DIR/tls/ca.pem" "select variable_value from information_schema.session_status where variable_name = 'ssl_version'") ||
    fail "TLS connect with the play CA ($1): $version"
  case "$version" in TLSv1.[23]) echo "ok: verified TLS connect ($1): $version" ;; *) fail "TLS version ($1): '$version'" ;; esac
  local out
  out=$(tls_sql "$RIVALON_PLAY_DIR/tls/other-ca.pem" "select 1") && fail "a CA that signed nothing of the server's was accepted ($1)"
  echo "ok: another CA is refused ($1)"
}

out=$(bash "$root/scripts/play.sh" server 2>&1) || fail "play.sh server: $out"
echo "$out" | grep -q "loading the schema" || fail "first start did not load the data set: $out"
check_tls "first start"

expect "tables" "$(root_sql "select group_concat(table_name order by table_name) from information_schema.tables where table_schema = 'halcyra'")" \
  "exp,log,luta,personagens,usuarios"
expect "listens on loopback only" "$(root_sql "select @@bind_address")" "127.0.0.1"
expect "files only in its own directory" "$(root_sql "select @@secure_file_priv")" "$RIVALON_PLAY_DIR/files/"
if [ "$(id -u)" -eq 0 ] && id mysql >/dev/null 2>&1; then
  expect "runs as mysql, not root" "$(ps -o user= -p "$(cat "$RIVALON_PLAY_DIR/mariadbd.pid")")" "mysql"
fi
expect "event scheduler" "$(root_sql "select @@event_scheduler")" "ON"
expect "energy event" "$(root_sql "select concat_ws(' ', definer, status, interval_value, interval_field) from information_schema.events where event_schema = 'halcyra' and event_name = 'ev_recarga_energia'")" \
  "halcyra_recarga@localhost ENABLED 10 MINUTE"

# The demo players, read as the game reads them, with the game's own account.
expect "demo characters" "$(game_sql "select count(*) from personagens p join usuarios u using (id_conta) where u.login in ('ana','bruno','carla','joao','lucia','tiago') and u.senha like 'pbkdf2-sha256\$%' and u.sal is not null")" "6"
# Whether the stored value of LOGIN is the hash of PASSWORD (derived again with its own salt).
hash_of() { # hash_of LOGIN PASSWORD
  root_sql "select senha from usuarios where login = '$1'" | python3 -c '
import base64, hashlib, sys
esquema, n, sal, chave = sys.stdin.read().strip().split("$")
b64 = lambda t: base64.b64decode(t + "=" * (-len(t) % 4))
ok = esquema == "pbkdf2-sha256" and hashlib.pbkdf2_hmac("sha256", sys.argv[1].encode(), b64(sal), int(n), 32) == b64(chave)
sys.exit(0 if ok else 1)' "$2"
}
hash_of ana ana || fail "ana's stored value is not the hash of her password"
hash_of tiago tiago || fail "tiago's stored value is not the hash of his password"
hash_of ana tiago && fail "ana's stored value matches another password"
echo "ok: demo passwords stored as salted hashes"
expect "ranking" "$(game_sql "select group_concat(concat(p.nome_personagem, ':', (select count(1) from luta l where l.id_conta_ganhadora = p.id_conta)) order by p.nome_personagem) from personagens p where p.nome_personagem like 'L%' or p.nome_personagem like 'Jo%'")" \
  "João d'Ávila:0,Lúcia:4"
expect "past fights" "$(game_sql "select count(*) from luta")" "9"
# Every demo level is where the exp table puts its experience (at least the last level's goal,
# below its own), after the fights' experience came in through the progression trigger.
expect "demo levels match their experience" "$(root_sql "select count(*) from personagens p join usuarios u using (id_conta) where u.login in ('ana','bruno','carla','joao','lucia','tiago') and not (p.xp < (select e.exp from exp e where e.nivel = p.nivel_personagem) and p.xp >= coalesce((select e.exp from exp e where e.nivel = p.nivel_personagem - 1), 0))")" "0"
expect "demo experience" "$(root_sql "select group_concat(p.xp order by u.login) from personagens p join usuarios u using (id_conta) where u.login in ('ana','bruno','carla','joao','lucia','tiago')")" "350,125,575,50,1325,200"
expect "every demo player has an opponent" "$(game_sql "select count(*) from personagens a where exists (select 1 from personagens b where b.id_conta <> a.id_conta)")" "6"

# Least privilege: the game account cannot raise its own energy, the event's account cannot log in.
out=$(game_sql "update personagens set energia_maxima = 99 where id_conta = -1") && fail "game account changed energia_maxima"
echo "$out" | grep -q denied || fail "unexpected refusal: $out"
echo "ok: game account cannot change energia_maxima"
out=$(mariadb --no-defaults --protocol=socket -S "$RIVALON_PLAY_DIR/mysqld.sock" -uhalcyra_recarga -e "select 1" 2>&1) &&
  fail "the event's account logged in"
echo "$out" | grep -q locked || fail "the event's account refused for another reason: $out"
echo "ok: the event's account is locked"

# Loading the demo players again changes nothing.
root_sql "source $root/db/demo.sql" >/dev/null
expect "demo data reloaded" "$(root_sql "select concat((select count(*) from usuarios), '/', (select count(*) from personagens), '/', (select count(*) from luta))")" "6/6/9"

# The event at work: one point per tick, up to the maximum, a negative value climbing back.
root_sql "update personagens p join usuarios u using (id_conta) set p.energia_atual = case u.login when 'ana' then 8 when 'bruno' then -1 else p.energia_maxima end"
root_sql "alter event ev_recarga_energia on schedule every 1 second"
for _ in $(seq 1 100); do
  [ "$(root_sql "select energia_atual from personagens p join usuarios u using (id_conta) where u.login = 'bruno'")" -ge 3 ] && break
  sleep 0.2
done
root_sql "alter event ev_recarga_energia on schedule every 10 minute"
expect "energy restored up to the maximum" "$(root_sql "select energia_atual from personagens p join usuarios u using (id_conta) where u.login = 'ana'")" "10"
bruno=$(root_sql "select energia_atual from personagens p join usuarios u using (id_conta) where u.login = 'bruno'")
[ "$bruno" -ge 3 ] && [ "$bruno" -le 10 ] || fail "negative energy: got $bruno"
echo "ok: negative energy climbs back ($bruno)"
expect "nobody above the maximum" "$(root_sql "select count(*) from personagens where energia_atual > energia_maxima")" "0"

# Reused while running; restarted with its data kept and nothing loaded twice.
# (a password stored as typed meanwhile, as an older game would: the reuse converts it)
root_sql "update usuarios set senha = login where login = 'carla'"
out=$(bash "$root/scripts/play.sh" server 2>&1)
echo "$out" | grep -q "reusing the play server" || fail "second start did not reuse: $out"
echo "ok: reused"
hash_of carla carla || fail "the reuse left carla's password as typed"
echo "ok: a password stored as typed converted when the server is reused"
pid=$(cat "$RIVALON_PLAY_DIR/mariadbd.pid")
# A data set of an older version (senha padded with blanks when compared) is brought up to date
# by the next start.
senha_collation="select collation_name from information_schema.columns where table_schema = 'halcyra' and table_name = 'usuarios' and column_name = 'senha'"
expect "senha compared exactly" "$(root_sql "$senha_collation")" "utf8mb4_nopad_bin"
root_sql "alter table usuarios modify senha varchar(100) character set utf8mb4 collate utf8mb4_bin not null"
# ... and fights without their loser, and no progression: the restart adds both.
root_sql "drop trigger tr_luta_progresso; alter table luta drop column id_conta_perdedora"
# ... and passwords stored as typed, converted to the hash by the next start.
root_sql "update usuarios set senha = login where login in ('ana', 'joao')"
bash "$root/scripts/play.sh" stop
kill -0 "$pid" 2>/dev/null && fail "server $pid still running after stop"
echo "ok: stopped by PID"
root_sql "select 1" >/dev/null 2>&1 && fail "server still answers"
game_sql "insert into usuarios(login, senha) values ('depois', 'x')" >/dev/null 2>&1 && fail "stopped server took a write"
# As a data directory from before the play server had TLS: no certificates.
old_ca=$(cat "$RIVALON_PLAY_DIR/tls/ca.pem")
rm -rf "$RIVALON_PLAY_DIR/tls"
out=$(bash "$root/scripts/play.sh" server 2>&1) || fail "restart: $out"
echo "$out" | grep -q "loading the schema" && fail "restart loaded the data set again: $out"
echo "$out" | grep -q "making the play server's CA" || fail "restart did not make the missing certificates: $out"
[ "$(cat "$RIVALON_PLAY_DIR/tls/ca.pem")" != "$old_ca" ] || fail "the CA was not made again"
expect "data kept across restarts" "$(game_sql "select count(*) from luta")" "9"
expect "an older data set's senha compared exactly after a restart" "$(root_sql "$senha_collation")" "utf8mb4_nopad_bin"
expect "an older luta gets its loser column" "$(root_sql "select count(*) from information_schema.columns where table_schema = 'halcyra' and table_name = 'luta' and column_name = 'id_conta_perdedora'")" "1"
expect "the fights kept" "$(root_sql "select count(*) from luta where id_conta_perdedora is null")" "9"
# The game's fight row (winner, loser) is taken again, and the progression trigger gives the
# winner 25 experience.
xp_de() { root_sql "select xp from personagens p join usuarios u using (id_conta) where u.login = '$1'"; }
antes=$(xp_de joao)
game_sql "insert into luta(id_conta_ganhadora, id_conta_perdedora) select g.id_conta, p.id_conta from usuarios g, usuarios p where g.login = 'joao' and p.login = 'ana'" ||
  fail "the fight row of the game was refused after the restart"
expect "experience of a win after the restart" "$(xp_de joao)" "$((antes + 25))"
expect "passwords as typed converted by the restart" "$(root_sql "select count(*) from usuarios where senha not like 'pbkdf2-sha256\$%'")" "0"
hash_of ana ana || fail "ana's converted value is not the hash of her password"
hash_of joao joao || fail "joao's converted value is not the hash of his password"
echo "ok: converted passwords check against what was typed"
expect "trailing blanks are part of the password" "$(game_sql "select count(*) from usuarios where login = 'ana' and senha = 'ana '")" "0"
check_tls "restart without certificates"
bash "$root/scripts/play.sh" stop >/dev/null
echo "PASS"
