#!/usr/bin/env bash
# What the game account may do with a plain SQL client (every copy of the game carries its
# credentials): read no password, and write nothing the game could not have written. Runs the
# mariadb client as the game account against the private test server, each forged write refused
# with the server's own error.
#   game_account_test.sh        (RIVALON_TESTDB names the private server's directory)
set -uo pipefail
dir=${RIVALON_TESTDB:?RIVALON_TESTDB is not set}
port=$(cat "$dir/port")
root() { mariadb --no-defaults --protocol=socket -S "$dir/mysqld.sock" -uroot -N -B halcyra -e "$1"; }
game() { # the game account over TCP, as any player could connect
  mariadb --no-defaults --protocol=tcp -h 127.0.0.1 -P "$port" -utalmorin -ptalmorin-local \
    --default-character-set=utf8mb4 -N -B halcyra -e "$1" 2>&1
}
fail=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; fail=1; }
# refused WHAT SQL EXPECTED-ERROR-TEXT
refused() {
  local out
  if out=$(game "$2"); then
    bad "$1: accepted"
  elif grep -qF -- "$3" <<<"$out"; then
    ok "$1: $(grep -o 'ERROR.*' <<<"$out" | sed 's/ at line [0-9]*//')"
  else
    bad "$1: refused for another reason: $out"
  fi
}
accepted() { # accepted WHAT SQL
  local out
  out=$(game "$2") && ok "$1" || bad "$1: $out"
}

