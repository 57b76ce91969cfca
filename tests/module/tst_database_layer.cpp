#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "module/DbTransaction.h"
#include "module/StatementCache.h"
#include "module/U_Datamodule_Library.h"
#include "module/U_ORVEX.h"
#include "tests/support/TestDatabase.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <functional>

namespace {

// A thread of its own that runs one function at a time for the test, on its own connection.
class OtherThread {
public:
    OtherThread() {
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }
    ~OtherThread() {
        run([] {
            Database::releaseForThread();
            return QVariant();
        });
        m_thread.quit();
        m_thread.wait();
    }
    // The function's result, or "erro: " and the text of what it threw.
    QVariant run(const std::function<QVariant()> &fn) {
        QVariant result;
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                try {
                    result = fn();
                } catch (const AppError &e) {
                    result = QStringLiteral("erro: ") + e.message();
                }
            },
            Qt::BlockingQueuedConnection);
        return result;
    }

private:
    QThread m_thread;
    QObject m_context;
};

// Statements on the server's maintenance database (roles belong to the whole server).
void onServer(const QStringList &statements) {
    const DatabaseUri server = DatabaseUri::parse(qEnvironmentVariable("ORVEX_TEST_PG_URI"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("servidor"));
        db.setHostName(server.host);
        db.setPort(server.port);
        db.setDatabaseName(server.database);
        db.setUserName(server.user);
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        for (const QString &sql : statements) {
            QSqlQuery q(db);
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text() + QLatin1Char(' ') + sql));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("servidor"));
}

// Statements of the connection's server session whose text contains `marker` (PostgreSQL).
int preparedOnServer(const QSqlDatabase &db, const QString &marker) {
    DbQuery q(db);
    q.prepare(QStringLiteral("SELECT COUNT(*) AS n FROM pg_prepared_statements WHERE strpos(statement, :m) > 0"));
    q.bind(QStringLiteral("m"), marker);
    q.exec();
    return q.next() ? q.value(QStringLiteral("n")).toInt() : -1;
}

// Rows 1..`last` of a statement both engines run without a table.
const char *const kCount = "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s "
                           "WHERE n < CAST(:ate AS integer)) SELECT n AS contagem FROM s ORDER BY n";

// Reads kCount to `last` and, at each of its rows, reads it again one level down: every level
// keeps its own rows while the next one runs (and a transaction too, on the way down).
void countNested(int depth, int last, QStringList &trace) {
    DbQuery q;
    q.prepare(QString::fromLatin1(kCount));
    q.bind(QStringLiteral("ate"), last);
    q.exec();
    while (q.next()) {
        trace << QStringLiteral("%1:%2").arg(depth).arg(q.value(QStringLiteral("contagem")).toInt());
        if (depth > 0) {
            DbTransaction t;
            countNested(depth - 1, last, trace);
            t.commit();
        }
    }
}

} // namespace

class TestDatabaseLayer : public QObject {
    Q_OBJECT
private slots:
    void nullZeroAndEmptyTextStayApart();
    void datesRoundTripInLocalTime();
    void columnsAreFoundInAnyCase();
    void errorsCarryTheDatabaseText();
    void eachThreadGetsItsOwnConnection();
    void threadsCarryTheSessionAndFollowTheCompany();
    void threadsCarryTheRoleAndRetryAFailedSetUp();
    void unreachableServerFailsWithoutThePassword();
    void transactionsNestAsSavepointsAndNeverFakeACommit();
    void statementsArePreparedOncePerConnection();
    void nestedQueriesOfOneTextKeepTheirRows();
    void idleStatementsStayWithinTheCapacity();
    void aNewSessionPreparesItsStatementsAnew_data();
    void aNewSessionPreparesItsStatementsAnew();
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
    const QString mySession = scalar(QStringLiteral("SELECT orvex_sessao() AS s")).toString();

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
    // A connection of its own that continues the host's session.
    QCOMPARE(threadSession, mySession);
    QVERIFY(threadConnection != db.connectionName());
    // The clone is gone once its thread has released it.
    QVERIFY(!QSqlDatabase::contains(threadConnection));
}

