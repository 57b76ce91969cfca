/*
 * Gives a test its own throw-away database, either a temporary SQLite folder or a newly created
 * PostgreSQL database, as the environment selects. The constructor redirects the data folder,
 * creates or copies the database, opens it under a unique connection name, makes that the primary
 * connection and then installs the content asked for. The destructor undoes this, closing the
 * connection before the database is dropped. The free functions at the end run single statements
 * for tests through DbQuery.
 */
#include "TestDatabase.h"

#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "module/SchemaInstaller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>

namespace {

// Shared by connection and database names. In a process with id 4711 the first instance gets
// connection test-1 and, on PostgreSQL, database orvex_test_4711_1; creating it then uses
// test-maintenance-2. The process id keeps parallel test programs apart.
std::atomic<int> counter{0};

// Runs one statement over a short-lived connection to the server's own database, because
// PostgreSQL cannot drop the database a session is connected to.
void execMaintenance(const DatabaseUri &server, const QString &sql) {
    const QString name = QStringLiteral("test-maintenance-%1").arg(++counter);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(server.host);
        db.setPort(server.port);
        db.setDatabaseName(server.database);
        db.setUserName(server.user);
        db.setPassword(server.password);
        if (!db.open())
            throw DatabaseError(db.lastError().text());
        QSqlQuery q(db);
        if (!q.exec(sql))
            throw DatabaseError(q.lastError().text() + QStringLiteral(" in ") + sql);
        db.close();
    }
    // Must stay outside the block: Qt warns that a connection is still in use if a QSqlDatabase or
    // QSqlQuery on it is alive when it is removed.
    QSqlDatabase::removeDatabase(name);
}

// Copies top-level files only, without subfolders. QFile::copy does not overwrite, so an existing
// target also ends in the exception.
void copyFolder(const QString &from, const QString &to) {
    const QDir source(from);
    for (const QString &file : source.entryList(QDir::Files))
        if (!QFile::copy(source.filePath(file), QDir(to).filePath(file)))
            throw AppError(QStringLiteral("Cannot copy %1").arg(file));
}

} // namespace

// Only the exact value "postgres" selects PostgreSQL; an unset variable or another value means
// SQLite.
Engine TestDatabase::engineUnderTest() {
    return qEnvironmentVariable("ORVEX_TEST_ENGINE") == QLatin1String("postgres") ? Engine::Postgres
                                                                                  : Engine::Sqlite;
}

TestDatabase::TestDatabase(Content content) {
    m_connection = QStringLiteral("test-%1").arg(++counter);
    m_data = std::make_unique<QTemporaryDir>();
    // Kept for the destructor, as the environment belongs to the whole process and would otherwise
    // point later code at a deleted folder.
    m_previousData = qgetenv("ORVEX_DATA_FOLDER");
    qputenv("ORVEX_DATA_FOLDER", m_data->path().toLocal8Bit());
    bool fromTemplate = false;
    if (engineUnderTest() == Engine::Postgres) {
        const QString serverUri = qEnvironmentVariable("ORVEX_TEST_PG_URI");
        if (serverUri.isEmpty())
            throw AppError(QStringLiteral("ORVEX_TEST_PG_URI is not set"));
        const DatabaseUri server = DatabaseUri::parse(serverUri);
        m_pgDatabase =
            QStringLiteral("orvex_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter.load());
        const QString tmpl = qEnvironmentVariable("ORVEX_TEST_PG_TEMPLATE");
        // A template already holds demo data, so it is used for Content::Demo alone; other
        // contents start from a new database. PostgreSQL refuses the copy while other sessions are
        // connected to the template.
        fromTemplate = content == Content::Demo && !tmpl.isEmpty();
        execMaintenance(server, fromTemplate
                                    ? QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(m_pgDatabase, tmpl)
                                    : QStringLiteral("CREATE DATABASE %1").arg(m_pgDatabase));
        m_uri = server;
        m_uri.database = m_pgDatabase;
    } else {
        m_dir = std::make_unique<QTemporaryDir>();
        const QString tmpl = qEnvironmentVariable("ORVEX_TEST_SQLITE_TEMPLATE");
        fromTemplate = content == Content::Demo && !tmpl.isEmpty();
        if (fromTemplate)
            copyFolder(tmpl, m_dir->path());
        m_uri = DatabaseUri::parse(QStringLiteral("sqlite:") + m_dir->path());
    }
    // Has to come after the database or its copied files exist, and before the installers, which
    // work on this connection.
    QSqlDatabase db = Database::open(m_uri, m_connection);
    Database::setPrimary(m_connection);
    if (fromTemplate) {
        // A template built before the module's own tables changed gets them here.
        SchemaInstaller::installModuleTables(db);
        // Content::Empty matches neither branch and leaves the database without tables.
        SchemaInstaller::adaptDemo(db, station(), m_uri.user);
    } else if (content != Content::Empty) {
        SchemaInstaller::installSchema(db);
        if (content == Content::Demo)
            SchemaInstaller::installDemo(db, station(), m_uri.user);
    }
}

TestDatabase::~TestDatabase() {
    // qgetenv returns empty for an unset variable as well as an empty one, so both end up unset.
    if (m_previousData.isEmpty())
        qunsetenv("ORVEX_DATA_FOLDER");
    else
        qputenv("ORVEX_DATA_FOLDER", m_previousData);
    // Another instance may have become primary in the meantime; its setting must survive.
    if (Database::primaryName() == m_connection)
        Database::setPrimary(QString());
    // The false keeps Qt from reopening the connection. The temporary handle is gone at the end of
    // this statement, before the removal; handles a test got from db() should be gone too.
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
    if (!m_pgDatabase.isEmpty()) {
        try {
            DatabaseUri server = DatabaseUri::parse(qEnvironmentVariable("ORVEX_TEST_PG_URI"));
            // FORCE ends sessions that are still open, such as one from openAnother, which would
            // otherwise block the drop.
            execMaintenance(server,
                            QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
        } catch (const AppError &e) {
            // An exception leaving a destructor would end the test program, so a failed drop is
            // only logged.
            qWarning("could not drop test database: %s", qPrintable(e.message()));
        }
    }
}

QSqlDatabase TestDatabase::db() const {
    return QSqlDatabase::database(m_connection, false);
}

// A second, independent connection to the same database. The destructor removes only its own, so
// the caller has to close and remove this one.
QSqlDatabase TestDatabase::openAnother(const QString &name) const {
    return Database::open(m_uri, name);
}

namespace {
DbQuery executed(const QString &sql, const QVariantMap &values) {
    DbQuery q;
    q.prepare(sql);
    for (auto it = values.begin(); it != values.end(); ++it)
        q.bind(it.key(), it.value());
    q.exec();
    return q;
}
} // namespace

void execute(const QString &sql, const QVariantMap &values) {
    executed(sql, values);
}

// First column of the first row; an invalid QVariant when the query returns no row.
QVariant scalar(const QString &sql, const QVariantMap &values) {
    DbQuery q = executed(sql, values);
    return q.next() ? q.value(0) : QVariant();
}
