#pragma once

#include <QString>

enum class Engine { Sqlite, Postgres };

// Where a station's database lives:
//   sqlite:/path/to/folder[?user=NAME]
//   postgresql://user[:password]@host[:port]/dbname
struct DatabaseUri {
    Engine engine = Engine::Sqlite;
    QString folder;   // SQLite: the folder of schema files
    QString host;     // PostgreSQL
    int port = 5432;  // PostgreSQL
    QString database; // PostgreSQL
    QString user;
    QString password;

    // Throws AppError on anything it cannot read.
    static DatabaseUri parse(const QString &text);
    // The URI without its password, fit for logs and messages.
    QString redacted() const;
};
