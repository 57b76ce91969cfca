/*
 * Builds the same schema on SQLite and on PostgreSQL and checks that both engines end up with the
 * same tables, columns and primary keys. Each engine's catalogue is read by its own function into
 * one common form, a Shape, so the comparison itself knows nothing of the engines. Names are
 * compared as exact text, which is why the SQLite side is put in lower case. The engine is chosen
 * through an environment variable that must be set before each TestDatabase is built.
 */
#include "module/Database.h"
#include "module/DbQuery.h"
#include "module/SchemaInstaller.h"
#include "tests/support/TestDatabase.h"

#include <QtTest>

namespace {

// Only the SQLite side walks this list; PostgreSQL takes every schema that begins with "orvex". A
// new schema with tables must be added here too, or the table lists differ.
const QStringList kSchemas = {QStringLiteral("orvex"),     QStringLiteral("orvex_pcp"),
                              QStringLiteral("orvex_ven"), QStringLiteral("orvex_fis"),
                              QStringLiteral("orvex_mat"), QStringLiteral("orvex_pec")};

// table -> ordered columns, and table -> primary key columns.
struct Shape {
    // Keyed by "schema.table". QMap keeps its keys sorted, so the order in which tables were read
    // does not matter.
    QMap<QString, QStringList> columns;
    // Columns in key order, not table order; a table without a key has an empty list.
    QMap<QString, QStringList> primaryKeys;
};

Shape sqliteShape(const QSqlDatabase &db) {
    Shape shape;
    for (const QString &schema : kSchemas) {
        DbQuery tables(db);
        // Views are read as well, because information_schema.columns on the other side lists them
        // too.
        tables.exec(
            QStringLiteral("SELECT name FROM %1.sqlite_master WHERE type IN ('table', 'view') AND name NOT "
                           "LIKE 'sqlite_%' AND name <> 'sequencia'")
                .arg(schema));
        while (tables.next()) {
            const QString table = tables.value(QStringLiteral("name")).toString().toLower();
            const QString key = schema + QLatin1Char('.') + table;
            DbQuery info(db);
            info.exec(QStringLiteral("SELECT name, pk FROM pragma_table_info('%1', '%2') ORDER BY cid")
                          .arg(table, schema));
            QMap<int, QString> pk;
            while (info.next()) {
                shape.columns[key] << info.value(QStringLiteral("name")).toString().toLower();
                const int position = info.value(QStringLiteral("pk")).toInt();
                if (position > 0)
                    pk.insert(position, info.value(QStringLiteral("name")).toString().toLower());
            }
            shape.primaryKeys[key] = pk.values();
        }
    }
    return shape;
}

Shape postgresShape(const QSqlDatabase &db) {
    Shape shape;
    DbQuery columns(db);
    columns.exec(QStringLiteral(
        "SELECT table_schema || '.' || table_name AS t, column_name AS c FROM information_schema.columns "
        "WHERE table_schema LIKE 'orvex%' ORDER BY table_schema, table_name, ordinal_position"));
    while (columns.next())
        shape.columns[columns.value(QStringLiteral("t")).toString()]
            << columns.value(QStringLiteral("c")).toString();
    DbQuery keys(db);
    // ordinal_position counts within the constraint, so a composite key keeps its own order here
    // as well.
    keys.exec(QStringLiteral(
        "SELECT tc.table_schema || '.' || tc.table_name AS t, kcu.column_name AS c "
        "FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu "
        "ON kcu.constraint_name = tc.constraint_name AND kcu.table_schema = tc.table_schema "
        "WHERE tc.constraint_type = 'PRIMARY KEY' AND tc.table_schema LIKE 'orvex%' "
        "ORDER BY tc.table_schema, tc.table_name, kcu.ordinal_position"));
    while (keys.next())
        shape.primaryKeys[keys.value(QStringLiteral("t")).toString()]
            << keys.value(QStringLiteral("c")).toString();
    // Indexing a non-const QMap inserts an empty list, so views and keyless tables get an entry as
    // on the SQLite side.
    for (const QString &table : shape.columns.keys())
        shape.primaryKeys[table];
    return shape;
}

} // namespace

class TestSchemaParity : public QObject {
    Q_OBJECT
private slots:
    void bothEnginesHaveTheSameTablesColumnsAndKeys();
};

void TestSchemaParity::bothEnginesHaveTheSameTablesColumnsAndKeys() {
    qputenv("ORVEX_TEST_ENGINE", "sqlite");
    TestDatabase sqlite(TestDatabase::Content::Schema);
    const Shape lite = sqliteShape(sqlite.db());
    qputenv("ORVEX_TEST_ENGINE", "postgres");
    TestDatabase postgres(TestDatabase::Content::Schema);
    const Shape pg = postgresShape(postgres.db());

    // Two empty shapes would compare equal, so this makes sure that something was read.
    QVERIFY(lite.columns.size() > 40);
    // A failure here ends the test, so the loop below finds each table on both sides.
    QCOMPARE(lite.columns.keys(), pg.columns.keys());
    for (const QString &table : lite.columns.keys()) {
        QVERIFY2(lite.columns[table] == pg.columns[table],
                 qPrintable(table + QStringLiteral(": ") + lite.columns[table].join(QLatin1Char(',')) +
                            QStringLiteral(" / ") + pg.columns[table].join(QLatin1Char(','))));
        QVERIFY2(lite.primaryKeys[table] == pg.primaryKeys[table], qPrintable(table));
    }
}

QTEST_GUILESS_MAIN(TestSchemaParity)
#include "tst_schema_parity.moc"
