-- The game database. Integer columns the client reads through typed integer fields are plain
-- signed INT: an unsigned, 64-bit or TINYINT(1) column would not bind to those fields.
CREATE DATABASE IF NOT EXISTS halcyra CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
USE halcyra;

CREATE TABLE IF NOT EXISTS usuarios (
  id_conta INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  login    VARCHAR(100) NOT NULL,
  -- Compared byte for byte: a password differing only in case, accents or trailing blanks is
  -- another password (a NO PAD collation: utf8mb4_bin would pad the shorter text with blanks).
  senha    VARCHAR(100) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NOT NULL,
  UNIQUE KEY uq_usuarios_login (login)
) ENGINE=InnoDB;

-- A database made before senha was NO PAD: the same column, compared exactly. Running this file
-- again on an existing database brings it up to date and changes nothing else.
ALTER TABLE usuarios MODIFY senha VARCHAR(100) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NOT NULL;

CREATE TABLE IF NOT EXISTS personagens (
  id_conta          INT NOT NULL PRIMARY KEY,
  nome_personagem   VARCHAR(100) NOT NULL,
  nivel_personagem  INT NOT NULL DEFAULT 1,
  energia_maxima    INT NOT NULL DEFAULT 10,
  energia_atual     INT NOT NULL DEFAULT 10,
  ataque            INT NOT NULL DEFAULT 0,
  defesa            INT NOT NULL DEFAULT 0,
  hp                INT NOT NULL DEFAULT 0,
  xp                INT NOT NULL DEFAULT 0,
  pontos_distribuir INT NOT NULL DEFAULT 0,
  CONSTRAINT fk_personagens_conta FOREIGN KEY (id_conta) REFERENCES usuarios (id_conta)
) ENGINE=InnoDB;

CREATE TABLE IF NOT EXISTS exp (
  nivel INT NOT NULL PRIMARY KEY,
  exp   INT NOT NULL
) ENGINE=InnoDB;

CREATE TABLE IF NOT EXISTS luta (
  id_luta             INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  id_conta_ganhadora  INT NOT NULL,
  id_conta_perdedora  INT NULL DEFAULT NULL,
  data_luta           TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY ix_luta_ganhadora (id_conta_ganhadora)
) ENGINE=InnoDB;

CREATE TABLE IF NOT EXISTS log (
  id_log             INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  tipo_log           VARCHAR(50)  NULL,
  id_conta           INT          NULL,
  descricao_log      VARCHAR(255) NULL,
  ip_log             VARCHAR(64)  NULL,
  usuario_so_log     VARCHAR(255) NULL,
  nome_estacao_log   VARCHAR(255) NULL,
  mac_log            VARCHAR(64)  NULL,
  versao_sistema_log VARCHAR(32)  NULL,
  ip_internet_log    VARCHAR(64)  NULL,
  data_log           TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
) ENGINE=InnoDB;

INSERT IGNORE INTO exp (nivel, exp) VALUES
  (1, 100), (2, 250), (3, 450), (4, 700), (5, 1000),
  (6, 1400), (7, 1900), (8, 2500), (9, 3200), (10, 4000);

