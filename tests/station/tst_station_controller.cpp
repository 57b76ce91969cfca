#include "module/DbQuery.h"
#include "station/StationController.h"
#include "station/StationState.h"
#include "tests/support/TestDatabase.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// A free loopback port for the line, written into the demo line's row.
quint16 portaLivre() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

int linhaDoSeletor(StationState &st, int idLinha) {
    for (int r = 0; r < st.Q_Empresa.rowCount(); ++r)
        if (st.Q_Empresa.value(r, QStringLiteral("id_linha_producao")).toInt() == idLinha)
            return r;
    return -1;
}

} // namespace

class TestStationController : public QObject {
    Q_OBJECT
private slots:
    void init() { m_db = std::make_unique<TestDatabase>(); }
    void cleanup() { m_db.reset(); }
    void startBoxStopOnTorfresma();
    void startFailsOnAPortInUse();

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
    prepararEstado(st, portaLivre());
    StationController c(&st);
    int etiquetas = 0;
    c.setLabelPrinter([&](const TEtiqueta &) { ++etiquetas; });
    QSignalSpy linhas(&c, &StationController::rowsChanged);
    QSignalSpy parado(&c, &StationController::stopped);

    QString erro;
    QVERIFY2(c.ControlarProcesso(&erro), qPrintable(erro));
    QVERIFY(st.isRunning());
    QTcpSocket linha;
    linha.connectToHost(QHostAddress::LocalHost, c.portaLinha());
    QVERIFY(linha.waitForConnected(10000));
    linha.write("0000010010000000304R1012%20520g\r\n");
    QVERIFY(linha.waitForReadyRead(20000));
    QCOMPARE(QString::fromLatin1(linha.readAll()), QStringLiteral("200: Transa\u00e7\u00e3o OK\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(linhas.count(), 1, 20000);

    // Stop (button or F10): the thread is joined, the line disconnected, nothing running.
    QVERIFY(c.ControlarProcesso(&erro));
    QVERIFY(!c.rodando());
    QVERIFY(!st.isRunning());
    QCOMPARE(st.statusText(), QStringLiteral("Parado"));
    QCOMPARE(parado.count(), 1);
    QCOMPARE(parado.at(0).at(0).toBool(), false);
    QVERIFY(linha.state() == QAbstractSocket::UnconnectedState || linha.waitForDisconnected(10000));
    QCOMPARE(etiquetas, 1);
}

void TestStationController::startFailsOnAPortInUse() {
    QTcpServer ocupado;
    QVERIFY(ocupado.listen(QHostAddress::Any));
    StationState st;
    prepararEstado(st, ocupado.serverPort());
    StationController c(&st);
    QSignalSpy falhou(&c, &StationController::startFailed);
    QString erro;
    QVERIFY(!c.ControlarProcesso(&erro));
    QVERIFY(!erro.isEmpty());
    QCOMPARE(falhou.count(), 1);
    QVERIFY(!c.rodando());
    QVERIFY(!st.isRunning());
}

QTEST_GUILESS_MAIN(TestStationController)
#include "tst_station_controller.moc"
