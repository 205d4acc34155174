#!/usr/bin/env bash
# Accounts for the TLS tests: one that must come over TLS, one that must also show a client
# certificate signed by the test CA. Runs after the server started, with TESTDB_DIR set.
set -euo pipefail

sql() { mariadb --no-defaults --protocol=socket -S "$TESTDB_DIR/mysqld.sock" -uroot "$@"; }

sql <<SQL
CREATE USER 'tlsuser'@'127.0.0.1' IDENTIFIED BY 'tls-pw' REQUIRE SSL;
GRANT USAGE ON *.* TO 'tlsuser'@'127.0.0.1';
CREATE USER 'x509user'@'127.0.0.1' IDENTIFIED BY 'x509-pw' REQUIRE X509;
GRANT USAGE ON *.* TO 'x509user'@'127.0.0.1';
SQL
