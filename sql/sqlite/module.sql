-- Tables of the station module's own. Run on every start: each statement leaves what exists.

-- The boxes the stations' intake journals handed to the cycle, one row per box, written in the
-- box's own transaction: a box found here after a crash was committed and is not run again.
CREATE TABLE IF NOT EXISTS orvex_pcp.station_intake (
    station                TEXT NOT NULL CHECK (length(station) <= 64),  -- the station's name
    line_id                INTEGER NOT NULL,  -- the line the station served (0: all of the user's)
    entry                  INTEGER NOT NULL,  -- the journal entry of the box
    received_at            TEXT NOT NULL CHECK (received_at GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    message                TEXT NOT NULL,     -- what it handed over
    outcome                TEXT NOT NULL CHECK (outcome IN ('R', 'F', 'E')),  -- recorded, refused, exception
    id_producao_automatica INTEGER NOT NULL REFERENCES producao_automatica (id_producao_automatica),
    id_lote_entrada        INTEGER REFERENCES lote_entrada (id_lote_entrada),
    CONSTRAINT pk_station_intake PRIMARY KEY (station, line_id, entry, received_at)
);

-- The produced quantity of each order item: the count and the weight of its lot entries of
-- production, kept by triggers on orvex_pcp.lote_entrada so that whoever writes lot entries keeps
-- it right, and a box reads one row instead of the item's history. No foreign key: a row of an
-- item whose entries all went elsewhere must not keep the item from being deleted.
-- Created and first counted in one write transaction, the triggers before the counts, so that no
-- lot entry is counted twice or missed; `module_step` says the counts were made.
BEGIN IMMEDIATE;

CREATE TABLE IF NOT EXISTS orvex_pcp.item_produced (
    id_item_tabela_pcp INTEGER NOT NULL,
    boxes              INTEGER NOT NULL DEFAULT 0,  -- lot entries of production
    weight             REAL NOT NULL DEFAULT 0,     -- their net kg
    CONSTRAINT pk_item_produced PRIMARY KEY (id_item_tabela_pcp)
);

-- Steps of this script that run once per database.
CREATE TABLE IF NOT EXISTS orvex_pcp.module_step (
    step TEXT NOT NULL CHECK (length(step) <= 64),
    CONSTRAINT pk_module_step PRIMARY KEY (step)
);

CREATE TRIGGER IF NOT EXISTS orvex_pcp.item_produced_insert AFTER INSERT ON lote_entrada
WHEN NEW.producao = 1 AND NEW.id_item_tabela_pcp IS NOT NULL
BEGIN
    INSERT INTO item_produced (id_item_tabela_pcp, boxes, weight)
    VALUES (NEW.id_item_tabela_pcp, 1, COALESCE(NEW.peso, 0))
    ON CONFLICT (id_item_tabela_pcp) DO UPDATE SET boxes = boxes + 1, weight = weight + excluded.weight;
END;

CREATE TRIGGER IF NOT EXISTS orvex_pcp.item_produced_delete AFTER DELETE ON lote_entrada
WHEN OLD.producao = 1 AND OLD.id_item_tabela_pcp IS NOT NULL
BEGIN
    UPDATE item_produced SET boxes = boxes - 1, weight = weight - COALESCE(OLD.peso, 0)
     WHERE id_item_tabela_pcp = OLD.id_item_tabela_pcp;
END;

-- Only a change counts: taking a weight out and putting it back need not give the same sum.
CREATE TRIGGER IF NOT EXISTS orvex_pcp.item_produced_update
AFTER UPDATE OF producao, peso, id_item_tabela_pcp ON lote_entrada
WHEN OLD.producao IS NOT NEW.producao OR OLD.peso IS NOT NEW.peso
     OR OLD.id_item_tabela_pcp IS NOT NEW.id_item_tabela_pcp
BEGIN
    UPDATE item_produced SET boxes = boxes - 1, weight = weight - COALESCE(OLD.peso, 0)
     WHERE id_item_tabela_pcp = OLD.id_item_tabela_pcp AND OLD.producao = 1;
    INSERT INTO item_produced (id_item_tabela_pcp, boxes, weight)
    SELECT NEW.id_item_tabela_pcp, 1, COALESCE(NEW.peso, 0)
     WHERE NEW.producao = 1 AND NEW.id_item_tabela_pcp IS NOT NULL
    ON CONFLICT (id_item_tabela_pcp) DO UPDATE SET boxes = boxes + 1, weight = weight + excluded.weight;
END;

INSERT INTO orvex_pcp.item_produced (id_item_tabela_pcp, boxes, weight)
SELECT id_item_tabela_pcp, COUNT(*), COALESCE(SUM(peso), 0)
  FROM orvex_pcp.lote_entrada
 WHERE producao = 1 AND id_item_tabela_pcp IS NOT NULL
   AND NOT EXISTS (SELECT 1 FROM orvex_pcp.module_step WHERE step = 'item_produced')
 GROUP BY id_item_tabela_pcp;
INSERT OR IGNORE INTO orvex_pcp.module_step (step) VALUES ('item_produced');

COMMIT;
