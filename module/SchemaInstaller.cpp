/*
 * Loads SQL scripts from the Qt resources and runs them on a connection the caller supplies.
 * Schema and module scripts come in one variant per engine, while the demo seed is shared by both.
 * The demo steps need the schema in place, and they run in order: the seed inserts fixed names,
 * then updates put in the logo and the real station and user.
 */
#include "SchemaInstaller.h"

#include "AppError.h"
#include "Database.h"
#include "DbQuery.h"

#include <QFile>
#include <initializer_list>

QString SchemaInstaller::script(const QString &path) {
    QFile file(QStringLiteral(":/sql/") + path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Script %1 não encontrado.").arg(path));
    return QString::fromUtf8(file.readAll());
}

void SchemaInstaller::installSchema(QSqlDatabase &db) {
    if (Database::engine(db) == Engine::Postgres) {
        Database::runScript(db, script(QStringLiteral("postgres/schema.sql")));
        Database::runScript(db, script(QStringLiteral("postgres/routines.sql")));
    } else {
        // SQLite has no stored routines; the counterparts of routines.sql are C++ functions
        // registered on each connection.
        Database::runScript(db, script(QStringLiteral("sqlite/schema.sql")));
    }
    installModuleTables(db);
}

void SchemaInstaller::installModuleTables(QSqlDatabase &db) {
    Database::runScript(db, script(Database::engine(db) == Engine::Postgres
                                       ? QStringLiteral("postgres/module.sql")
                                       : QStringLiteral("sqlite/module.sql")));
}

void SchemaInstaller::installDemoLogo(QSqlDatabase &db) {
    QFile file(QStringLiteral(":/sql/demo/logo.png"));
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Logotipo da demonstração não encontrado."));
    DbQuery q(db);
    // An UPDATE, so company 1 must already exist: without that row it changes nothing and still
    // succeeds.
    q.prepare(QStringLiteral("UPDATE orvex_fis.empresa SET logotipo = :logo WHERE codigo_empresa = 1"));
    q.bind(QStringLiteral("logo"), file.readAll());
    q.exec();
}

void SchemaInstaller::installDemo(QSqlDatabase &db, const QString &station, const QString &user) {
    Database::runScript(db, script(QStringLiteral("demo/seed.sql")));
    installDemoLogo(db);
    // One name is enough, as rename() skips an empty one: station "PC01" with no user changes only
    // the station columns.
    if (!station.isEmpty() || !user.isEmpty())
        adaptDemo(db, station, user);
}

namespace {

// Both must equal the values in demo/seed.sql, or the renames match no rows.
const char *const kDemoStation = "ESTACAO_DEMO";
const char *const kDemoUser = "orvex";

struct Column {
    const char *table;
    const char *name;
};

// Columns of the demo plant that hold its station's name or its user's name.
const std::initializer_list<Column> kStationColumns = {
    {"orvex_pcp.parametro_balanca", "estacao"},
    {"orvex_pcp.lote_entrada", "nome_terminal"},
};
const std::initializer_list<Column> kUserColumns = {
    {"orvex_pcp.usuario_linha_producao", "usuario"},
    {"orvex_pcp.producao_automatica", "usuario_criacao"},
    {"orvex_pcp.lote_entrada", "usuario_criacao"},
    {"orvex_pcp.pre_etiqueta", "user_separacao_amostra"},
};

void rename(QSqlDatabase &db, std::initializer_list<Column> columns, const QString &from, const QString &to) {
    if (to.isEmpty() || to == from)
        return;
    for (const Column &c : columns) {
        DbQuery q(db);
        // Identifiers cannot be bound, so they are inserted from the constant lists above; the
        // values are bound.
        q.prepare(QStringLiteral("UPDATE %1 SET %2 = :novo WHERE %2 = :antigo")
                      .arg(QLatin1String(c.table), QLatin1String(c.name)));
        q.bind(QStringLiteral("novo"), to);
        q.bind(QStringLiteral("antigo"), from);
        q.exec();
    }
}

} // namespace

// Searches for the original demo names, so once they are replaced a second call with other names
// finds nothing.
void SchemaInstaller::adaptDemo(QSqlDatabase &db, const QString &station, const QString &user) {
    rename(db, kStationColumns, QLatin1String(kDemoStation), station);
    rename(db, kUserColumns, QLatin1String(kDemoUser), user);
}
