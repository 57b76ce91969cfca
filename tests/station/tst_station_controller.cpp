/*
 * Runs a StationController end to end: a real TCP client on loopback plays the production line and
 * a demo database holds the rows. prepararEstado stores the line's port and then loads the station
 * state, which has to happen before the controller is started. ControlarProcesso both starts and
 * stops the run, so its meaning depends on whether the controller is running. Results are read
 * back through the socket replies, the controller's signals, the shared StationState and direct
 * queries.
 */
#include "module/DbQuery.h"
#include "station/StationController.h"
#include "station/StationState.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestDatabase.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// A free loopback port for the line, written into the demo line's row.
// Sends one box and returns the station's reply line.
QString enviar(QTcpSocket &linha, const QByteArray &caixa) {
    linha.write(caixa + "\r\n");
    linha.flush();
    // A reply may come in several pieces, so reading goes on until the CR LF. The 30 s limit
    // applies to each wait; on a timeout the text received so far is returned, which is empty if
    // the station stayed silent.
    QByteArray resposta;
    while (!resposta.endsWith("\r\n") && linha.waitForReadyRead(30000))
        resposta += linha.readAll();
    return QString::fromLatin1(resposta).trimmed();
}

int linhaDoSeletor(StationState &st, int idLinha) {
    // Translates a line id into its row position, because selectLine takes a row. The answer is -1
    // when the id is not in the list.
    for (int r = 0; r < st.Q_Empresa.rowCount(); ++r)
        if (st.Q_Empresa.value(r, QStringLiteral("id_linha_producao")).toInt() == idLinha)
            return r;
    return -1;
}

} // namespace

class TestStationController : public QObject {
    Q_OBJECT
private slots:
    // A new database for each test keeps ids and used pre-labels from carrying over.
    void init() { m_db = std::make_unique<TestDatabase>(); }
    void cleanup() { m_db.reset(); }
    void startBoxStopOnTorfresma();
    void startFailsOnAPortInUse();
    void databaseDropEndsTheRunAndRestarts();

private:
    void prepararEstado(StationState &st, quint16 porta);
    std::unique_ptr<TestDatabase> m_db;
};

void TestStationController::prepararEstado(StationState &st, quint16 porta) {
    DbQuery u;
    u.prepare(QStringLiteral(
        "UPDATE orvex_pcp.linha_producao SET port_automatizacao = :p WHERE id_linha_producao = 1"));
    u.bind(QStringLiteral("p"), porta);
    u.exec();
    st.setStationName(TestDatabase::station());
    st.setProductionDate(QDate::currentDate());
    st.openLines();
    st.selectLine(linhaDoSeletor(st, 1));
    st.openParameters();
}

void TestStationController::startBoxStopOnTorfresma() {
    StationState st;
    prepararEstado(st, freePort());
    StationController c(&st);
    int etiquetas = 0;
    c.setLabelPrinter([&](const TEtiqueta &) { ++etiquetas; });
    QSignalSpy linhas(&c, &StationController::rowsChanged);
    QSignalSpy parado(&c, &StationController::stopped);

    QString erro;
    QVERIFY2(c.ControlarProcesso(&erro), qPrintable(erro));
    QVERIFY(st.isRunning());
    QTcpSocket linha;
    linha.connectToHost(QHostAddress::LocalHost, c.linePort());
    QVERIFY(linha.waitForConnected(10000));
    // Product 000001001, pre-label 0000000304, 012 pieces and 20520 g, ended by CR LF.
    linha.write("0000010010000000304R1012%20520g\r\n");
    QVERIFY(linha.waitForReadyRead(20000));
    QCOMPARE(QString::fromLatin1(linha.readAll()), QStringLiteral("200: Transa\u00e7\u00e3o OK\r\n"));
    // The socket reply and the controller's signal are separate events, so the count is polled
    // while the event loop runs instead of being read once.
    QTRY_COMPARE_WITH_TIMEOUT(linhas.count(), 1, 20000);

    // Stop (button or F10): the thread is joined, the line disconnected, nothing running.
    QVERIFY(c.ControlarProcesso(&erro));
    QVERIFY(!c.isRunning());
    QVERIFY(!st.isRunning());
    QCOMPARE(st.statusText(), QStringLiteral("Parado"));
    QCOMPARE(parado.count(), 1);
    // The argument of stopped tells a fault from a requested stop; false is the requested one.
    QCOMPARE(parado.at(0).at(0).toBool(), false);
    // The state is tested first because waitForDisconnected returns false on a socket that is
    // already unconnected.
    QVERIFY(linha.state() == QAbstractSocket::UnconnectedState || linha.waitForDisconnected(10000));
    QCOMPARE(etiquetas, 1);
}

void TestStationController::startFailsOnAPortInUse() {
    QTcpServer ocupado;
    // With no port given the system picks a free one, and the server object keeps it occupied
    // until the test ends.
    QVERIFY(ocupado.listen(QHostAddress::Any));
    StationState st;
    prepararEstado(st, ocupado.serverPort());
    StationController c(&st);
    QSignalSpy falhou(&c, &StationController::startFailed);
    QString erro;
    QVERIFY(!c.ControlarProcesso(&erro));
    // A failed start shows in three places: the false result, the error text and one startFailed
    // signal. Neither controller nor state may be left marked as running.
    QVERIFY(!erro.isEmpty());
    QCOMPARE(falhou.count(), 1);
    QVERIFY(!c.isRunning());
    QVERIFY(!st.isRunning());
}

