/*
 * Runs the real host binary as a child process to produce the inconsistency list, and checks that
 * it leaves another database session's rows alone. The test plays that other session on a second
 * connection, giving it recorded and pending rows, then starts the host on the same database and
 * reads both tables again. The rows must be in place before the host starts, because the last
 * checks compare against them.
 */
#include "module/DbQuery.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestDatabase.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// An inconsistency that an accounting run of the connection's session left pending.
void addPending(const QSqlDatabase &db, const QString &chave) {
    // orvex_sessao() is evaluated on the connection that runs the INSERT, so db decides which
    // session the row belongs to.
    DbQuery q(db);
    q.prepare(
        QStringLiteral("INSERT INTO orvex_fis.inconsistencia_pendente (sessao, codigo_empresa, data, chave,"
                       " especie, documento, descricao_erro) VALUES (orvex_sessao(), 1, :data, :chave,"
                       " 'NFE', '000123', 'Conta contábil não informada')"));
    q.bind(QStringLiteral("data"), QDateTime(QDate(2026, 12, 14), QTime(10, 0)));
    q.bind(QStringLiteral("chave"), chave);
    q.exec();
}

// Rows come back in the query's own order, so a caller that compares lists needs an ORDER BY.
QStringList column(const QSqlDatabase &db, const QString &sql) {
    DbQuery q(db);
    q.exec(sql);
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

} // namespace

// The launcher's list of accounting inconsistencies, against a database that other stations share.
class TestHostReports : public QObject {
    Q_OBJECT
private slots:
    void inconsistencyListLeavesOtherSessionsRows();
};

void TestHostReports::inconsistencyListLeavesOtherSessionsRows() {
    TestDatabase database;
    // Another station's failed run: its list is recorded (its window is open) and one more
    // inconsistency is pending.
    QSqlDatabase station = database.openAnother(QStringLiteral("outra-estacao"));
    addPending(station, QStringLiteral("NF-OUTRA-1"));
    addPending(station, QStringLiteral("NF-OUTRA-2"));
    // Recording copies the pending rows and leaves them pending. Deleting the second and adding a
    // third afterwards makes the tables differ: 1 and 2 recorded, 1 and 3 pending. A host that
    // recorded this session's rows again would then show up in the final comparison.
    DbQuery(station).exec(QStringLiteral("SELECT pkg_inconsistencia_contabil_grava_inconsistencia()"));
    DbQuery(station).exec(QStringLiteral("DELETE FROM orvex_fis.inconsistencia_pendente"
                                         " WHERE chave = 'NF-OUTRA-2'"));
    addPending(station, QStringLiteral("NF-OUTRA-3"));
    const QString recorded = QStringLiteral("SELECT chave FROM orvex_fis.inconsistencia_contabilizacao"
                                            " ORDER BY id_inconsistencia_contabilizacao");
    const QString pending = QStringLiteral("SELECT chave FROM orvex_fis.inconsistencia_pendente"
                                           " ORDER BY id_inconsistencia_pendente");
    QCOMPARE(column(station, recorded), QStringList({"NF-OUTRA-1", "NF-OUTRA-2"}));
    QCOMPARE(column(station, pending), QStringList({"NF-OUTRA-1", "NF-OUTRA-3"}));

    QTemporaryDir folder;
    const QString pdf = folder.filePath(QStringLiteral("lista.pdf"));
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With neither display variable set, the host inherits no screen from whoever runs the test.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(ORVEX_HOST_BINARY),
               {QStringLiteral("--database"), uriText(database.uri()), QStringLiteral("--report"),
                QStringLiteral("inconsistencies"), QStringLiteral("--error-text"),
                QStringLiteral("ORA-20100: CTB_ONLINE lançamento rejeitado"), QStringLiteral("--pdf"), pdf});
    QVERIFY(host.waitForFinished(120000));
    // An exit code has meaning only after a normal exit, so a crash is ruled out first.
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    // The launcher's own session has nothing to list; the station's rows are not its own.
    QCOMPARE(host.exitCode(), 1);
    QVERIFY(!QFile::exists(pdf));
    QCOMPARE(column(station, recorded), QStringList({"NF-OUTRA-1", "NF-OUTRA-2"}));
    QCOMPARE(column(station, pending), QStringList({"NF-OUTRA-1", "NF-OUTRA-3"}));
    station.close();
}

QTEST_GUILESS_MAIN(TestHostReports)
#include "tst_host_reports.moc"