void TestDatabaseLayer::threadsCarryTheSessionAndFollowTheCompany() {
    TestDatabase db;
    execute(
        QStringLiteral("INSERT INTO orvex_fis.empresa (codigo_empresa, razao_social, nome_fantasia, cnpj, "
                       "sif, ativa) VALUES (2, 'Filial', 'Filial', '00.000.000/0002-72', 4321, 1)"));
    execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET codigo_empresa = 2, "
                           "resolucao_impressora_zebra = '3'"));
    TDataModule_Library dm(QStringLiteral("/nonexistent/estacao.ini"));
    dm.SetEmpresa(2);
    execute(QStringLiteral("SELECT set_nls_parameters()"));
    Database::sessionChanged();
    InsereClausulaIn(3, 77);

    const auto resolution = [] {
        return BuscaValor(QStringLiteral("orvex_pcp.parametro_balanca"),
                          QStringLiteral("resolucao_impressora_zebra"), QStringLiteral("estacao"),
                          QStringLiteral("codigo_empresa = pkg_orvex_get_empresa()"),
                          TestDatabase::station());
    };
    const QString dateSettingSql = db.engine() == Engine::Postgres
                                       ? QStringLiteral("SELECT current_setting('DateStyle')")
                                       : QStringLiteral("SELECT 'fixo'");
    const QVariant myDateSetting = scalar(dateSettingSql);
    OtherThread other;
    QCOMPARE(other.run([] { return EmpresaAtual(); }), QVariant(2));
    QCOMPARE(other.run(resolution), QVariant(QStringLiteral("3")));
    QCOMPARE(other.run([&] { return scalar(dateSettingSql); }), myDateSetting);
    QCOMPARE(other.run([] {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM orvex.clausula_in WHERE chave = 3"));
    }),
             QVariant(qlonglong(1)));

    // A later change of company reaches the thread's open connection, and back.
    dm.SetEmpresa(1);
    QCOMPARE(other.run([] { return EmpresaAtual(); }), QVariant(1));
    QCOMPARE(other.run(resolution), QVariant());
    other.run([&] {
        dm.SetEmpresa(2);
        return QVariant();
    });
    QCOMPARE(EmpresaAtual(), QVariant(2));
    QCOMPARE(resolution(), QVariant(QStringLiteral("3")));
}

void TestDatabaseLayer::threadsCarryTheRoleAndRetryAFailedSetUp() {
    if (TestDatabase::engineUnderTest() != Engine::Postgres)
        QSKIP("roles exist on PostgreSQL only");
    const QString suffix = QString::number(QCoreApplication::applicationPid());
    const QString login = QStringLiteral("estacao_") + suffix;
    const QString role = QStringLiteral("papel_") + suffix;
    onServer({QStringLiteral("DROP ROLE IF EXISTS %1").arg(login),
              QStringLiteral("DROP ROLE IF EXISTS %1").arg(role),
              QStringLiteral("CREATE ROLE %1 LOGIN").arg(login), QStringLiteral("CREATE ROLE %1").arg(role),
              QStringLiteral("GRANT %1 TO %2").arg(role, login)});
    {
        TestDatabase db(TestDatabase::Content::Schema);
        // The login reaches the session tables; only the role reaches the plant's table.
        const QString both = login + QStringLiteral(", ") + role;
        for (const QString &sql :
             {QStringLiteral("GRANT USAGE ON SCHEMA orvex TO ") + both,
              QStringLiteral(
                  "GRANT ALL ON orvex.clausula_in_dados, orvex.orvex_session_dados, orvex.clausula_in, "
                  "orvex.orvex_session TO ") +
                  both,
              QStringLiteral("CREATE TABLE orvex.so_do_papel (valor integer)"),
              QStringLiteral("INSERT INTO orvex.so_do_papel VALUES (42)"),
              QStringLiteral("GRANT SELECT ON orvex.so_do_papel TO ") + role}) {
            QSqlQuery q(db.db()); // not a statement that can be prepared
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
        }

        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("estacao.ini"));
        {
            QSettings ini(settings, QSettings::IniFormat);
            const DatabaseUri uri = db.uri();
            ini.setValue(QStringLiteral("database/uri"), QStringLiteral("postgresql://%1@%2:%3/%4")
                                                             .arg(login, uri.host)
                                                             .arg(uri.port)
                                                             .arg(uri.database));
            ini.setValue(QStringLiteral("database/role"), role);
        }
        Database::setPrimary(QString());
        {
            TDataModule_Library dm(settings); // connects by itself at the first statement
            QCOMPARE(scalar(QStringLiteral("SELECT valor FROM orvex.so_do_papel")), QVariant(qlonglong(42)));
            OtherThread other;
            QCOMPARE(other.run([] { return scalar(QStringLiteral("SELECT valor FROM orvex.so_do_papel")); }),
                     QVariant(qlonglong(42)));

            // A thread whose clone cannot take the role over gets the error, and a clone that works
            // once the grant is back.
            onServer({QStringLiteral("REVOKE %1 FROM %2").arg(role, login)});
            OtherThread third;
            QVERIFY(third.run([] { return scalar(QStringLiteral("SELECT valor FROM orvex.so_do_papel")); })
                        .toString()
                        .startsWith(QLatin1String("erro: ")));
            onServer({QStringLiteral("GRANT %1 TO %2").arg(role, login)});
            QCOMPARE(third.run([] { return scalar(QStringLiteral("SELECT valor FROM orvex.so_do_papel")); }),
                     QVariant(qlonglong(42)));
        }
        Database::setPrimary(db.connectionName());
    }
    onServer({QStringLiteral("DROP ROLE %1").arg(login), QStringLiteral("DROP ROLE %1").arg(role)});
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

