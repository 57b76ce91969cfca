#pragma once

#include <QSqlDatabase>
#include <QString>

// Builds the host database from the scripts kept in the module's resources.
namespace SchemaInstaller {
// Tables, sequences and routines of the connection's engine, on an empty database.
void installSchema(QSqlDatabase &db);
// The module's own tables, on a database that may already have them (a plant's, at every start).
void installModuleTables(QSqlDatabase &db);
// The demo plant. Its station-keyed rows are made for `station` and its user's lines for `user`.
void installDemo(QSqlDatabase &db, const QString &station, const QString &user);
// The demo company's logo (sql/demo/logo.png) into its row, bound: the engines share no picture literal.
void installDemoLogo(QSqlDatabase &db);
// Renames the demo station and user of an installed demo plant.
void adaptDemo(QSqlDatabase &db, const QString &station, const QString &user);
// The text of a script of the resources, e.g. "postgres/schema.sql".
QString script(const QString &path);
} // namespace SchemaInstaller
