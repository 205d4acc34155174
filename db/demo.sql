-- Demo players for the local play server: a handful of accounts with characters and past fights,
-- so that "Lutar!" finds opponents and the ranking is not empty. Never load this into a real
-- game database: the passwords are public.
-- Safe to load again: accounts and characters that exist are kept, and the fights are only
-- added while the demo players have none.
USE halcyra;

-- Each password is the login itself, stored as the game stores every password: a salted
-- PBKDF2-HMAC-SHA256 (scheme, iterations, salt, key; see src/game/Senha.h).
INSERT IGNORE INTO usuarios (login, senha) VALUES
  ('ana', 'pbkdf2-sha256$400000$J7mxJCvCpWkruNivDpi6nw$Pqv3QrjYBqIlQP4uRcMergrvNDZVyoOj6oVpQcJbCSM'),
  ('bruno', 'pbkdf2-sha256$400000$vN/j2QsPweqdIGTCGCUWkA$khp8gT5SZnv/Z5UpCB6ZRit/BCKu3RoLvsT1jJGZ8d0'),
  ('carla', 'pbkdf2-sha256$400000$alWCI0WfqAcOzxHo3++l0A$i4IDXTyBtqmciZCQm6LsJRKfYwjBhcuZr32Ut3xmOew'),
  ('joao', 'pbkdf2-sha256$400000$co3cOOB8LM1EKqrfFgRoKw$F13zWgacLXLmgjv+OQ8XNNGo4Ax2OQ5n99fbgAGohG8'),
  ('lucia', 'pbkdf2-sha256$400000$qoUTRPS5hkQyUuo1AkDtJA$vyqctT8TvY3gu7gwAeg1RbCUb5wR3a4Q1SEURt+bWGE'),
  ('tiago', 'pbkdf2-sha256$400000$4eBOlQSA+1AcWgYGPB7V0w$0PdsXRquY+43sSPt0KeScyQmMg07P5LqwvAJfd5V+6w');

-- Ten points over attack, defence and hit points, as the creation page hands them out (attack 1,
-- defence 1 and hit points 10 before spending). Experience and level are the figures before the
-- fights below: each fight's row gives its winner 25 more through the progression trigger, and
-- every level lies where the exp table puts that experience, before and after.
INSERT IGNORE INTO personagens
  (id_conta, nome_personagem, nivel_personagem, energia_maxima, energia_atual,
   ataque, defesa, hp, xp, pontos_distribuir)
SELECT u.id_conta, d.nome, d.nivel, 10, d.energia, d.ataque, d.defesa, d.hp, d.xp, d.pontos
  FROM usuarios u
  JOIN (SELECT 'ana' AS login, 'Ana Lâmina' AS nome, 3 AS nivel, 9 AS energia,
               7 AS ataque, 3 AS defesa, 12 AS hp, 300 AS xp, 0 AS pontos
        UNION ALL SELECT 'bruno', 'Bruno Escudo', 2, 10, 2, 8, 12, 125, 0
        UNION ALL SELECT 'carla', 'Carla "Corvo"', 4, 7, 5, 4, 13, 525, 0
        UNION ALL SELECT 'joao', 'João d''Ávila', 1, 10, 3, 3, 15, 50, 1
        UNION ALL SELECT 'lucia', 'Lúcia', 6, 6, 6, 5, 11, 1225, 0
        UNION ALL SELECT 'tiago', 'Tiago Trovão', 2, 10, 4, 2, 16, 175, 0) d
    ON d.login = u.login;

INSERT INTO luta (id_conta_ganhadora, id_conta_perdedora, data_luta)
SELECT g.id_conta, p.id_conta, NOW() - INTERVAL f.dias DAY
  FROM (SELECT 'lucia' AS ganhador, 'ana' AS perdedor, 9 AS dias
        UNION ALL SELECT 'lucia', 'bruno', 8
        UNION ALL SELECT 'lucia', 'tiago', 7
        UNION ALL SELECT 'carla', 'joao', 6
        UNION ALL SELECT 'carla', 'ana', 5
        UNION ALL SELECT 'ana', 'joao', 4
        UNION ALL SELECT 'lucia', 'carla', 3
        UNION ALL SELECT 'tiago', 'bruno', 2
        UNION ALL SELECT 'ana', 'tiago', 1) f
  JOIN usuarios g ON g.login = f.ganhador
  JOIN usuarios p ON p.login = f.perdedor
 WHERE NOT EXISTS (SELECT 1 FROM luta l
                     JOIN usuarios u ON u.id_conta IN (l.id_conta_ganhadora, l.id_conta_perdedora)
                    WHERE u.login IN ('ana', 'bruno', 'carla', 'joao', 'lucia', 'tiago'));
