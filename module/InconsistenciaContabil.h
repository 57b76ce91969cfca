#pragma once

#include "DbDataset.h"

#include <QString>

// The accounting inconsistencies of a failed online accounting run, on the calling thread's
// connection. Stations share the table: each session lists and clears only the rows it recorded.
// Database failures throw DatabaseError.
namespace InconsistenciaContabil {
// True for an error raised by the host's online accounting.
bool isAccountingError(const QString &message);
// Has the database record the inconsistencies of this session's failed run.
void grava();
// The statement of Q_Inconsistencia: every column plus the description cut to 250 characters, of
// this session's rows.
QString listSql();
void abre(DbDataset &dataset);
// Resets the accounting package's state and removes this session's recorded rows; rows of other
// sessions stay for them.
void limpa();
} // namespace InconsistenciaContabil
