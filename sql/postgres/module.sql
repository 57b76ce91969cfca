-- Tables of the station module's own. Run on every start: each statement leaves what exists.
-- Quiet about what exists already: the notices would fill the station's log at every start.
SET client_min_messages = warning;

-- The produced quantity of each order item: the count and the weight of its lot entries of
-- production, kept by triggers on orvex_pcp.lote_entrada so that whoever writes lot entries (the
-- stations, the host's programs) keeps it right, and a box reads one row instead of the item's
-- history. The trigger's update holds the item's row until the writer commits: two stations
-- recording into one item take turns for that moment. No foreign key: a row of an item whose
-- entries all went elsewhere must not keep the item from being deleted.
-- Several stations may start at once: the advisory lock (held to the end of this script's
-- transaction, so the tables below are created by one station at a time too) lets one of them
-- create the table, its triggers and its first counts; the share lock on the lot entries keeps
-- them from being written between the triggers' creation and the counts.
DO $install$
BEGIN
    PERFORM pg_advisory_xact_lock(CAST(x'4F52564D4F44' AS bigint));
    -- Steps of this script that run once per database (SQLite decides by it; kept here alike).
    CREATE TABLE IF NOT EXISTS orvex_pcp.module_step (
        step varchar(64) NOT NULL,
        CONSTRAINT pk_module_step PRIMARY KEY (step)
    );
    IF to_regclass('orvex_pcp.item_produced') IS NOT NULL THEN
        RETURN;
    END IF;
    CREATE TABLE orvex_pcp.item_produced (
        id_item_tabela_pcp integer NOT NULL,
        boxes              integer NOT NULL DEFAULT 0,           -- lot entries of production
        weight             double precision NOT NULL DEFAULT 0,  -- their net kg
        CONSTRAINT pk_item_produced PRIMARY KEY (id_item_tabela_pcp)
    );
    CREATE FUNCTION orvex_pcp.item_produced_count() RETURNS trigger LANGUAGE plpgsql AS $count$
    BEGIN
        IF TG_OP <> 'INSERT' THEN
            IF OLD.producao = 1 AND OLD.id_item_tabela_pcp IS NOT NULL THEN
                UPDATE orvex_pcp.item_produced
                   SET boxes = boxes - 1, weight = weight - COALESCE(OLD.peso, 0)
                 WHERE id_item_tabela_pcp = OLD.id_item_tabela_pcp;
            END IF;
        END IF;
        IF TG_OP <> 'DELETE' THEN
            IF NEW.producao = 1 AND NEW.id_item_tabela_pcp IS NOT NULL THEN
                INSERT INTO orvex_pcp.item_produced AS p (id_item_tabela_pcp, boxes, weight)
                VALUES (NEW.id_item_tabela_pcp, 1, COALESCE(NEW.peso, 0))
                ON CONFLICT (id_item_tabela_pcp)
                DO UPDATE SET boxes = p.boxes + 1, weight = p.weight + EXCLUDED.weight;
            END IF;
        END IF;
        RETURN NULL;
    END
    $count$;
    CREATE TRIGGER item_produced_insert AFTER INSERT ON orvex_pcp.lote_entrada
        FOR EACH ROW EXECUTE FUNCTION orvex_pcp.item_produced_count();
    CREATE TRIGGER item_produced_delete AFTER DELETE ON orvex_pcp.lote_entrada
        FOR EACH ROW EXECUTE FUNCTION orvex_pcp.item_produced_count();
    -- Only a change counts: taking a weight out and putting it back need not give the same sum.
    CREATE TRIGGER item_produced_update AFTER UPDATE OF producao, peso, id_item_tabela_pcp
        ON orvex_pcp.lote_entrada FOR EACH ROW
        WHEN (OLD.producao IS DISTINCT FROM NEW.producao OR OLD.peso IS DISTINCT FROM NEW.peso
              OR OLD.id_item_tabela_pcp IS DISTINCT FROM NEW.id_item_tabela_pcp)
        EXECUTE FUNCTION orvex_pcp.item_produced_count();
    LOCK TABLE orvex_pcp.lote_entrada IN SHARE MODE;
    INSERT INTO orvex_pcp.item_produced (id_item_tabela_pcp, boxes, weight)
    SELECT id_item_tabela_pcp, COUNT(*), COALESCE(SUM(peso), 0)
      FROM orvex_pcp.lote_entrada
     WHERE producao = 1 AND id_item_tabela_pcp IS NOT NULL
     GROUP BY id_item_tabela_pcp;
    INSERT INTO orvex_pcp.module_step (step) VALUES ('item_produced') ON CONFLICT DO NOTHING;
END
$install$;

-- The boxes the stations' intake journals handed to the cycle, one row per box, written in the
-- box's own transaction: a box found here after a crash was committed and is not run again.
CREATE TABLE IF NOT EXISTS orvex_pcp.station_intake (
    station                varchar(64) NOT NULL,  -- the station's name
    line_id                integer NOT NULL,      -- the line the station served (0: all of the user's)
    entry                  bigint NOT NULL,       -- the journal entry of the box
    received_at            timestamp(0) NOT NULL, -- when the equipment handed the box over
    message                text NOT NULL,         -- what it handed over
    outcome                char(1) NOT NULL CHECK (outcome IN ('R', 'F', 'E')),  -- recorded, refused, exception
    id_producao_automatica bigint NOT NULL REFERENCES orvex_pcp.producao_automatica (id_producao_automatica),
    id_lote_entrada        bigint REFERENCES orvex_pcp.lote_entrada (id_lote_entrada),
    CONSTRAINT pk_station_intake PRIMARY KEY (station, line_id, entry, received_at)
);

RESET client_min_messages;
