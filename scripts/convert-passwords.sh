#!/usr/bin/env bash
# Converts, in place, the players' passwords of a game database that still holds them as typed
# into the salted hash the game stores and compares (PBKDF2-HMAC-SHA256; see src/game/Senha.h).
# Rows already hashed are left alone, so running it again changes nothing.
#   convert-passwords.sh [mariadb client options...]
# e.g. convert-passwords.sh --protocol=socket -S /path/mysqld.sock -uroot
# The options reach the mariadb client unchanged; the account needs SELECT and UPDATE on
# halcyra.usuarios. RIVALON_SENHA_ITERACOES sets the iteration count (default the game's).
# A database that older clients (which send the password as typed) still read must stay as it
# is: build the game with -DRIVALON_SENHA_TEXTO_PURO=ON for it and do not run this.
set -euo pipefail

iterations=${RIVALON_SENHA_ITERACOES:-400000}
client() { mariadb --no-defaults --default-character-set=utf8mb4 "$@"; }

# Hexadecimal on the way out and back: any byte of a password survives the client's escaping.
rows=$(client "$@" -N -B -e \
  "SELECT id_conta, HEX(senha) FROM halcyra.usuarios WHERE senha NOT LIKE 'pbkdf2-sha256\$%'")
if [ -z "$rows" ]; then
  echo "convert-passwords: no password stored as typed"
  exit 0
fi

statements=$(RIVALON_SENHA_ITERACOES="$iterations" python3 -c '
import base64, hashlib, os, sys
n = int(os.environ["RIVALON_SENHA_ITERACOES"])
b64 = lambda b: base64.b64encode(b).decode().rstrip("=")
print("START TRANSACTION;")
for line in sys.stdin.read().splitlines():
    ident, hexa = line.split("\t")
    senha = bytes.fromhex(hexa)
    sal = os.urandom(16)
    chave = hashlib.pbkdf2_hmac("sha256", senha, sal, n, 32)
    valor = "pbkdf2-sha256$%d$%s$%s" % (n, b64(sal), b64(chave))
    # Only the row as it was read: a password changed meanwhile is not overwritten.
    cond = "senha = X'\''%s'\''" % hexa if hexa else "senha = '\'''\''"
    print("UPDATE halcyra.usuarios SET senha = '\''%s'\'' WHERE id_conta = %d AND %s;" % (valor, int(ident), cond))
print("COMMIT;")
' <<<"$rows")
client "$@" <<<"$statements"
echo "convert-passwords: $(wc -l <<<"$rows") password(s) converted"
