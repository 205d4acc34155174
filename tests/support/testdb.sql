-- Accounts of the private test server (never of a real one). They are bound to the loopback
-- address the server listens on (and to its socket), and none may read or write the server's
-- files: the server's FILE privilege is withheld even from the all-privileges account.
DELETE FROM mysql.global_priv WHERE User = '';
FLUSH PRIVILEGES;
CREATE USER IF NOT EXISTS 'rivalon'@'127.0.0.1' IDENTIFIED BY 'rivalon-pw';
GRANT ALL PRIVILEGES ON *.* TO 'rivalon'@'127.0.0.1' WITH GRANT OPTION;
REVOKE FILE ON *.* FROM 'rivalon'@'127.0.0.1';
CREATE USER IF NOT EXISTS 'rivalon'@'localhost' IDENTIFIED BY 'rivalon-pw';
GRANT ALL PRIVILEGES ON *.* TO 'rivalon'@'localhost' WITH GRANT OPTION;
REVOKE FILE ON *.* FROM 'rivalon'@'localhost';
CREATE USER IF NOT EXISTS 'nopw'@'127.0.0.1';
GRANT ALL PRIVILEGES ON rivalon_test.* TO 'nopw'@'127.0.0.1';
CREATE DATABASE IF NOT EXISTS rivalon_test CHARACTER SET utf8mb4;
FLUSH PRIVILEGES;
