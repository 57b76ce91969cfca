#pragma once

#include "DbDataset.h"

#include <QString>

// The accounting inconsistencies of a failed online accounting run, on the calling thread's
// connection. Database failures throw DatabaseError.
namespace InconsistenciaContabil {
// True for an error raised by the host's online accounting.
bool isAccountingError(const QString &message);
// Has the database record the inconsistencies of this connection's failed run; returns the
// highest id recorded so far, which bounds what limpa() removes.
qlonglong grava();
// The statement of Q_Inconsistencia: every column plus the description cut to 250 characters.
QString listSql();
void abre(DbDataset &dataset);
// Resets the accounting package's state and removes the recorded rows up to `ultimo`, so rows that
// another station records meanwhile are left for it.
void limpa(qlonglong ultimo);
} // namespace InconsistenciaContabil