-- ---------------------------------------------------------------------------------------------
-- Older play databases: fights recorded before the loser was kept. The game writes the loser
-- with every row, so such a luta gets the column (and the winner's index) here.
ALTER TABLE luta ADD COLUMN IF NOT EXISTS id_conta_perdedora INT NULL DEFAULT NULL
  AFTER id_conta_ganhadora;
ALTER TABLE luta ADD COLUMN IF NOT EXISTS data_luta TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP;
CREATE INDEX IF NOT EXISTS ix_luta_ganhadora ON luta (id_conta_ganhadora);

-- ---------------------------------------------------------------------------------------------
-- Progression, kept by the database: every luta row gives its winner's character 25 points of
-- experience, and the level rises while the experience has reached the exp goal of the level
-- (up to the highest level the exp table has). The client sends no statement for it and its
-- account gets no write on xp or nivel_personagem: the trigger runs as its own locked account,
-- which may only read the experience table and raise those two columns.
CREATE USER IF NOT EXISTS 'halcyra_progresso'@'localhost' ACCOUNT LOCK;
ALTER USER 'halcyra_progresso'@'localhost' ACCOUNT LOCK;
-- TRIGGER on the fired table is what the server demands of a trigger's definer; the new row's
-- winner is read through a column grant.
GRANT TRIGGER ON halcyra.luta TO 'halcyra_progresso'@'localhost';
GRANT SELECT (id_conta_ganhadora) ON halcyra.luta TO 'halcyra_progresso'@'localhost';
GRANT SELECT ON halcyra.exp TO 'halcyra_progresso'@'localhost';
GRANT SELECT (id_conta, xp, nivel_personagem), UPDATE (xp, nivel_personagem)
  ON halcyra.personagens TO 'halcyra_progresso'@'localhost';

-- One statement: the new level is the first level from the current one whose goal the new
-- experience has not reached, or the table's highest level when it has reached them all; a level
-- never falls. A winner without a character (an account id from an old row) changes nothing.
CREATE OR REPLACE DEFINER = 'halcyra_progresso'@'localhost' TRIGGER tr_luta_progresso
  AFTER INSERT ON luta FOR EACH ROW
  UPDATE personagens p
     SET p.nivel_personagem = GREATEST(p.nivel_personagem, COALESCE(
           (SELECT MIN(e.nivel) FROM exp e
             WHERE e.nivel >= p.nivel_personagem AND e.exp > p.xp + 25),
           (SELECT MAX(e.nivel) FROM exp e), p.nivel_personagem)),
         p.xp = p.xp + 25
   WHERE p.id_conta = NEW.id_conta_ganhadora;

-- ---------------------------------------------------------------------------------------------
-- Players' passwords. senha holds what the game derives from the password, never the password:
-- "pbkdf2-sha256$<iterations>$<salt>$<key>" (src/game/Senha.h). sal is the part a login needs
-- before it can derive the value to compare: read by the login, so the server's own comparison
-- of logins (case and accents ignored) picks the account's salt. Rows from before the hash have
-- no sal until scripts/convert-passwords.sh has converted them.
ALTER TABLE usuarios ADD COLUMN IF NOT EXISTS sal VARCHAR(100) AS
  (CASE WHEN senha LIKE 'pbkdf2-sha256$%' THEN SUBSTRING_INDEX(senha, '$', 3) END) VIRTUAL;

-- ---------------------------------------------------------------------------------------------
-- Rules the database keeps against forged state. Every copy of the game carries the game
-- account's credentials, so whatever that account may do, any player may do with a plain MySQL
-- client: these triggers refuse what no game could have written. They bind every account but
-- the server's administrator (root), who loads data and could drop them anyway.
--   personagens: energy within 0 .. energia_maxima (a value below it from before may only
--   climb); a new character as the creation page makes it: level 1, no experience, energy
--   10 of 10, attack >= 1, defence >= 1, hit points >= 10 and attack + defence + hit points +
--   points left = 22 (1 + 1 + 10 before spending, and the ten points).
--   luta: a fight between two different accounts that both have a character.
-- Experience and level are never granted to the game account (db/grants.sql).
-- Safe to load again: the triggers are replaced.
DELIMITER //

CREATE OR REPLACE TRIGGER tg_personagens_regras_insert BEFORE INSERT ON personagens
FOR EACH ROW
BEGIN
  IF SUBSTRING_INDEX(USER(), '@', 1) <> 'root' THEN
    IF NEW.nivel_personagem <> 1 OR NEW.xp <> 0 OR NEW.energia_maxima <> 10
       OR NEW.energia_atual <> 10 THEN
      SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
        'Personagem recusado: um personagem novo começa no nível 1, sem experiência, com 10 de 10 de energia';
    END IF;
    IF NEW.ataque < 1 OR NEW.defesa < 1 OR NEW.hp < 10 OR NEW.pontos_distribuir < 0
       OR NEW.ataque + NEW.defesa + NEW.hp + NEW.pontos_distribuir <> 22 THEN
      SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
        'Personagem recusado: ataque >= 1, defesa >= 1, hp >= 10 e ataque + defesa + hp + pontos a distribuir = 22';
    END IF;
  END IF;
END//

CREATE OR REPLACE TRIGGER tg_personagens_regras_update BEFORE UPDATE ON personagens
FOR EACH ROW
BEGIN
  IF SUBSTRING_INDEX(USER(), '@', 1) <> 'root'
     AND NEW.energia_atual <> OLD.energia_atual
     AND (NEW.energia_atual > NEW.energia_maxima
          OR (NEW.energia_atual < 0 AND NEW.energia_atual <= OLD.energia_atual)) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
      'Energia recusada: energia_atual fica entre 0 e energia_maxima';
  END IF;
END//

CREATE OR REPLACE TRIGGER tg_luta_regras_insert BEFORE INSERT ON luta
FOR EACH ROW
BEGIN
  IF SUBSTRING_INDEX(USER(), '@', 1) <> 'root' THEN
    IF NEW.id_conta_perdedora IS NULL OR NEW.id_conta_ganhadora = NEW.id_conta_perdedora THEN
      SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
        'Luta recusada: vencedor e perdedor são contas diferentes';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM personagens WHERE id_conta = NEW.id_conta_ganhadora)
       OR NOT EXISTS (SELECT 1 FROM personagens WHERE id_conta = NEW.id_conta_perdedora) THEN
      SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
        'Luta recusada: vencedor e perdedor precisam ter personagem';
    END IF;
  END IF;
END//

DELIMITER ;
