#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "tests/support/TestDatabase.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

class TestDatabaseLayer : public QObject {
    Q_OBJECT
private slots:
    void nullZeroAndEmptyTextStayApart();
    void datesRoundTripInLocalTime();
    void columnsAreFoundInAnyCase();
    void errorsCarryTheDatabaseText();
    void eachThreadGetsItsOwnConnection();
    void uriParsingAndRedaction_data();
    void uriParsingAndRedaction();
    void unreachableServerFailsWithoutThePassword();
};

void TestDatabaseLayer::nullZeroAndEmptyTextStayApart() {
    TestDatabase db(TestDatabase::Content::Empty);
    DbQuery q;
    q.prepare(QStringLiteral(
        "SELECT CAST(:a AS integer) AS a, CAST(:b AS integer) AS b, CAST(:c AS varchar(10)) AS c, "
        "CAST(:d AS varchar(10)) AS d, CAST(:e AS double precision) AS e"));
    q.bind(QStringLiteral("a"), QVariant());
    q.bind(QStringLiteral("b"), 0);
    q.bind(QStringLiteral("c"), QString(""));
    q.bind(QStringLiteral("d"), QVariant());
    q.bind(QStringLiteral("e"), 2.5);
    q.exec();
    QVERIFY(q.next());
    QVERIFY(!q.value(QStringLiteral("a")).isValid());
    QCOMPARE(q.value(QStringLiteral("b")), QVariant(qlonglong(0)));
    QVERIFY(q.value(QStringLiteral("c")).isValid());
    QCOMPARE(q.value(QStringLiteral("c")).toString(), QString());
    QVERIFY(!q.value(QStringLiteral("d")).isValid());
    QCOMPARE(q.value(QStringLiteral("e")).toDouble(), 2.5);
}

void TestDatabaseLayer::datesRoundTripInLocalTime() {
    TestDatabase db(TestDatabase::Content::Schema);
    const QDateTime when(QDate(2026, 3, 9), QTime(23, 59, 58));
    DbQuery q;
    q.prepare(
        QStringLiteral("SELECT data_sem_hora(:d) AS dia, soma_dias(:d, 1) AS amanha, hora_minuto(:d) AS hm"));
    q.bind(QStringLiteral("d"), when);
    q.exec();
    QVERIFY(q.next());
    QCOMPARE(q.value(QStringLiteral("dia")).toDateTime(), QDateTime(QDate(2026, 3, 9), QTime(0, 0)));
    QCOMPARE(q.value(QStringLiteral("amanha")).toDateTime(), when.addDays(1));
    QCOMPARE(q.value(QStringLiteral("hm")).toString(), QStringLiteral("23:59"));

    DbQuery now;
    now.exec(QStringLiteral("SELECT agora() AS agora"));
    QVERIFY(now.next());
    const QDateTime server = now.value(QStringLiteral("agora")).toDateTime();
    QVERIFY(server.isValid());
    QVERIFY(qAbs(server.secsTo(QDateTime::currentDateTime())) < 120);
}

void TestDatabaseLayer::columnsAreFoundInAnyCase() {
    TestDatabase db(TestDatabase::Content::Empty);
    DbQuery q;
    q.exec(QStringLiteral("SELECT 7 AS Codigo_Empresa"));
    QVERIFY(q.next());
    QCOMPARE(q.value(QStringLiteral("CODIGO_EMPRESA")).toInt(), 7);
    QCOMPARE(q.value(QStringLiteral("codigo_empresa")).toInt(), 7);
    QVERIFY_THROWS_EXCEPTION(DatabaseError, q.value(QStringLiteral("nao_existe")));
}

void TestDatabaseLayer::errorsCarryTheDatabaseText() {
    TestDatabase db(TestDatabase::Content::Empty);
    DbQuery q;
    try {
        q.exec(QStringLiteral("SELECT * FROM tabela_que_nao_existe"));
        QFAIL("no error");
    } catch (const DatabaseError &e) {
        QVERIFY2(e.message().contains(QLatin1String("tabela_que_nao_existe")), qPrintable(e.message()));
    }
}

void TestDatabaseLayer::eachThreadGetsItsOwnConnection() {
    TestDatabase db(TestDatabase::Content::Schema);
    DbQuery mine;
    mine.exec(QStringLiteral("SELECT orvex_sessao() AS s"));
    QVERIFY(mine.next());
    const QString mySession = mine.value(QStringLiteral("s")).toString();

    QString threadSession;
    QString threadConnection;
    QString threadError;
    QThread *worker = QThread::create([&] {
        try {
            {
                DbQuery q;
                q.exec(QStringLiteral("SELECT orvex_sessao() AS s"));
                q.next();
                threadSession = q.value(QStringLiteral("s")).toString();
                threadConnection = q.database().connectionName();
            }
            Database::releaseForThread();
        } catch (const AppError &e) {
            threadError = e.message();
        }
    });
    worker->start();
    QVERIFY(worker->wait(30000));
    delete worker;
    QVERIFY2(threadError.isEmpty(), qPrintable(threadError));
    QVERIFY(!threadSession.isEmpty());
    QVERIFY(threadSession != mySession);
    QVERIFY(threadConnection != db.connectionName());
    // The clone is gone once its thread has released it.
    QVERIFY(!QSqlDatabase::contains(threadConnection));
}

void TestDatabaseLayer::uriParsingAndRedaction_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("redacted");
    QTest::addColumn<bool>("valid");
    QTest::newRow("sqlite") << "sqlite:/tmp/planta"
                            << "sqlite:/tmp/planta?user=orvex" << true;
    QTest::newRow("sqlite user") << "sqlite:/tmp/planta?user=ana"
                                 << "sqlite:/tmp/planta?user=ana" << true;
    QTest::newRow("postgres") << "postgresql://ana:segredo@db.local:6432/planta"
                              << "postgresql://ana@db.local:6432/planta" << true;
    QTest::newRow("postgres default port") << "postgresql://ana@db/planta"
                                           << "postgresql://ana@db:5432/planta" << true;
    QTest::newRow("no database") << "postgresql://ana:segredo@db/"
                                 << "" << false;
    QTest::newRow("unknown engine") << "mysql://ana:segredo@db/planta"
                                    << "" << false;
}

void TestDatabaseLayer::uriParsingAndRedaction() {
    QFETCH(QString, uri);
    QFETCH(QString, redacted);
    QFETCH(bool, valid);
    try {
        const DatabaseUri parsed = DatabaseUri::parse(uri);
        QVERIFY(valid);
        QCOMPARE(parsed.redacted(), redacted);
    } catch (const AppError &e) {
        QVERIFY2(!valid, qPrintable(e.message()));
        QVERIFY(!e.message().contains(QLatin1String("segredo")));
    }
}

void TestDatabaseLayer::unreachableServerFailsWithoutThePassword() {
    // A port that accepts nothing: the listener is closed again before connecting.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const DatabaseUri uri =
        DatabaseUri::parse(QStringLiteral("postgresql://ana:segredo@127.0.0.1:%1/planta").arg(port));
    try {
        Database::open(uri, QStringLiteral("unreachable"));
        QFAIL("connected to nothing");
    } catch (const DatabaseError &e) {
        QVERIFY(e.message().contains(QStringLiteral("Não foi possível conectar")));
        QVERIFY(!e.message().contains(QLatin1String("segredo")));
    }
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("unreachable")));
}

QTEST_GUILESS_MAIN(TestDatabaseLayer)
#include "tst_database_layer.moc"
