#pragma once

#include "module/DatabaseUri.h"

#include <QList>
#include <QString>

// The commissioning check: tries what a station needs on its lines (the database, the line's
// equipment, the printers, the label layouts) and records nothing. No production row, no lot
// entry, no label, no tag the line acts on, no session parameter, no table is written.

struct CommissioningCheck {
    enum class Kind { Database, Schema, Line, Station, Equipment, Reader, Scale, Tags, Printer, Layout };
    Kind kind = Kind::Database;
    QString name; // what was tried: "Banco de dados", "Impressora \"tcp://...\""
    bool ok = false;
    QString detail; // what was found
    QString fix;    // how to put it right; empty when ok
    int line = 0;   // the production line it belongs to; 0 for the station's own checks
};

struct CommissioningRequest {
    DatabaseUri database;
    // A line's id or description (any case); empty: every active automated line.
    QString line;
    QString station;
    // The longest any one wait for a peer may take.
    int waitMs = 3000;
};

namespace Commissioning {
// Runs every check, one after the other, on the calling thread, and returns them in the order
// they ran. A check that cannot run because an earlier one failed (no database) is not listed.
QList<CommissioningCheck> run(const CommissioningRequest &request);
bool allOk(const QList<CommissioningCheck> &checks);
// "OK   name: detail" or "FALHA name: detail — fix".
QString lineOf(const CommissioningCheck &check);
} // namespace Commissioning
