#!/usr/bin/env bash
# The game's TLS build settings: a CA means verification. A CA alone selects VERIFY_IDENTITY, a
# CA with a mode that would not verify the server is refused when configuring, no CA keeps
# PREFERRED; and passwords are hashed unless the build asks for plain text.
#   build_settings_test.sh SCRATCH_DIR
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=${1:?usage: build_settings_test.sh SCRATCH_DIR}
fail=0
mkdir -p "$work"
configure() { # configure NAME CMAKE-ARGS... : a fresh configure of the game alone
  rm -rf "${work:?}/$1"
  local name=$1; shift
  cmake -S "$root" -B "$work/$name" -G Ninja -DRIVALON_BUILD_TESTS=OFF -DRIVALON_BUILD_BENCH=OFF "$@" \
    >"$work/$name.log" 2>&1
}
setting() { grep -o "$2 = [^;]*" "$work/$1/src/game/BuildConfig.h"; }
check() { # check WHAT ACTUAL EXPECTED
  if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: got '$2', expected '$3'"; fail=1; fi
}
ca=$root/tests/scripts/build_settings_test.sh # any existing file stands for the CA here

configure none || { cat "$work/none.log"; exit 1; }
check "no CA: PREFERRED" "$(setting none kDbSslMode)" 'kDbSslMode = "PREFERRED"'
check "passwords hashed by default" "$(setting none kSenhaTextoPuro)" 'kSenhaTextoPuro = false'
configure ca -DRIVALON_DB_SSL_CA="$ca" || { cat "$work/ca.log"; exit 1; }
check "a CA alone: VERIFY_IDENTITY" "$(setting ca kDbSslMode)" 'kDbSslMode = "VERIFY_IDENTITY"'
configure ca_verify -DRIVALON_DB_SSL_CA="$ca" -DRIVALON_DB_SSL_MODE=VERIFY_CA || { cat "$work/ca_verify.log"; exit 1; }
check "a CA with VERIFY_CA" "$(setting ca_verify kDbSslMode)" 'kDbSslMode = "VERIFY_CA"'
for mode in DISABLED PREFERRED REQUIRED; do
  if configure "ca_$mode" -DRIVALON_DB_SSL_CA="$ca" -DRIVALON_DB_SSL_MODE=$mode; then
    echo "FAIL a CA with $mode was accepted"; fail=1
  elif grep -q "RIVALON_DB_SSL_CA is set but RIVALON_DB_SSL_MODE is $mode" "$work/ca_$mode.log"; then
    echo "ok   a CA with $mode refused"
  else
    echo "FAIL a CA with $mode refused for another reason:"; cat "$work/ca_$mode.log"; fail=1
  fi
done
configure plain -DRIVALON_SENHA_TEXTO_PURO=ON || { cat "$work/plain.log"; exit 1; }
check "plain-text passwords on request" "$(setting plain kSenhaTextoPuro)" 'kSenhaTextoPuro = true'
rm -rf "$work"
exit $fail
