#pragma once

#include <QString>
#include <QTextStream>

// `--check`: runs the commissioning check on the database `uriText` (its password from
// `passwordFile` as the launcher takes it) for the station `station` (one line, or every line when
// `line` is empty), prints one line per check and returns the exit status: 0 when every check
// passed, 1 when one failed, 2 when the database address or the password file cannot be read.
int runCommissioningCheck(const QString &uriText, const QString &passwordFile, const QString &line,
                          const QString &station, QTextStream &out, QTextStream &err);
