#include "Database.h"

#include "AppError.h"
#include "DbQuery.h"
#include "ModuleSettings.h"
#include "SqliteFunctions.h"
#include "StatementCache.h"
#include "Telemetry.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>

namespace {

const char *const kSchemas[] = {"orvex", "orvex_pcp", "orvex_ven", "orvex_fis", "orvex_mat", "orvex_pec"};

QMutex primaryMutex;
QString primaryConnection;
QThread *primaryThread = nullptr;
std::function<void()> connector;

// What the primary's session carries beyond the link itself. A clone takes it over when it opens
// and again whenever it changes, so a thread sees the same role, formats and company as the host.
struct SessionState {
    QString sessionId;
    // PostgreSQL: settings changed in the session, the role last; SQLite: none.
    QList<QPair<QString, QString>> settings;
    int empresa = 1; // SQLite; PostgreSQL keeps it among the settings
};
SessionState sessionState;
int sessionGeneration = 0; // advanced by every change of sessionState
int primaryGeneration = 0; // the state the primary connection has

// A clone opened for one thread; closed and removed when that thread ends.
struct ThreadConnection {
    QString name;
    QString primary;    // the connection it was cloned from
    int generation = 0; // the session state it has; -1 when applying one failed
    void release() {
        if (name.isEmpty())
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        name.clear();
        primary.clear();
    }
    ~ThreadConnection() { release(); }
};
thread_local ThreadConnection threadConnection;
std::atomic<int> cloneCounter{0};

sqlite3 *sqliteHandle(const QSqlDatabase &db) {
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(v.data());
}

PGconn *postgresHandle(const QSqlDatabase &db) {
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "pg_conn*") != 0)
        return nullptr;
    return *static_cast<PGconn *const *>(v.data());
}

void execOrThrow(QSqlDatabase &db, const QString &sql) {
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw DatabaseError(q.lastError().text());
}

void prepareSqlite(QSqlDatabase &db, const QString &sessionId) {
    sqlite3 *handle = sqliteHandle(db);
    if (!handle)
        throw DatabaseError(QStringLiteral("Conexão SQLite sem identificador nativo."));
    const QString folder = QFileInfo(db.databaseName()).absolutePath();
    execOrThrow(db,
                QStringLiteral("PRAGMA busy_timeout = %1").arg(ModuleSettings::sqliteBusyTimeout().count()));
    for (const char *schema : kSchemas) {
        QSqlQuery attach(db);
        attach.prepare(QStringLiteral("ATTACH DATABASE :file AS %1").arg(QLatin1String(schema)));
        attach.bindValue(QStringLiteral(":file"),
                         QDir(folder).filePath(QLatin1String(schema) + QLatin1String(".db")));
        if (!attach.exec())
            throw DatabaseError(attach.lastError().text());
        execOrThrow(db, QStringLiteral("PRAGMA %1.journal_mode = WAL").arg(QLatin1String(schema)));
        // A box the station reported recorded must survive a power cut, as its journal entry does.
        execOrThrow(db, QStringLiteral("PRAGMA %1.synchronous = FULL").arg(QLatin1String(schema)));
    }
    execOrThrow(db, QStringLiteral("PRAGMA foreign_keys = ON"));
    execOrThrow(db, QStringLiteral("PRAGMA trusted_schema = ON"));
    auto *session = new SqliteSession;
    session->user = db.userName();
    session->sessionId = sessionId;
    registerSqliteFunctions(handle, session);
    registerSqliteRoutines(handle, session);
}

QString literal(PGconn *connection, const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    char *quoted = PQescapeLiteral(connection, utf8.constData(), size_t(utf8.size()));
    if (!quoted)
        throw DatabaseError(QString::fromUtf8(PQerrorMessage(connection)).trimmed());
    const QString result = QString::fromUtf8(quoted);
    PQfreemem(quoted);
    return result;
}

using Settings = QList<QPair<QString, QString>>;

// The statements that set `settings` in the session, the role last (once it is set, settings
// reserved to the connecting user would be refused).
QString settingStatements(PGconn *connection, const Settings &settings) {
    QStringList plain;
    QString role;
    for (const auto &[name, value] : settings) {
        const QString call = QStringLiteral("set_config(%1, %2, false)")
                                 .arg(literal(connection, name), literal(connection, value));
        if (name == QLatin1String("role"))
            role = QStringLiteral("SELECT ") + call + QStringLiteral(";\n");
        else
            plain << call;
    }
    QString script;
    if (!plain.isEmpty())
        script = QStringLiteral("SELECT ") + plain.join(QStringLiteral(", ")) + QStringLiteral(";\n");
    return script + role;
}

