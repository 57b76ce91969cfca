#pragma once

#include "module/DatabaseUri.h"

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantMap>
#include <memory>

// A fresh database for one test: the engine comes from ORVEX_TEST_ENGINE ("sqlite", the default,
// or "postgres" on the server of ORVEX_TEST_PG_URI, a URI of its maintenance database). It is
// opened on the calling thread as the primary connection and removed when the object goes.
// A template (ORVEX_TEST_SQLITE_TEMPLATE folder, ORVEX_TEST_PG_TEMPLATE database) built by
// ./test makes the demo plant cheap to copy; without one the scripts run each time.
class TestDatabase {
public:
    enum class Content { Empty, Schema, Demo };
    explicit TestDatabase(Content content = Content::Demo);
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    QSqlDatabase db() const;
    QString connectionName() const { return m_connection; }
    Engine engine() const { return m_uri.engine; }
    DatabaseUri uri() const { return m_uri; }
    // Opens one more connection to the same database (another station, another thread's view).
    QSqlDatabase openAnother(const QString &name) const;

    // The station's data folder for this test (ORVEX_DATA_FOLDER while the object lives): each
    // test starts with no intake journal of its own.
    QString dataFolder() const { return m_data->path(); }

    static Engine engineUnderTest();
    static QString station() { return QStringLiteral("ESTACAO_TESTE"); }

private:
    DatabaseUri m_uri;
    QString m_connection;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_data;
    QByteArray m_previousData;
    QString m_pgDatabase;
};

// Runs `sql` on the calling thread's connection with its named parameters bound from `values`
// (names without the colon). Failures throw DatabaseError.
void execute(const QString &sql, const QVariantMap &values = {});
// The same, returning the first value of the first row: an invalid QVariant for Null or no row.
QVariant scalar(const QString &sql, const QVariantMap &values = {});
