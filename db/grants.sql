-- The game's account may run exactly the game's statements: whoever holds its credentials can
-- read and add accounts, characters and fights, lower a character's energy and add audit rows,
-- but cannot drop, delete or rewrite anything.
CREATE USER IF NOT EXISTS 'talmorin'@'%' IDENTIFIED BY 'talmorin-local';
ALTER USER 'talmorin'@'%' IDENTIFIED BY 'talmorin-local';
GRANT SELECT, INSERT ON halcyra.usuarios TO 'talmorin'@'%';
GRANT SELECT, INSERT ON halcyra.personagens TO 'talmorin'@'%';
GRANT UPDATE (energia_atual) ON halcyra.personagens TO 'talmorin'@'%';
GRANT SELECT ON halcyra.exp TO 'talmorin'@'%';
GRANT SELECT, INSERT ON halcyra.luta TO 'talmorin'@'%';
GRANT INSERT ON halcyra.log TO 'talmorin'@'%';
-- Limits no game statement comes near (each takes milliseconds; every player holds one
-- connection): a statement that runs longer than 10 s (a cross join sent with a plain client) is
-- ended by the server, and the account's connections together cannot take the whole server.
ALTER USER 'talmorin'@'%' WITH MAX_STATEMENT_TIME 10 MAX_USER_CONNECTIONS 100;
FLUSH PRIVILEGES;