void TestDatabaseLayer::transactionsNestAsSavepointsAndNeverFakeACommit() {
    TestDatabase db;
    auto rows = [] {
        return scalar(
                   QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.linha_producao WHERE descricao LIKE 'T-%'"))
            .toInt();
    };
    auto add = [](const QString &name, int id) {
        execute(QStringLiteral(
                    "INSERT INTO orvex_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, "
                    "ativa) VALUES (:id, 1, :d, 1)"),
                {{QStringLiteral("id"), id}, {QStringLiteral("d"), name}});
    };
    {
        DbTransaction outer;
        add(QStringLiteral("T-kept"), 901);
        {
            DbTransaction inner;
            add(QStringLiteral("T-undone"), 902);
        } // rolled back to its savepoint only
        {
            DbTransaction inner;
            add(QStringLiteral("T-inner"), 903);
            inner.commit();
        }
        QVERIFY(DbTransaction::active());
        outer.commit();
    }
    QVERIFY(!DbTransaction::active());
    QCOMPARE(rows(), 2);
    {
        DbTransaction dropped;
        add(QStringLiteral("T-dropped"), 904);
    }
    QCOMPARE(rows(), 2);
    // A statement that failed inside: the commit says so instead of reporting what did not happen.
    {
        DbTransaction failed;
        add(QStringLiteral("T-lost"), 905);
        QVERIFY_THROWS_EXCEPTION(DatabaseError, add(QStringLiteral("T-twice"), 905));
        if (TestDatabase::engineUnderTest() == Engine::Postgres)
            QVERIFY_THROWS_EXCEPTION(DatabaseError, failed.commit());
    }
    QCOMPARE(rows(), 2);
    if (TestDatabase::engineUnderTest() == Engine::Sqlite) {
        // Every schema file is durable: WAL, and synchronous FULL.
        for (const char *schema :
             {"orvex", "orvex_pcp", "orvex_ven", "orvex_fis", "orvex_mat", "orvex_pec"}) {
            QCOMPARE(scalar(QStringLiteral("PRAGMA %1.journal_mode").arg(QLatin1String(schema))).toString(),
                     QStringLiteral("wal"));
            QCOMPARE(scalar(QStringLiteral("PRAGMA %1.synchronous").arg(QLatin1String(schema))).toInt(), 2);
        }
    }
}

QTEST_GUILESS_MAIN(TestDatabaseLayer)
#include "tst_database_layer.moc"

void TestDatabaseLayer::statementsArePreparedOncePerConnection() {
    TestDatabase db(TestDatabase::Content::Empty);
    const bool postgres = db.engine() == Engine::Postgres;
    struct Case {
        const char *name;
        bool parameters;
        const char *sql;
        int runs;
        qint64 prepared; // for the connection, after the runs
        qint64 reused;
    };
    // One run once is sent as it is; one that repeats is prepared the second time and kept.
    const Case cases[] = {
        {"with parameters", true, "SELECT CAST(:n AS integer) * 2 AS marca_dobro, CAST(:t AS varchar(20)) AS t", 20,
         1, 19},
        {"without parameters, once", false, "SELECT 41 + 1 AS marca_uma_vez", 1, 0, 0},
        {"without parameters, repeated", false, "SELECT 40 + 2 AS marca_repetida", 6, 1, 4},
    };
    for (const Case &c : cases) {
        const StatementCache::Counters before = StatementCache::counters(db.db());
        for (int i = 0; i < c.runs; ++i) {
            DbQuery q;
            if (c.parameters) {
                q.prepare(QString::fromLatin1(c.sql));
                q.bind(QStringLiteral("n"), i);
                // Null on one run in three: a kept statement forgets the values of the run before.
                if (i % 3 != 1)
                    q.bind(QStringLiteral("t"), QStringLiteral("texto %1").arg(i));
                q.exec();
            } else {
                q.exec(QString::fromLatin1(c.sql));
            }
            QVERIFY2(q.next(), c.name);
            QCOMPARE(q.value(0).toLongLong(), c.parameters ? qlonglong(2 * i) : qlonglong(42));
            if (c.parameters)
                QCOMPARE(q.value(QStringLiteral("t")),
                         i % 3 == 1 ? QVariant() : QVariant(QStringLiteral("texto %1").arg(i)));
            QVERIFY2(!q.next(), c.name);
        }
        const StatementCache::Counters after = StatementCache::counters(db.db());
        QCOMPARE(after.prepared - before.prepared, c.prepared);
        QCOMPARE(after.reused - before.reused, c.reused);
        if (postgres) {
            const QString sql = QString::fromLatin1(c.sql);
            const QString marker = sql.mid(sql.indexOf(QLatin1String("marca_")), 12);
            QCOMPARE(preparedOnServer(db.db(), marker), int(c.prepared));
        }
    }
}

void TestDatabaseLayer::nestedQueriesOfOneTextKeepTheirRows() {
    TestDatabase db(TestDatabase::Content::Empty);
    const StatementCache::Counters before = StatementCache::counters(db.db());
    const int last = 3;
    for (int round = 0; round < 2; ++round) {
        QStringList trace;
        countNested(2, last, trace);
        QStringList expected;
        for (int a = 1; a <= last; ++a) {
            expected << QStringLiteral("2:%1").arg(a);
            for (int b = 1; b <= last; ++b) {
                expected << QStringLiteral("1:%1").arg(b);
                for (int c = 1; c <= last; ++c)
                    expected << QStringLiteral("0:%1").arg(c);
            }
        }
        QCOMPARE(trace, expected);
    }
    // One statement for each level at once; the second round reused them all.
    const StatementCache::Counters c = StatementCache::counters(db.db());
    QCOMPARE(c.prepared - before.prepared, qint64(3));
    QCOMPARE(c.reused - before.reused, qint64(1 + 3 + 9 + 1 + 3 + 9 - 3));
}

void TestDatabaseLayer::idleStatementsStayWithinTheCapacity() {
    TestDatabase db(TestDatabase::Content::Empty);
    const int capacity = 4;
    StatementCache::setCapacity(db.db(), capacity);
    const auto run = [](int k) {
        DbQuery q;
        q.prepare(QStringLiteral("SELECT CAST(:v AS integer) + %1 AS marca_lru_%1").arg(k));
        q.bind(QStringLiteral("v"), 100);
        q.exec();
        return q.next() ? q.value(0).toInt() : -1;
    };
    const StatementCache::Counters before = StatementCache::counters(db.db());
    for (int k = 0; k < 10; ++k)
        QCOMPARE(run(k), 100 + k);
    StatementCache::Counters c = StatementCache::counters(db.db());
    QCOMPARE(c.idle, capacity);
    QCOMPARE(c.dropped - before.dropped, qint64(10 - capacity + before.idle));
    QCOMPARE(c.prepared - before.prepared, qint64(10));
    QCOMPARE(run(9), 109); // among the most recent: kept
    QCOMPARE(StatementCache::counters(db.db()).prepared - before.prepared, qint64(10));
    QCOMPARE(run(0), 100); // the least recent: prepared again
    c = StatementCache::counters(db.db());
    QCOMPARE(c.prepared - before.prepared, qint64(11));
    QCOMPARE(c.idle, capacity);
    if (db.engine() == Engine::Postgres) // the dropped ones are freed on the server too
        QCOMPARE(preparedOnServer(db.db(), QStringLiteral("marca_lru_")), capacity);
}

void TestDatabaseLayer::aNewSessionPreparesItsStatementsAnew_data() {
    QTest::addColumn<bool>("serverEnds");
    QTest::newRow("connection closed and opened again") << false;
    QTest::newRow("server process ended, thread reconnects") << true;
}

void TestDatabaseLayer::aNewSessionPreparesItsStatementsAnew() {
    QFETCH(bool, serverEnds);
    if (serverEnds && TestDatabase::engineUnderTest() != Engine::Postgres)
        QSKIP("a server process exists on PostgreSQL only");
    TestDatabase db(TestDatabase::Content::Empty);
    const auto count = [](const QSqlDatabase &on) {
        DbQuery q(on);
        q.prepare(QString::fromLatin1(kCount));
        q.bind(QStringLiteral("ate"), 4);
        q.exec();
        int rows = 0;
        while (q.next())
            rows += q.value(0).toInt();
        return rows;
    };
    if (!serverEnds) {
        {
            QSqlDatabase other = Database::open(db.uri(), QStringLiteral("outra"));
            StatementCache::Counters before = StatementCache::counters(other);
            QCOMPARE(count(other), 10);
            QCOMPARE(count(other), 10);
            StatementCache::Counters c = StatementCache::counters(other);
            QCOMPARE(c.prepared - before.prepared, qint64(1));
            QCOMPARE(c.reused - before.reused, qint64(1));
            other.close();
            QVERIFY(other.open());
            Database::prepare(other);
            before = StatementCache::counters(other);
            QCOMPARE(count(other), 10); // not the statement of the closed session
            c = StatementCache::counters(other);
            QCOMPARE(c.prepared - before.prepared, qint64(1));
            QCOMPARE(c.reused - before.reused, qint64(0));
            if (db.engine() == Engine::Postgres)
                QCOMPARE(preparedOnServer(other, QStringLiteral("contagem")), 1);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("outra"));
        return;
    }
    OtherThread worker;
    const auto countOnThread = [&] {
        return worker.run([&] { return count(Database::forThread()); });
    };
    QCOMPARE(countOnThread(), QVariant(10));
    QCOMPARE(countOnThread(), QVariant(10));
    const QVariant pid = worker.run([] { return scalar(QStringLiteral("SELECT pg_backend_pid()")); });
    QCOMPARE(scalar(QStringLiteral("SELECT pg_terminate_backend(CAST(:p AS integer))"), {{QStringLiteral("p"), pid}}),
             QVariant(true));
    // The kept statement fails with the connection, not with a missing statement.
    const QString error = countOnThread().toString();
    QVERIFY2(error.startsWith(QLatin1String("erro: ")), qPrintable(error));
    QVERIFY2(!error.contains(QLatin1String("does not exist")) && !error.contains(QLatin1String("não existe")),
             qPrintable(error));
    worker.run([] {
        Database::releaseForThread(); // as the reading thread does after a lost connection
        return QVariant();
    });
    QCOMPARE(countOnThread(), QVariant(10));
    QCOMPARE(countOnThread(), QVariant(10));
    const QVariant counters = worker.run([] {
        const StatementCache::Counters c = StatementCache::counters(Database::forThread());
        return QVariant(QStringLiteral("%1/%2").arg(c.prepared).arg(c.reused));
    });
    QCOMPARE(counters.toString(), QStringLiteral("1/1"));
}