// Rows of sessions that ended without cleaning up after themselves.
const char *const kPurgePostgres = R"(DO $purge$ BEGIN
IF to_regclass('orvex.clausula_in_dados') IS NOT NULL THEN
  DELETE FROM orvex.clausula_in_dados WHERE criado < soma_dias(agora(), -1);
END IF;
IF to_regclass('orvex.orvex_session_dados') IS NOT NULL THEN
  DELETE FROM orvex.orvex_session_dados WHERE criado < soma_dias(agora(), -1);
END IF;
END $purge$;
)";

// The whole set-up of a new session in one round trip: the statements of one script run in order in
// one transaction, so a failure leaves nothing half set. `carried`: the settings a clone takes over
// (after the purge, which runs as the connecting user).
void preparePostgres(QSqlDatabase &db, const QString &sessionId, const Settings &carried = {}) {
    PGconn *connection = postgresHandle(db);
    if (!connection)
        throw DatabaseError(QStringLiteral("Conexão PostgreSQL sem identificador nativo."));
    // A box never waits long for another session's lock: a stop must end within 10 s, and a lock
    // held that long is a fault the box's exception row should say.
    const Settings own = {{QStringLiteral("orvex.sessao"), sessionId},
                          {QStringLiteral("application_name"), QStringLiteral("producao_automatizada")},
                          {QStringLiteral("lock_timeout"), QStringLiteral("3s")}};
    Settings rest;
    for (const auto &setting : carried)
        if (!own.contains(setting))
            rest.append(setting);
    Database::runScript(db, settingStatements(connection, own) + QLatin1String(kPurgePostgres) +
                                settingStatements(connection, rest));
}

void forget(QSqlDatabase &db, const QString &name) {
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

SessionState captureSession(QSqlDatabase &db) {
    SessionState state;
    DbQuery q(db);
    if (Database::engine(db) == Engine::Sqlite) {
        q.exec(QStringLiteral("SELECT orvex_sessao() AS sessao, pkg_orvex_get_empresa() AS empresa"));
        q.next();
        state.sessionId = q.value(QStringLiteral("sessao")).toString();
        state.empresa = q.value(QStringLiteral("empresa")).toInt();
        return state;
    }
    // What the host (or the data module) set after connecting: formats, time zone, language,
    // our own orvex.* values (not listed in pg_settings) and the role.
    q.exec(QStringLiteral("SELECT name, setting FROM pg_settings WHERE source = 'session' "
                          "AND context IN ('user', 'superuser') AND name <> 'role' "
                          "UNION ALL SELECT n, current_setting(n, true) FROM (VALUES ('orvex.sessao'), "
                          "('orvex.empresa')) AS proprios(n) WHERE current_setting(n, true) <> ''"));
    while (q.next()) {
        const QString name = q.value(0).toString();
        const QString value = q.value(1).toString();
        state.settings.append({name, value});
        if (name == QLatin1String("orvex.sessao"))
            state.sessionId = value;
    }
    DbQuery role(db);
    role.exec(QStringLiteral("SELECT current_setting('role') AS papel"));
    role.next();
    state.settings.append({QStringLiteral("role"), role.value(QStringLiteral("papel")).toString()});
    return state;
}

void applySession(QSqlDatabase &db, const SessionState &state) {
    if (Database::engine(db) == Engine::Sqlite) {
        DbQuery q(db);
        q.prepare(QStringLiteral("SELECT pkg_orvex_set_empresa(:empresa)"));
        q.bind(QStringLiteral("empresa"), state.empresa);
        q.exec();
        return;
    }
    if (state.settings.isEmpty())
        return;
    PGconn *connection = postgresHandle(db);
    if (!connection)
        throw DatabaseError(QStringLiteral("Conexão PostgreSQL sem identificador nativo."));
    Database::runScript(db, settingStatements(connection, state.settings));
}

bool tableExists(QSqlDatabase &db, const QString &schema, const QString &table) {
    DbQuery q(db);
    q.prepare(QStringLiteral("SELECT COUNT(*) AS existe FROM %1.sqlite_master WHERE type = 'table' "
                             "AND name = :nome")
                  .arg(schema));
    q.bind(QStringLiteral("nome"), table);
    q.exec();
    return q.next() && q.value(QStringLiteral("existe")).toInt() > 0;
}

// Rows of sessions that ended without cleaning up after themselves (SQLite; PostgreSQL: kPurgePostgres).
void purgeStaleSessionRows(QSqlDatabase &db) {
    for (const QString &table :
         {QStringLiteral("clausula_in_dados"), QStringLiteral("orvex_session_dados")}) {
        if (!tableExists(db, QStringLiteral("orvex"), table))
            continue;
        DbQuery q(db);
        q.prepare(QStringLiteral("DELETE FROM orvex.%1 WHERE criado < soma_dias(agora(), -1)").arg(table));
        q.exec();
    }
}

} // namespace