void TestStationController::databaseDropEndsTheRunAndRestarts() {
    StationState st;
    prepararEstado(st, freePort());
    StationController c(&st);
    // Without this setting the check below that the controller is running again after the fault
    // could not be expected to hold.
    c.setRestartOnFault(true);
    c.setLabelPrinter([](const TEtiqueta &) {});
    QSignalSpy parado(&c, &StationController::stopped);
    QString erro;
    QVERIFY2(c.ControlarProcesso(&erro), qPrintable(erro));
    const quint16 porta = c.linePort();
    QTcpSocket linha;
    linha.connectToHost(QHostAddress::LocalHost, porta);
    QVERIFY(linha.waitForConnected(10000));
    QCOMPARE(enviar(linha, "0000010010000000304R1012%20520g"), QStringLiteral("200: Transa\u00e7\u00e3o OK"));

    // The database goes away for every connection but this test's own. PostgreSQL: the station's
    // backend is terminated and no new connection is let in; SQLite: this connection holds the
    // write lock.
    QSqlDatabase db = QSqlDatabase::database(m_db->connectionName());
    const bool pg = m_db->engine() == Engine::Postgres;
    const QString nome = pg ? scalar(QStringLiteral("SELECT current_database()")).toString() : QString();
    // A database cannot shut itself: the switch is thrown from the server's maintenance database.
    auto permitirConexoes = [&](bool sim) {
        const DatabaseUri uri = m_db->uri();
        QSqlDatabase adm = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("manutencao"));
        adm.setHostName(uri.host);
        adm.setPort(uri.port);
        adm.setUserName(uri.user);
        adm.setPassword(uri.password);
        adm.setDatabaseName(QStringLiteral("postgres"));
        bool ok = adm.open();
        if (ok) {
            QSqlQuery a(adm);
            ok = a.exec(QStringLiteral("ALTER DATABASE \"%1\" ALLOW_CONNECTIONS %2")
                            .arg(nome, sim ? "true" : "false"));
        }
        // Qt wants no live handle or query on a connection when it is removed. The query has ended
        // with its block, and the handle is cleared here first.
        adm = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("manutencao"));
        return ok;
    };
    DbQuery u;
    if (pg) {
        // New connections are barred before the old ones are ended; in the other order the station
        // could reconnect in between.
        QVERIFY(permitirConexoes(false));
        u.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                              "WHERE datname = current_database() AND pid <> pg_backend_pid()"));
    } else {
        // The update changes no value, but it takes SQLite's write lock, which stays held until
        // the rollback further down.
        QVERIFY(db.transaction());
        u.exec(
            QStringLiteral("UPDATE orvex_pcp.linha_producao SET ativa = ativa WHERE id_linha_producao = 5"));
    }
    QVERIFY(enviar(linha, "0000010010000000305R1012%20520g").startsWith(QStringLiteral("500: ERROR_9999")));
    QCOMPARE(scalar(QStringLiteral(
                        "SELECT COUNT(*) FROM orvex_pcp.producao_automatica WHERE id_pre_etiqueta = 305"))
                 .toInt(),
             0);
    QCOMPARE(parado.count(), 0); // the run waits for the database to take the box's row

    if (pg)
        QVERIFY(permitirConexoes(true));
    else
        QVERIFY(db.rollback());
    QTRY_COMPARE_WITH_TIMEOUT(parado.count(), 1, 30000);
    QCOMPARE(parado.at(0).at(0).toBool(), true); // ended as a fault...
    QVERIFY(c.isRunning());                        // ...and started again by itself
    // The fault row appears once and has no lot entry, which is what lets box 305 be sent again.
    QCOMPARE(scalar(QStringLiteral(
                        "SELECT COUNT(*) FROM orvex_pcp.producao_automatica WHERE id_pre_etiqueta = 305 "
                        "AND mensagem_erro LIKE 'ERROR_9999%' AND id_lote_entrada IS NULL"))
                 .toInt(),
             1);

    // The line sends both boxes again: the refused one is recorded now, the recorded one never twice.
    QTcpSocket volta;
    volta.connectToHost(QHostAddress::LocalHost, c.linePort());
    QVERIFY(volta.waitForConnected(10000));
    QCOMPARE(c.linePort(), porta);
    QCOMPARE(enviar(volta, "0000010010000000305R1012%20520g"), QStringLiteral("200: Transa\u00e7\u00e3o OK"));
    QVERIFY(enviar(volta, "0000010010000000304R1012%20520g").startsWith(QStringLiteral("400: ERROR_0005")));
    // One entry for 304 from before the drop and one for 305 after it; the refused repeat of 304
    // adds none.
    QCOMPARE(
        scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.lote_entrada WHERE id_lote_entrada >= 1000"))
            .toInt(),
        2);
    c.stop();
    // The fault gave the first signal, this stop gives the second.
    QCOMPARE(parado.count(), 2);
    QCOMPARE(parado.at(1).at(0).toBool(), false);
}

QTEST_GUILESS_MAIN(TestStationController)
#include "tst_station_controller.moc"
