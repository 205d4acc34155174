#!/usr/bin/env bash
# The demo driver against the private game test server: a new player registers, creates the
# character, fights and flees; the same player again logs in with its character; a wrong
# password, a player without energy and an unreachable server end as the game says.
set -euo pipefail
demo=${1:?usage: rivalon_demo_test.sh RIVALON_DEMO SCRATCH_DIR}
work=${2:?usage: rivalon_demo_test.sh RIVALON_DEMO SCRATCH_DIR}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
db=${RIVALON_TESTDB:?RIVALON_TESTDB is not set}
port=$(cat "$db/port")
rm -rf "$work"
mkdir -p "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
sql() { mariadb --no-defaults --protocol=socket -S "$db/mysqld.sock" -uroot --default-character-set=utf8mb4 -N -B halcyra -e "$1"; }
run() { # run NAME ARGS... : the demo's output in $work/NAME.out, its status echoed
  local name=$1; shift
  local status=0
  QT_QPA_PLATFORM=offscreen "$demo" -h 127.0.0.1 -P "$port" -u talmorin -p talmorin-local -D halcyra "$@" \
    >"$work/$name.out" 2>&1 || status=$?
  echo "$status"
}
has() { grep -qF -- "$2" "$work/$1.out" || { cat "$work/$1.out" >&2; fail "$1: no '$2'"; }; }

sql "DELETE FROM log; DELETE FROM luta; DELETE FROM personagens; DELETE FROM usuarios;"
# The game account's grants as shipped (the window's tests on this server revoke some).
sql "source $root/db/grants.sql"
sql "source $root/db/demo.sql"

# A new player.
[ "$(run novo --login 'demo jogador' --senha "s'3" --personagem 'Dêmo' --shots "$work/shots")" = 0 ] ||
  { cat "$work/novo.out" >&2; fail "new player: non-zero exit"; }
for t in "(conta nova: criando)" "[erro] Login ou senha inválidos!" \
         "[informação] Seu usuário foi criado com sucesso!" "[informação] Login efetuado com sucesso!" \
         "pontos: ataque 5, defesa 4, hp 13, restantes 0" "[informação] Seu personagem foi criado com sucesso!" \
         "[confirmação] Confirma iniciar o combate contra" "Início do Combate!" "Fim do Combate!" \
         "Energia: 10 / 10" "Energia: 9 / 10" "ok: every step did what the game says"; do
  has novo "$t"
done
[ "$(ls "$work/shots" | wc -l)" -ge 8 ] || fail "pictures: $(ls "$work/shots")"
[ "$(sql "select concat_ws(',', p.nome_personagem, ataque, defesa, hp, energia_atual, pontos_distribuir) from personagens p join usuarios u using (id_conta) where u.login = 'demo jogador' and u.senha like 'pbkdf2-sha256\$%' and u.senha not like '%s''3%'")" = "Dêmo,5,4,13,9,0" ] ||
  fail "stored character: $(sql "select * from personagens")"
[ "$(sql "select count(*) from luta")" = 10 ] || fail "the fight was not recorded"
[ "$(sql "select count(*) from log")" = 0 ] || fail "a login without a character wrote an audit row"
echo "ok: new player"

# The same player again: straight in, an audit row, one more fight.
[ "$(run antigo --login 'demo jogador' --senha "s'3" --personagem 'Outro Nome')" = 0 ] ||
  { cat "$work/antigo.out" >&2; fail "returning player: non-zero exit"; }
grep -qF "conta nova" "$work/antigo.out" && fail "the returning player registered again"
has antigo "Energia: 9 / 10"
has antigo "Energia: 8 / 10"
[ "$(sql "select count(*) from log where tipo_log = 'Login' and descricao_log = 'Login no Sistema'")" = 1 ] ||
  fail "no audit row for the returning player"
[ "$(sql "select count(*) from usuarios where login = 'demo jogador'")" = 1 ] || fail "a second account"
echo "ok: returning player"

# The login taken by another password; no energy left; no server.
[ "$(run senha --login 'demo jogador' --senha errada --personagem X)" = 1 ] || fail "wrong password: not 1"
has senha "[erro] Nome de usuário indisponível"
sql "update personagens p join usuarios u using (id_conta) set energia_atual = 0 where u.login = 'demo jogador'"
[ "$(run cansado --login 'demo jogador' --senha "s'3" --personagem X)" = 0 ] || fail "no energy: not 0"
has cansado "[erro] Você não possui energia suficiente, aguarde a recarga!"
# A demo player of db/demo.sql (passwords stored hashed), its login typed in upper case.
[ "$(run ana --login ANA --senha ana --personagem X)" = 0 ] || { cat "$work/ana.out" >&2; fail "demo player: not 0"; }
grep -qF "conta nova" "$work/ana.out" && fail "the demo player registered again"
has ana "[informação] Login efetuado com sucesso!"
has ana "Ana Lâmina"
free=$(perl -MIO::Socket::INET -e 'my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1) or die; print $s->sockport')
status=0
QT_QPA_PLATFORM=offscreen "$demo" -h 127.0.0.1 -P "$free" -u talmorin -p x --login a --senha b --personagem c \
  >"$work/longe.out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "unreachable server: status $status"
has longe "could not open its database session"
echo "PASS"