QSqlDatabase Database::open(const DatabaseUri &uri, const QString &name) {
    QSqlDatabase db;
    if (uri.engine == Engine::Sqlite) {
        if (!QDir(uri.folder).exists())
            throw DatabaseError(QStringLiteral("Pasta do banco de dados não existe: %1").arg(uri.folder));
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(uri.folder).filePath(QStringLiteral("main.db")));
        db.setUserName(uri.user);
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(uri.host);
        db.setPort(uri.port);
        db.setDatabaseName(uri.database);
        db.setUserName(uri.user);
        db.setPassword(uri.password);
        // Without these libpq waits forever on a dead link.
        db.setConnectOptions(QStringLiteral(
            "connect_timeout=5;keepalives=1;keepalives_idle=10;keepalives_interval=5;keepalives_count=3"));
    }
    if (!db.open()) {
        const QString error = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw DatabaseError(
            QStringLiteral("Não foi possível conectar ao banco de dados %1: %2").arg(uri.redacted(), error));
    }
    try {
        prepare(db);
    } catch (const AppError &) {
        forget(db, name);
        throw;
    }
    return db;
}

void Database::prepare(QSqlDatabase &db) {
    prepare(db, QUuid::createUuid().toString(QUuid::WithoutBraces));
}

void Database::prepare(QSqlDatabase &db, const QString &sessionId) {
    if (engine(db) == Engine::Sqlite) {
        prepareSqlite(db, sessionId);
        purgeStaleSessionRows(db);
    } else {
        preparePostgres(db, sessionId);
    }
}

Engine Database::engine(const QSqlDatabase &db) {
    return db.driverName() == QLatin1String("QPSQL") ? Engine::Postgres : Engine::Sqlite;
}

void Database::setPrimary(const QString &connectionName) {
    SessionState state;
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!connectionName.isEmpty() && db.isOpen())
        state = captureSession(db);
    QMutexLocker lock(&primaryMutex);
    primaryConnection = connectionName;
    primaryThread = QThread::currentThread();
    sessionState = state;
    primaryGeneration = ++sessionGeneration;
}

void Database::sessionChanged() {
    QSqlDatabase db = forThread();
    const SessionState state = captureSession(db);
    QMutexLocker lock(&primaryMutex);
    sessionState = state;
    ++sessionGeneration;
    if (QThread::currentThread() == primaryThread)
        primaryGeneration = sessionGeneration;
    else
        threadConnection.generation = sessionGeneration;
}

QString Database::primaryName() {
    QMutexLocker lock(&primaryMutex);
    return primaryConnection;
}

void Database::setConnector(std::function<void()> fn) {
    QMutexLocker lock(&primaryMutex);
    connector = std::move(fn);
}

