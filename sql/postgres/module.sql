-- Tables of the station module's own. Run on every start: each statement leaves what exists.
-- Quiet about what exists already: the notices would fill the station's log at every start.
SET client_min_messages = warning;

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
