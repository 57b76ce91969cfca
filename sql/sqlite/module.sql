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
