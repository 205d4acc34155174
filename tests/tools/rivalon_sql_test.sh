#!/usr/bin/env bash
# The command-line SQL tool against the private test server: -e and standard input, tab-separated
# rows, compression, TLS flags, and "ERROR <code>: <message>" with a non-zero exit; a table of
# scripts whose output must equal the mariadb client's byte for byte; --help and --version; the
# password prompt on a terminal; the authentication opt-ins against accounts that need them.
#   rivalon_sql_test.sh TOOL   (RIVALON_TESTDB names the fixture's directory)
set -uo pipefail
tool=$1
port=$(cat "$RIVALON_TESTDB/port")
conn=(-h 127.0.0.1 -P "$port" -u rivalon -privalon-pw -D rivalon_test)
fail=0
check() { # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $(printf '%q' "$2")"; echo "  actual:   $(printf '%q' "$3")"; fail=1
  else
    echo "ok   $1"
  fi
}

out=$("$tool" "${conn[@]}" -e "SELECT 1 AS a, 'x\ty' AS b, NULL AS c; SELECT 'semi;colon' AS d" 2>&1)
check "-e with two statements" $'a\tb\tc\n1\tx\\ty\tNULL\nd\nsemi;colon' "$out"

out=$(printf 'SELECT seq FROM seq_1_to_3;\n-- a comment; still a comment\nSELECT 2 + 2 AS four\n' |
      "$tool" "${conn[@]}" -N 2>&1)
check "statements from standard input" $'1\n2\n3\n4' "$out"

out=$("$tool" "${conn[@]}" --compress -N -e "SELECT COUNT(*), SUM(LENGTH(REPEAT('z', seq))) FROM seq_1_to_2000" 2>&1)
check "--compress" $'2000\t2001000' "$out"

out=$("$tool" "${conn[@]}" -N -e "SET @v = 3; SELECT @v" 2>&1)
check "multi-statement request" "3" "$out"

err=$("$tool" "${conn[@]}" -e "SELECT 1; SELEC 2; SELECT 3" 2>&1 >/dev/null); rc=$?
check "syntax error message" "ERROR 1064: #42000You have an error in your SQL syntax; check the manual that corresponds to your MariaDB server version for the right syntax to use near 'SELEC 2' at line 1" "$err"
check "syntax error exit status" 1 "$rc"

err=$("$tool" -h 127.0.0.1 -P "$port" -u rivalon -pwrong -e "SELECT 1" 2>&1 >/dev/null); rc=$?
case "$err" in "ERROR 1045: #28000"*) check "wrong password" x x ;; *) check "wrong password" "ERROR 1045: #28000..." "$err" ;; esac
check "wrong password exit status" 1 "$rc"

# TLS: the session's own view of its cipher, through each flag form.
tls="$RIVALON_TESTDB/tls"
ssl_version="SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_VERSION'"
out=$("$tool" "${conn[@]}" -N --ssl-mode=VERIFY_IDENTITY --ssl-ca="$tls/ca.pem" -e "$ssl_version" 2>&1)
case "$out" in TLSv1.[23]) check "--ssl-mode=VERIFY_IDENTITY --ssl-ca=FILE" x x ;; *) check "--ssl-mode=VERIFY_IDENTITY --ssl-ca=FILE" "TLSv1.2 or TLSv1.3" "$out" ;; esac
out=$("$tool" -h 127.0.0.1 -P "$port" -u x509user -px509-pw -N --ssl-mode VERIFY_CA --ssl-ca "$tls/ca.pem" \
      --ssl-cert "$tls/client.pem" --ssl-key "$tls/client-key.pem" -e "SELECT CURRENT_USER()" 2>&1)
check "--flag value forms with a client certificate" "x509user@127.0.0.1" "$out"
out=$("$tool" "${conn[@]}" -N --ssl-mode=DISABLED -e "$ssl_version" 2>&1)
check "--ssl-mode=DISABLED stays plain" "" "$out"
err=$("$tool" "${conn[@]}" --ssl-ca="$tls/other-ca.pem" -e "SELECT 1" 2>&1 >/dev/null); rc=$?
case "$err" in "ERROR 2026: SSL connection error"*"certificate verify failed"*) check "wrong CA refused" x x ;; *) check "wrong CA refused" "ERROR 2026: ...certificate verify failed..." "$err" ;; esac
check "wrong CA exit status" 1 "$rc"
"$tool" "${conn[@]}" --ssl-mode=SOMETIMES -e "SELECT 1" >/dev/null 2>&1; rc=$?
check "bad --ssl-mode exit status" 2 "$rc"

"$tool" -h 127.0.0.1 -P "$port" -u rivalon -privalon-pw --bogus >/dev/null 2>&1; rc=$?
check "unknown flag exit status" 2 "$rc"

# ---- the same scripts through the mariadb client and through the tool ----
# Both read the script from standard input. Standard output and the exit status must be equal;
# an error must carry the same code, SQL state and server text (the tool writes
# "ERROR <code>: #<state><text>", the reference "ERROR <code> (<state>) at line <n>: <text>").
ref=(mariadb --no-defaults --default-character-set=utf8mb4 -h 127.0.0.1 -P "$port" -u rivalon
     -privalon-pw -D rivalon_test)
