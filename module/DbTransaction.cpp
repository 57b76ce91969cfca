#include "DbTransaction.h"

#include "AppError.h"
#include "Database.h"
#include "Telemetry.h"

namespace {
// Open transactions of this thread's connection, outermost first.
thread_local int depth = 0;
} // namespace

DbTransaction::DbTransaction() : m_db(Database::forThread()) {
    m_level = depth + 1;
    const bool sqlite = Database::engine(m_db) == Engine::Sqlite;
    if (m_level == 1)
        Database::runScript(m_db, sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    else
        Database::runScript(m_db, QStringLiteral("SAVEPOINT level_%1").arg(m_level));
    depth = m_level;
    m_open = true;
}

DbTransaction::~DbTransaction() {
    if (!m_open)
        return;
    try {
        end(false);
    } catch (...) {
        // A connection that is gone has rolled back by itself.
    }
}

bool DbTransaction::active() {
    return depth > 0;
}

void DbTransaction::commit() {
    end(true);
}

void DbTransaction::rollback() {
    end(false);
}

void DbTransaction::end(bool keep) {
    if (!m_open)
        return;
    m_open = false;
    depth = m_level - 1;
    if (m_level == 1) {
        if (!keep) {
            Database::runScript(m_db, QStringLiteral("ROLLBACK"));
            return;
        }
        try {
            // The server answers the commit of a failed transaction with a rollback, not an error.
            if (Database::transactionFailed(m_db))
                throw DatabaseError(QStringLiteral("Transação desfeita: um comando dela falhou."));
            Database::runScript(m_db, QStringLiteral("COMMIT"));
        } catch (...) {
            if (Database::connectionLost(m_db))
                Telemetry::seenFailing(Telemetry::Peer::Database,
                                       QStringLiteral("Conexão perdida ao confirmar a transação."));
            // SQLite keeps a transaction whose commit failed (busy) open: it must not linger.
            try {
                Database::runScript(m_db, QStringLiteral("ROLLBACK"));
            } catch (...) {
            }
            throw;
        }
        Telemetry::seenWell(Telemetry::Peer::Database);
        return;
    }
    const QString name = QStringLiteral("level_%1").arg(m_level);
    if (keep)
        Database::runScript(m_db, QStringLiteral("RELEASE SAVEPOINT ") + name);
    else
        Database::runScript(m_db, QStringLiteral("ROLLBACK TO SAVEPOINT %1; RELEASE SAVEPOINT %1").arg(name));
}
