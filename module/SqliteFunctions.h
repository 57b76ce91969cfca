#pragma once

#include <QString>

struct sqlite3;

// Per-connection state that the registered functions read; lives as long as the connection.
struct SqliteSession {
    QString user;
    QString sessionId;
    int empresa = 1;
};

// The generic functions that PostgreSQL has under the same names (agora, usuario_sessao,
// data_sem_hora, soma_dias, hora_minuto, proximo_valor, orvex_sessao). Takes ownership of `session`.
void registerSqliteFunctions(sqlite3 *db, SqliteSession *session);

// The host's stored routines (set_nls_parameters, pkg_orvex_*, ...). Uses `session`, owned elsewhere.
void registerSqliteRoutines(sqlite3 *db, SqliteSession *session);
