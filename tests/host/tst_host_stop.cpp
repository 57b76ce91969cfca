// The station process ends on SIGTERM while it is busy: a label message waiting for the operator,
// reads of a long day's log piling up behind the stop.
#include "module/DbQuery.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestDatabase.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

int contar(const QString &sql) {
    DbQuery q;
    q.exec(sql);
    return q.next() ? q.value(0).toInt() : -1;
}

// Line 1 on a free port.
quint16 linha1EmPortaLivre() {
    const quint16 porta = freePort(QHostAddress::Any);
    DbQuery u;
    u.exec(QStringLiteral(
               "UPDATE orvex_pcp.linha_producao SET port_automatizacao = %1 WHERE id_linha_producao = 1")
               .arg(porta));
    return porta;
}

// A virtual screen of its own for one test.
class VirtualScreen {
public:
    ~VirtualScreen() {
        if (m_x.state() != QProcess::NotRunning) {
            m_x.terminate();
            m_x.waitForFinished(10000);
        }
    }
    // The DISPLAY value, empty when the server did not start.
    QString start() {
        m_x.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp")});
        if (!m_x.waitForStarted(10000))
            return {};
        QByteArray numero;
        while (!numero.contains('\n') && m_x.waitForReadyRead(20000))
            numero += m_x.readAllStandardOutput();
        numero = numero.trimmed();
        return numero.isEmpty() ? QString() : QStringLiteral(":") + QString::fromLatin1(numero);
    }

private:
    QProcess m_x;
};

} // namespace

class TestHostStop : public QObject {
    Q_OBJECT
private slots:
    void init() { m_db = std::make_unique<TestDatabase>(); }
    void cleanup() { m_db.reset(); }
    void sigtermWhileALabelMessageWaits();
    void sigtermWithLogReadsPending();

private:
    void iniciar(QProcess &host, const QString &display);
    std::unique_ptr<TestDatabase> m_db;
};

void TestHostStop::iniciar(QProcess &host, const QString &display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (display.isEmpty())
        env.remove(QStringLiteral("DISPLAY"));
    else
        env.insert(QStringLiteral("DISPLAY"), display);
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QStringLiteral(ORVEX_HOST_BINARY),
               {QStringLiteral("--database"), uriText(m_db->uri()), QStringLiteral("--station"),
                TestDatabase::station(), QStringLiteral("--line"), QStringLiteral("1"),
                QStringLiteral("--start")});
    QVERIFY(host.waitForStarted(30000));
}

void TestHostStop::sigtermWhileALabelMessageWaits() {
    // The printer is a port where nobody listens: the box's label fails and its message waits for
    // the operator, with a screen to show it on.
    QTcpServer ausente;
    QVERIFY(ausente.listen(QHostAddress::LocalHost));
    const quint16 portaAusente = ausente.serverPort();
    ausente.close();
    DbQuery u;
    u.exec(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET porta_impressora_1 = 'tcp://127.0.0.1:%1'")
               .arg(portaAusente));
    const quint16 porta = linha1EmPortaLivre();
    VirtualScreen tela;
    const QString display = tela.start();
    QVERIFY2(!display.isEmpty(), "Xvfb did not start");
    QProcess host;
    iniciar(host, display);

    QTcpSocket linha;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            linha.abort();
            linha.connectToHost(QHostAddress::LocalHost, porta);
            return linha.waitForConnected(1000);
        }(),
        60000);
    linha.write("0000010010000000304R1012%20520g\r\n");
    linha.flush();
    // The box is recorded; its label run then fails and shows its message.
    QTRY_COMPARE_WITH_TIMEOUT(
        contar(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.producao_automatica "
                              "WHERE id_pre_etiqueta = 304 AND id_lote_entrada IS NOT NULL")),
        1, 60000);
    // The reply waits for the label run, which waits for the message.
    QVERIFY(!linha.waitForReadyRead(1000));
    host.terminate(); // SIGTERM
    QVERIFY2(host.waitForFinished(60000), "the station did not end on SIGTERM");
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
}

void TestHostStop::sigtermWithLogReadsPending() {
    // A day of 10,000 rows on line 1 below the ids the station takes next.
    DbQuery u;
    u.exec(QStringLiteral(
        "INSERT INTO orvex_pcp.producao_automatica (id_producao_automatica, id_linha_producao, data_criacao, "
        "usuario_criacao, mensagem_erro, origem_automatica) "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
        "SELECT 1000 + i, 1, agora(), 'orvex', 'ERROR_0004', 1 FROM n"));
    if (m_db->engine() == Engine::Postgres)
        u.exec(QStringLiteral("SELECT setval('orvex_pcp.sq_producao_automatica', 10999)"));
    else
        u.exec(QStringLiteral(
            "UPDATE orvex_pcp.sequencia SET valor = 10999 WHERE nome = 'sq_producao_automatica'"));
    const quint16 porta = linha1EmPortaLivre();
    QProcess host;
    iniciar(host, QString());
    QTcpSocket linha;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            linha.abort();
            linha.connectToHost(QHostAddress::LocalHost, porta);
            return linha.waitForConnected(1000);
        }(),
        60000);
    // Pre-labels nobody printed: each box is one row and one reply, as fast as the station answers.
    constexpr int Caixas = 400;
    QByteArray lote;
    for (int i = 0; i < Caixas; ++i)
        lote +=
            QStringLiteral("000001001%1R1012%20520g\r\n").arg(90000 + i, 10, 10, QLatin1Char('0')).toLatin1();
    linha.write(lote);
    linha.flush();
    int respostas = 0;
    while (respostas < Caixas && linha.waitForReadyRead(30000))
        respostas += int(linha.readAll().count("\r\n"));
    QCOMPARE(respostas, Caixas);
    host.terminate(); // SIGTERM, with the reads of those rows still to come
    QVERIFY2(host.waitForFinished(30000), "the station did not end on SIGTERM");
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestHostStop)
#include "tst_host_stop.moc"
