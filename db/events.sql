-- Energy recharges on the server, never in the client: every 10 minutes each character below its
-- maximum gets one point back. The event runs only where the server's event scheduler is on
-- (the play server turns it on; the test server leaves it off, so tests see no change behind
-- their back).
--
-- The event runs as its own locked account, which nobody can log in with and which may only read
-- and raise the energy columns: the game account keeps no UPDATE beyond what the client sends.
USE halcyra;

CREATE USER IF NOT EXISTS 'halcyra_recarga'@'localhost' ACCOUNT LOCK;
ALTER USER 'halcyra_recarga'@'localhost' ACCOUNT LOCK;
-- EVENT on the database is what the scheduler demands of an event's definer.
GRANT EVENT ON halcyra.* TO 'halcyra_recarga'@'localhost';
GRANT SELECT (energia_atual, energia_maxima), UPDATE (energia_atual)
  ON halcyra.personagens TO 'halcyra_recarga'@'localhost';

-- A character with negative energy (a flight stores whatever the client computed) climbs back
-- one point per tick like any other.
CREATE OR REPLACE DEFINER = 'halcyra_recarga'@'localhost' EVENT ev_recarga_energia
  ON SCHEDULE EVERY 10 MINUTE
  ON COMPLETION PRESERVE
  ENABLE
  COMMENT 'one point of energy every 10 minutes up to energia_maxima'
  DO UPDATE personagens
        SET energia_atual = LEAST(energia_atual + 1, energia_maxima)
      WHERE energia_atual < energia_maxima;