p="ga$$x$RANDOM"
# Two players registered as the game registers them (the values are opaque to the account); one
# account without a character.
hash() { python3 -c '
import base64, hashlib, os, sys
b64 = lambda b: base64.b64encode(b).decode().rstrip("=")
sal = os.urandom(16)
print("pbkdf2-sha256$1000$%s$%s" % (b64(sal), b64(hashlib.pbkdf2_hmac("sha256", sys.argv[1].encode(), sal, 1000, 32))))' "$1"; }
accepted "register three accounts" "insert into usuarios(login, senha) values ('$p-a', '$(hash segredo)'), ('$p-b', '$(hash segredo)'), ('$p-c', '$(hash segredo)')"
a=$(root "select id_conta from usuarios where login = '$p-a'")
b=$(root "select id_conta from usuarios where login = '$p-b'")
c=$(root "select id_conta from usuarios where login = '$p-c'")
accepted "a character bought with the ten points" "INSERT INTO personagens(id_conta, nome_personagem, nivel_personagem, energia_maxima, energia_atual, ataque, defesa, hp, xp, pontos_distribuir) VALUES($a, 'A', 1, 10, 10, 5, 4, 13, 0, 0)"
accepted "a character with its points still to spend" "INSERT INTO personagens(id_conta, nome_personagem, nivel_personagem, energia_maxima, energia_atual, ataque, defesa, hp, xp, pontos_distribuir) VALUES($b, 'B', 1, 10, 10, 1, 1, 10, 0, 10)"

# Reading passwords yields none: every stored value is a salted hash, two equal passwords differ.
senhas=$(game "select senha from usuarios where login like '$p-%'")
if grep -q segredo <<<"$senhas"; then bad "a password is readable: $senhas"; else ok "no readable password"; fi
[ "$(grep -c '^pbkdf2-sha256\$' <<<"$senhas")" = 3 ] && ok "every value a salted hash" || bad "values: $senhas"
[ "$(sort -u <<<"$senhas" | wc -l)" = 3 ] && ok "equal passwords, different values" || bad "equal values: $senhas"
refused "the server's accounts" "select user, password from mysql.user" "command denied"
refused "FILE: writing a file" "select 1 into outfile '/tmp/rivalon-game-account-$p'" "FILE privilege"
[ "$(game "select load_file('/etc/hostname') is null")" = 1 ] && ok "FILE: reading a file gives nothing" || bad "load_file read a file"

# Energy stays within 0 .. energia_maxima.
refused "energy INT_MIN" "update personagens set energia_atual = -2147483648 where id_conta = $a" "Energia recusada"
refused "energy -1" "update personagens set energia_atual = -1 where id_conta = $a" "Energia recusada"
refused "energy above the maximum" "update personagens set energia_atual = 11 where id_conta = $a" "Energia recusada"
accepted "energy one point down" "update personagens set energia_atual = 9 where id_conta = $a"
refused "the maximum itself" "update personagens set energia_maxima = 99 where id_conta = $a" "command denied"
refused "experience" "update personagens set xp = 99999 where id_conta = $a" "command denied"
refused "level" "update personagens set nivel_personagem = 99 where id_conta = $a" "command denied"

# A character the ten points could not buy.
ins="INSERT INTO personagens(id_conta, nome_personagem, nivel_personagem, energia_maxima, energia_atual, ataque, defesa, hp, xp, pontos_distribuir) VALUES($c, 'C', "
refused "attack 1,000,000" "${ins}1, 10, 10, 1000000, 1, 10, 0, 0)" "Personagem recusado"
refused "points beyond the ten" "${ins}1, 10, 10, 5, 5, 13, 0, 0)" "Personagem recusado"
refused "hit points below 10" "${ins}1, 10, 10, 6, 6, 9, 0, 1)" "Personagem recusado"
refused "attack 0" "${ins}1, 10, 10, 0, 2, 10, 0, 10)" "Personagem recusado"
refused "negative points left" "${ins}1, 10, 10, 5, 5, 13, 0, -1)" "Personagem recusado"
refused "a new character at level 50" "${ins}50, 10, 10, 5, 4, 13, 0, 0)" "Personagem recusado"
refused "a new character with experience" "${ins}1, 10, 10, 5, 4, 13, 100000, 0)" "Personagem recusado"
refused "a new character with energy 1000 of 1000" "${ins}1, 1000, 1000, 5, 4, 13, 0, 0)" "Personagem recusado"

# Fights between two different accounts that both have a character.
refused "a self-win" "insert into luta(id_conta_ganhadora, id_conta_perdedora) values ($a, $a)" "Luta recusada"
refused "a win over an account without a character" "insert into luta(id_conta_ganhadora, id_conta_perdedora) values ($a, $c)" "Luta recusada"
refused "a win for an account without a character" "insert into luta(id_conta_ganhadora, id_conta_perdedora) values ($c, $a)" "Luta recusada"
refused "a win over nobody" "insert into luta(id_conta_ganhadora) values ($a)" "Luta recusada"
accepted "a fight the game records" "insert into luta(id_conta_ganhadora, id_conta_perdedora) values ($a, $b)"
refused "deleting fights" "delete from luta" "command denied"

# A statement that holds the server: ended by the server's time limit, not the client.
start=$(date +%s)
refused "a 30-second statement" "select sleep(30)" "max_statement_time exceeded"
took=$(( $(date +%s) - start ))
[ "$took" -lt 25 ] && ok "ended after ${took}s" || bad "the statement ran ${took}s"
[ "$(root "select concat(floor(max_statement_time), ' ', max_user_connections) from mysql.user where user = 'talmorin'")" = "10 100" ] &&
  ok "the account's limits: 10 s a statement, 100 connections" || bad "limits: $(root "select max_statement_time, max_user_connections from mysql.user where user = 'talmorin'")"

# The test server itself: not root where it can run as mysql, files only in its own directory,
# accounts bound to loopback (the shipped game account aside: the server listens on loopback
# only), no FILE privilege but the administrators' (root and mysql, over the socket only).
if [ "$(id -u)" -eq 0 ] && id mysql >/dev/null 2>&1; then
  [ "$(ps -o user= -p "$(cat "$dir/mariadbd.pid")")" = mysql ] && ok "the server runs as mysql" ||
    bad "the server runs as $(ps -o user= -p "$(cat "$dir/mariadbd.pid")")"
fi
[ "$(root "select @@secure_file_priv")" = "$dir/files/" ] && ok "secure_file_priv $dir/files/" ||
  bad "secure_file_priv: $(root "select @@secure_file_priv")"
wide=$(root "select concat(user, '@', host) from mysql.user where host not in ('127.0.0.1', 'localhost') and user <> 'talmorin'")
[ -z "$wide" ] && ok "test accounts bound to loopback" || bad "accounts beyond loopback: $wide"
file=$(root "select concat(user, '@', host) from mysql.user where File_priv = 'Y' and user not in ('root', 'mysql', 'mariadb.sys')")
[ -z "$file" ] && ok "no FILE privilege for test accounts" || bad "FILE privilege: $file"

root "delete from luta where id_conta_ganhadora in ($a, $b, $c); delete from personagens where id_conta in ($a, $b, $c); delete from usuarios where id_conta in ($a, $b, $c)"
exit $fail