"${ref[@]}" <<'SQL'
DROP PROCEDURE IF EXISTS two_results;
DELIMITER //
CREATE PROCEDURE two_results()
BEGIN
  SELECT 1 AS first, 'um' AS name;
  SELECT 1 AS none FROM DUAL WHERE 0;
  SELECT seq AS second, seq * 2 AS twice FROM seq_1_to_2;
END //
DELIMITER ;
SQL
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
error_of() { # both error forms as "<code> <state> <text>"
  sed -n -E -e 's/^ERROR ([0-9]+) \(([0-9A-Z]{5})\)( at line [0-9]+)?: (.*)$/\1 \2 \4/p' \
            -e 's/^ERROR ([0-9]+): #([0-9A-Z]{5})(.*)$/\1 \2 \3/p' "$1"
}
compare() { # name flags script
  local name=$1 flags=$2 script=$3 rrc trc
  # shellcheck disable=SC2086
  printf '%s' "$script" | "${ref[@]}" $flags >"$work/ref.out" 2>"$work/ref.err"; rrc=$?
  # shellcheck disable=SC2086
  printf '%s' "$script" | "$tool" "${conn[@]}" $flags >"$work/tool.out" 2>"$work/tool.err"; trc=$?
  if ! cmp -s "$work/ref.out" "$work/tool.out"; then
    echo "FAIL $name: output differs from the mariadb client's"
    diff <(od -c "$work/ref.out") <(od -c "$work/tool.out") | head -20; fail=1; return
  fi
  if [ "$rrc" != "$trc" ]; then
    echo "FAIL $name: exit status $trc, the mariadb client's $rrc"; cat "$work/tool.err"; fail=1; return
  fi
  if [ "$rrc" != 0 ] && [ "$(error_of "$work/ref.err")" != "$(error_of "$work/tool.err")" ]; then
    echo "FAIL $name: error differs"; cat "$work/ref.err" "$work/tool.err"; fail=1; return
  fi
  echo "ok   $name (as mariadb)"
}
compare "comment line before a statement" "" $'# note\nSELECT 1 AS a;'
compare "comment after the last statement" "" 'SELECT 1 AS a; -- done'
compare "block comment after the last statement" "" 'SELECT 1 AS a; /* note */'
compare "hash comment after the last statement" "" 'SELECT 1 AS a; # note'
compare "block comment inside a statement" "" 'SELECT 1 /* in */ + 1;'
compare "hash comment inside a statement" "" $'SELECT 1 #c\n+ 2;'
compare "semicolons inside comments" "" $'SELECT 1 -- x; SELECT 2\n; SELECT 3 /* a ; b */ , 4'
compare "comment-only script" "" $'/* only */\n-- only\n# only\n'
compare "unterminated block comment" "" 'SELECT 1 /* unterminated'
compare "executable comments kept" "" 'SELECT /*!100000 5 + */ 1 AS x; SELECT /*M!100000 6 + */ 1 AS y'
compare "comment markers in quotes" "" \
  'SELECT '\''-- not'\'' AS a, '\''#x'\'' AS b, "/*y*/" AS c, `--z` FROM (SELECT 1 AS `--z`) t'
compare "dashes without a blank" "" 'SELECT 1--1'
compare "comments kept with --comments" "--comments" $'SELECT 1 /* in */ + 1; SELECT 2 #c\n+ 2; -- done'
compare "comment-only piece with --comments" "--comments" 'SELECT 1 AS a; /* note */'
compare "empty pieces" "" 'SELECT 1; ;  ; SELECT 2'
compare "empty result" "" 'SELECT 1 AS a FROM DUAL WHERE 0; DO 1; SELECT '\''after'\'' AS b'
compare "NULL, tab, newline, backslash, zero byte" "" \
  $'SELECT NULL AS n, \'a\\tb\' AS t, \'l1\\nl2\' AS nl, \'back\\\\slash\' AS bs, \'x\\0y\' AS z, \'\' AS e'
compare "column names as they are" "" $'SELECT 1 AS "a\\tb", 2 AS "c\\\\d"'
compare "several result sets" "" 'CALL two_results(); SELECT '\''end'\'' AS e'
compare "skip column names" "-N" 'SELECT 1 AS a, NULL AS b; SELECT 1 FROM DUAL WHERE 0'
compare "NO_BACKSLASH_ESCAPES moves the split" "" \
  $'SET sql_mode=\'NO_BACKSLASH_ESCAPES\'; SELECT \'a\\\' AS x; SELECT \'b;c\' AS y; SET sql_mode=\'\'; SELECT \'c\\\';d\' AS z'
compare "NO_BACKSLASH_ESCAPES with double quotes" "" \
  $'SET sql_mode=\'NO_BACKSLASH_ESCAPES\'; SELECT "q\\" AS x; SELECT "r;s" AS y'
