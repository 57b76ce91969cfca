#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "module/SchemaInstaller.h"
#include "tests/support/TestDatabase.h"

#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

namespace {

struct Counts {
    qint64 boxes = 0;
    double weight = 0;
};

// Per item: the counters the triggers keep, and what the lot entries of production give.
QMap<int, Counts> counters() {
    QMap<int, Counts> m;
    DbQuery q;
    q.exec(QStringLiteral("SELECT id_item_tabela_pcp, boxes, weight FROM orvex_pcp.item_produced"));
    while (q.next())
        m.insert(q.value(0).toInt(), {q.value(1).toLongLong(), q.value(2).toDouble()});
    return m;
}

QMap<int, Counts> fromLotEntries() {
    QMap<int, Counts> m;
    DbQuery q;
    q.exec(QStringLiteral(
        "SELECT id_item_tabela_pcp, COUNT(*), COALESCE(SUM(peso), 0) FROM orvex_pcp.lote_entrada "
        "WHERE producao = 1 AND id_item_tabela_pcp IS NOT NULL GROUP BY id_item_tabela_pcp"));
    while (q.next())
        m.insert(q.value(0).toInt(), {q.value(1).toLongLong(), q.value(2).toDouble()});
    return m;
}

// The counters equal the lot entries' counts; an item whose entries all went keeps a row of zeros.
void compareWithLotEntries() {
    const QMap<int, Counts> kept = counters();
    const QMap<int, Counts> real = fromLotEntries();
    QVERIFY(!real.isEmpty());
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        const Counts expected = real.value(it.key());
        QCOMPARE(it->boxes, expected.boxes);
        // Weights taken out and put back are sums of doubles in another order.
        QVERIFY2(qAbs(it->weight - expected.weight) < 1e-9,
                 qPrintable(
                     QStringLiteral("item %1: %2 <> %3").arg(it.key()).arg(it->weight).arg(expected.weight)));
    }
    for (auto it = real.begin(); it != real.end(); ++it)
        QVERIFY2(kept.contains(it.key()), qPrintable(QStringLiteral("item %1 sem contador").arg(it.key())));
}

// A lot entry of production written as the host's programs would, with plain SQL.
QString lotEntry(int id, const QString &item, double peso) {
    return QStringLiteral(
               "INSERT INTO orvex_pcp.lote_entrada (id_lote_entrada, data_producao, sequencial_produto, "
               "peso, producao, usuario_criacao, id_item_tabela_pcp) VALUES (%1, agora(), 1, %2, 1, "
               "'teste', %3)")
        .arg(id)
        .arg(peso, 0, 'f', 3)
        .arg(item);
}

// The database as before the counters existed: no table, no triggers.
void dropCounters() {
    QSqlDatabase db = Database::forThread();
    if (Database::engine(db) == Engine::Postgres)
        Database::runScript(db, QStringLiteral("DROP TABLE orvex_pcp.item_produced; "
                                               "DROP FUNCTION orvex_pcp.item_produced_count() CASCADE; "
                                               "DELETE FROM orvex_pcp.module_step;"));
    else
        Database::runScript(db, QStringLiteral("DROP TRIGGER orvex_pcp.item_produced_insert; "
                                               "DROP TRIGGER orvex_pcp.item_produced_delete; "
                                               "DROP TRIGGER orvex_pcp.item_produced_update; "
                                               "DROP TABLE orvex_pcp.item_produced; "
                                               "DELETE FROM orvex_pcp.module_step;"));
}

} // namespace

class TestItemProduced : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void countersFollowTheLotEntries_data();
    void countersFollowTheLotEntries();
    void firstInstallCountsTheExistingEntriesOnce();
    void stationsStartingAtOnceAllInstall();

private:
    std::unique_ptr<TestDatabase> m_db;
};

void TestItemProduced::init() {
    m_db = std::make_unique<TestDatabase>();
}

void TestItemProduced::cleanup() {
    Database::releaseForThread();
    m_db.reset();
}