QSqlDatabase Database::forThread() {
    std::function<void()> connect;
    {
        QMutexLocker lock(&primaryMutex);
        if (primaryConnection.isEmpty())
            connect = connector;
    }
    if (connect)
        connect();

    QString primary;
    SessionState state;
    int generation = 0;
    bool onPrimaryThread = false;
    {
        QMutexLocker lock(&primaryMutex);
        primary = primaryConnection;
        state = sessionState;
        generation = sessionGeneration;
        onPrimaryThread = QThread::currentThread() == primaryThread;
        if (onPrimaryThread && primaryGeneration == generation)
            return QSqlDatabase::database(primary, false);
    }
    if (onPrimaryThread) {
        // The session changed on another thread (a company set there): follow it.
        QSqlDatabase db = QSqlDatabase::database(primary, false);
        applySession(db, state);
        QMutexLocker lock(&primaryMutex);
        if (primaryConnection == primary)
            primaryGeneration = generation;
        return db;
    }
    if (primary.isEmpty())
        throw DatabaseError(QStringLiteral("Nenhuma conexão com o banco de dados foi definida."));
    if (!threadConnection.name.isEmpty() && threadConnection.primary != primary)
        threadConnection.release(); // a clone of a connection that is no longer the host's
    if (!threadConnection.name.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::database(threadConnection.name, false);
        if (threadConnection.generation != generation) {
            threadConnection.generation = -1; // until it has all of it: tried again on next use
            applySession(db, state);
            threadConnection.generation = generation;
        }
        return db;
    }
    const QString name = QStringLiteral("%1-thread-%2").arg(primary, QString::number(++cloneCounter));
    QSqlDatabase db = QSqlDatabase::cloneDatabase(primary, name);
    if (!db.open()) {
        const QString error =
            QStringLiteral("Não foi possível conectar ao banco de dados: %1").arg(db.lastError().text());
        forget(db, name);
        Telemetry::seenFailing(Telemetry::Peer::Database, error);
        throw DatabaseError(error);
    }
    try {
        // The clone continues the primary's session: its key lists and session rows too.
        const QString sessionId =
            state.sessionId.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : state.sessionId;
        if (engine(db) == Engine::Postgres) {
            preparePostgres(db, sessionId, state.settings);
        } else {
            prepare(db, sessionId);
            applySession(db, state);
        }
    } catch (const AppError &) {
        forget(db, name); // opened again from the start on next use
        throw;
    }
    threadConnection.name = name;
    threadConnection.primary = primary;
    threadConnection.generation = generation;
    return db;
}

void Database::releaseForThread() {
    threadConnection.release();
}

bool Database::transactionFailed(const QSqlDatabase &db) {
    if (engine(db) != Engine::Postgres)
        return false;
    PGconn *connection = postgresHandle(db);
    if (!connection)
        return false;
    if (PQtransactionStatus(connection) == PQTRANS_ACTIVE) {
        // A statement's end not read yet: a query still streaming reads its rows, then the rest.
        if (StatementCache *cache = StatementCache::of(db)) {
            cache->settle(nullptr);
            cache->finishStatement();
        }
    }
    return PQtransactionStatus(connection) == PQTRANS_INERROR;
}

bool Database::connectionLost(const QSqlDatabase &db) {
    if (!db.isValid() || !db.isOpen())
        return true;
    if (engine(db) != Engine::Postgres)
        return false;
    PGconn *connection = postgresHandle(db);
    if (!connection || PQstatus(connection) == CONNECTION_BAD)
        return true;
    // A server ending the session sends its reason and then closes: one read takes the reason,
    // the next finds the end. A live idle connection has nothing to read.
    for (int i = 0; i < 4; ++i) {
        if (PQconsumeInput(connection) == 0 || PQstatus(connection) == CONNECTION_BAD)
            return true;
        pollfd socket{PQsocket(connection), POLLIN, 0};
        if (::poll(&socket, 1, 0) <= 0)
            break;
    }
    return false;
}

void Database::runScript(QSqlDatabase &db, const QString &script) {
    if (StatementCache *cache = StatementCache::of(db))
        cache->settle(nullptr); // a query still streaming reads its rows first
    const QByteArray utf8 = script.toUtf8();
    if (engine(db) == Engine::Sqlite) {
        sqlite3 *handle = sqliteHandle(db);
        const bool outside = sqlite3_get_autocommit(handle) != 0;
        char *error = nullptr;
        if (sqlite3_exec(handle, utf8.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const QString text = QString::fromUtf8(error ? error : "erro desconhecido");
            sqlite3_free(error);
            // A script that began its own transaction and failed inside it must not leave the
            // connection in it.
            if (outside && sqlite3_get_autocommit(handle) == 0)
                sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
            throw DatabaseError(text);
        }
        return;
    }
    PGconn *connection = postgresHandle(db);
    if (!connection)
        throw DatabaseError(QStringLiteral("Conexão PostgreSQL sem identificador nativo."));
    PGresult *result = PQexec(connection, utf8.constData());
    const ExecStatusType status = PQresultStatus(result);
    const QString text =
        QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(connection));
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        if (PQstatus(connection) == CONNECTION_BAD)
            Telemetry::seenFailing(Telemetry::Peer::Database,
                                   QStringLiteral("Conexão com o banco de dados perdida: ") + text.trimmed());
        throw DatabaseError(text.trimmed());
    }
}