compare "syntax error after a result" "" 'SELECT 1; SELEC 2; SELECT 3'
compare "unknown column" "" 'SELECT nope FROM DUAL'
compare "error on a later line" "" $'SELECT 1 AS a;\nSELECT 2 AS b;\nDROP TABLE no_such_table;\nSELECT 3'
compare "table layout" "-t" \
  $'SELECT 1 AS abcdef, 2.5 AS g, \'x\' AS mnopqr, IF(seq=1,NULL,\'x\') AS n, \'héllo\' AS `lóng name`, \'ｗｉｄｅ\' AS w, \'a\\tb\' AS t, X\'410042\' AS b FROM seq_1_to_2'
compare "table layout, several results" "-t" 'SELECT 1 AS a; SELECT 1 AS a FROM DUAL WHERE 0; DO 1; CALL two_results()'
compare "table layout without names" "-t -N" $'SELECT 1 AS a, NULL AS b, \'line\\nbreak\' AS c'

# -e takes the same script.
out=$("$tool" "${conn[@]}" -e "SELECT 1 FROM DUAL WHERE 0; SELECT 2 AS b; -- done" 2>&1)
ref_out=$("${ref[@]}" -e "SELECT 1 FROM DUAL WHERE 0; SELECT 2 AS b; -- done" 2>&1)
check "-e with an empty result and a trailing comment" "$ref_out" "$out"

# ---- help and version ----
for flag in --help '-?' -I; do
  out=$("$tool" "$flag" 2>&1); rc=$?
  check "$flag exit status" 0 "$rc"
  case "$out" in "Usage: rivalon_sql [OPTIONS] [database]"*"--table"*"--skip-secure-auth"*) check "$flag usage" x x ;;
    *) check "$flag usage" "Usage: rivalon_sql ..." "$out" ;; esac
done
out=$("$tool" --version 2>&1); rc=$?
case "$out" in "rivalon_sql Ver "[0-9]*.[0-9]*) check "--version" x x ;; *) check "--version" "rivalon_sql Ver N.N..." "$out" ;; esac
check "--version exit status" 0 "$rc"

# ---- -p alone asks on the terminal, without echo ----
prompt() { # password: the terminal's transcript and "[exit status]", through a pseudo-terminal
  python3 - "$tool" "$1" -h 127.0.0.1 -P "$port" -u rivalon -p -N -e "SELECT CURRENT_USER()" <<'PY'
import os, pty, select, sys, time
tool, password, args = sys.argv[1], sys.argv[2], sys.argv[3:]
pid, fd = pty.fork()
if pid == 0:
    os.execv(tool, [tool] + args)
seen, sent, deadline = b"", False, time.time() + 30
while time.time() < deadline:
    r, _, _ = select.select([fd], [], [], 0.5)
    if r:
        try:
            chunk = os.read(fd, 1024)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    if not sent and b"Enter password: " in seen:
        os.write(fd, password.encode() + b"\n")
        sent = True
_, status = os.waitpid(pid, 0)
sys.stdout.write(seen.decode(errors="replace").replace("\r", ""))
sys.stdout.write("[%d]" % os.waitstatus_to_exitcode(status))
PY
}
out=$(prompt rivalon-pw)
check "-p prompts, reads without echo, connects" $'Enter password: \nrivalon@127.0.0.1\n[0]' "$out"
out=$(prompt wrong-pw)
case "$out" in "Enter password: "$'\n'"ERROR 1045: "*"[1]") check "-p with a wrong password" x x ;;
  *) check "-p with a wrong password" "Enter password: \\nERROR 1045: ...[1]" "$out" ;; esac
setsid "$tool" -h 127.0.0.1 -P "$port" -u rivalon -p -e "SELECT 1" </dev/null >/dev/null 2>&1; rc=$?
check "-p without a terminal exit status" 1 "$rc"

# ---- the authentication opt-ins, each against an account that needs it ----
old=(-h 127.0.0.1 -P "$port" -u oldpw -pold-pw -N -e "SELECT CURRENT_USER()")
err=$("$tool" "${old[@]}" 2>&1); rc=$?
case "$err" in *MYSQL_SECURE_AUTH*) check "old password refused by default" x x ;;
  *) check "old password refused by default" "...MYSQL_SECURE_AUTH..." "$err" ;; esac
check "old password refused exit status" 1 "$rc"
out=$("$tool" "${old[@]}" --skip-secure-auth 2>&1)
check "--skip-secure-auth" "oldpw@127.0.0.1" "$out"
pam=(-h 127.0.0.1 -P "$port" -u pampw -ppam-pw --ssl-mode=DISABLED -N -e "SELECT CURRENT_USER()")
err=$("$tool" "${pam[@]}" 2>&1); rc=$?
case "$err" in *MYSQL_ENABLE_CLEARTEXT_PLUGIN*) check "clear-text password refused by default" x x ;;
  *) check "clear-text password refused by default" "...MYSQL_ENABLE_CLEARTEXT_PLUGIN..." "$err" ;; esac
check "clear-text password refused exit status" 1 "$rc"
out=$("$tool" "${pam[@]}" --enable-cleartext-plugin 2>&1)
check "--enable-cleartext-plugin" "pampw@127.0.0.1" "$out"
exit $fail