void TestItemProduced::countersFollowTheLotEntries_data() {
    // The demo plant's item 211 holds lot entries 601, 602 and 606 of production.
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<int>("boxes211");
    QTest::newRow("planta de demonstração") << QStringList() << 3;
    QTest::newRow("caixas novas") << QStringList{lotEntry(9001, QStringLiteral("211"), 20.5),
                                                 lotEntry(9002, QStringLiteral("201"), 18.25)}
                                  << 4;
    QTest::newRow("peso alterado")
        << QStringList{QStringLiteral(
               "UPDATE orvex_pcp.lote_entrada SET peso = 25.125 WHERE id_lote_entrada = 601")}
        << 3;
    QTest::newRow("mesmo peso") << QStringList{QStringLiteral(
                                       "UPDATE orvex_pcp.lote_entrada SET peso = peso, producao = producao")}
                                << 3;
    QTest::newRow("fora da produção")
        << QStringList{QStringLiteral(
               "UPDATE orvex_pcp.lote_entrada SET producao = 0 WHERE id_lote_entrada = 602")}
        << 2;
    QTest::newRow("fora e de volta à produção")
        << QStringList{QStringLiteral(
                           "UPDATE orvex_pcp.lote_entrada SET producao = 0 WHERE id_lote_entrada = 602"),
                       QStringLiteral(
                           "UPDATE orvex_pcp.lote_entrada SET peso = 30 WHERE id_lote_entrada = 602"),
                       QStringLiteral(
                           "UPDATE orvex_pcp.lote_entrada SET producao = 1 WHERE id_lote_entrada = 602")}
        << 3;
    QTest::newRow("para outro item")
        << QStringList{QStringLiteral("UPDATE orvex_pcp.lote_entrada SET id_item_tabela_pcp = 251, peso = 21 "
                                      "WHERE id_lote_entrada = 602")}
        << 2;
    QTest::newRow("sem item e de volta")
        << QStringList{lotEntry(9003, QStringLiteral("NULL"), 10),
                       QStringLiteral("UPDATE orvex_pcp.lote_entrada SET id_item_tabela_pcp = NULL "
                                      "WHERE id_lote_entrada = 601"),
                       QStringLiteral("UPDATE orvex_pcp.lote_entrada SET id_item_tabela_pcp = 211 "
                                      "WHERE id_lote_entrada = 9003")}
        << 3;
    QTest::newRow("apagadas") << QStringList{lotEntry(9004, QStringLiteral("211"), 19.5),
                                             QStringLiteral("DELETE FROM orvex_pcp.producao_automatica "
                                                            "WHERE id_lote_entrada IN (601, 606)"),
                                             QStringLiteral("DELETE FROM orvex_pcp.lote_entrada "
                                                            "WHERE id_lote_entrada IN (601, 606, 9004)")}
                              << 1;
    QTest::newRow("fora da produção apagada")
        << QStringList{QStringLiteral(
                           "UPDATE orvex_pcp.lote_entrada SET producao = 0 WHERE id_lote_entrada = 602"),
                       QStringLiteral(
                           "DELETE FROM orvex_pcp.producao_automatica WHERE id_lote_entrada = 602"),
                       QStringLiteral("DELETE FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = 602")}
        << 2;
}

void TestItemProduced::countersFollowTheLotEntries() {
    QFETCH(QStringList, statements);
    QFETCH(int, boxes211);
    for (const QString &sql : std::as_const(statements))
        execute(sql);
    compareWithLotEntries();
    QCOMPARE(counters().value(211).boxes, qint64(boxes211));
}

void TestItemProduced::firstInstallCountsTheExistingEntriesOnce() {
    // A plant whose lot entries were written before the counters existed.
    dropCounters();
    execute(lotEntry(9001, QStringLiteral("211"), 20.5));
    QSqlDatabase db = Database::forThread();
    SchemaInstaller::installModuleTables(db);
    compareWithLotEntries();
    QCOMPARE(counters().value(211).boxes, qint64(4));
    // Every later start leaves the counts as they are, and the triggers keep them.
    SchemaInstaller::installModuleTables(db);
    compareWithLotEntries();
    execute(lotEntry(9002, QStringLiteral("211"), 19));
    SchemaInstaller::installModuleTables(db);
    compareWithLotEntries();
    QCOMPARE(counters().value(211).boxes, qint64(5));
}

void TestItemProduced::stationsStartingAtOnceAllInstall() {
    // Stations starting at once on a plant without the counters, each on its own connection,
    // while the host records a box: every start succeeds and each entry is counted once.
    dropCounters();
    constexpr int kStations = 4;
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    QList<QThread *> threads;
    for (int t = 0; t <= kStations; ++t) {
        threads << QThread::create([t, &ready, &failures] {
            try {
                QSqlDatabase db = Database::forThread();
                ++ready;
                while (ready.load() <= kStations)
                    QThread::yieldCurrentThread();
                if (t == kStations)
                    execute(lotEntry(9001, QStringLiteral("211"), 20.5));
                else
                    SchemaInstaller::installModuleTables(db);
            } catch (const AppError &e) {
                qWarning("%s", qPrintable(e.message()));
                ++failures;
            }
            Database::releaseForThread();
        });
    }
    for (QThread *t : threads)
        t->start();
    for (QThread *t : threads) {
        QVERIFY(t->wait(60000));
        delete t;
    }
    QCOMPARE(failures.load(), 0);
    compareWithLotEntries();
    QCOMPARE(counters().value(211).boxes, qint64(4));
}

QTEST_GUILESS_MAIN(TestItemProduced)
#include "tst_item_produced.moc"
