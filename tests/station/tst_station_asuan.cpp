// An "Asuan" line end to end: the station's controller on demo line 3 against a simulated PLC
// (tests/support/node/asuan-plc.mjs, node-opcua) through the real tag client library; and the
// reading thread against stand-ins of the library for what a real server cannot time (a stop in
// the middle of a box, a read that fails part-way).
#include "module/DbQuery.h"
#include "module/Messages.h"
#include "station/ErrorCodes.h"
#include "station/StationController.h"
#include "station/StationState.h"
#include "station/TThreadLeitura.h"
#include "station/TagLibrary.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestDatabase.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <thread>

namespace {

bool nodeDisponivel() {
    return !QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty() &&
           QDir(QStringLiteral(ORVEX_NODE_DIR "/node_modules/node-opcua")).exists();
}

// The simulated PLC; every line it prints is kept, in order.
class Plc {
public:
    explicit Plc(quint16 porta) : m_porta(porta) {
        m_processo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_processo.start(QStringLiteral("node"),
                         {QStringLiteral(ORVEX_NODE_DIR "/asuan-plc.mjs"), QStringLiteral("--port"),
                          QString::number(porta), QStringLiteral("--pki"), m_pki.path()});
    }
    ~Plc() {
        m_processo.closeWriteChannel();
        if (!m_processo.waitForFinished(10000))
            m_processo.kill();
        m_processo.waitForFinished(10000);
    }
    void comando(const QByteArray &linha) { m_processo.write(linha + "\n"); }
    // Waits (serving the caller's events) until a line equal to `linha` was printed after
    // position `desde` of the lines; its position, or -1.
    int esperar(const QString &linha, int desde = 0, int ms = 60000) {
        QDeadlineTimer prazo(ms);
        for (;;) {
            for (int i = desde; i < m_linhas.size(); ++i)
                if (m_linhas.at(i) == linha)
                    return i;
            if (prazo.hasExpired() || m_processo.state() == QProcess::NotRunning)
                return -1;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            m_processo.waitForReadyRead(30);
            while (m_processo.canReadLine())
                m_linhas << QString::fromUtf8(m_processo.readLine()).trimmed();
        }
    }
    // The changes of the two handshake tags among lines [desde, ate).
    QStringList tags(int desde, int ate) const {
        QStringList t;
        for (int i = desde; i < ate && i < m_linhas.size(); ++i)
            if (m_linhas.at(i).startsWith(QLatin1String("TAG ")))
                t << m_linhas.at(i).mid(4);
        return t;
    }
    int linhas() const { return int(m_linhas.size()); }
    quint16 porta() const { return m_porta; }

private:
    QTemporaryDir m_pki;
    QProcess m_processo;
    QStringList m_linhas;
    quint16 m_porta;
};

struct Linha {
    QVariant pre;
    QString mensagem;
    QString plc;
    bool lote;
    bool operator==(const Linha &o) const {
        return pre == o.pre && mensagem == o.mensagem && plc == o.plc && lote == o.lote;
    }
};

QList<Linha> linhasNovas() {
    DbQuery q;
    q.exec(QStringLiteral("SELECT id_pre_etiqueta, mensagem_erro, string_plc, id_lote_entrada "
                          "FROM orvex_pcp.producao_automatica WHERE id_producao_automatica >= 1000 "
                          "AND id_linha_producao = 3 ORDER BY id_producao_automatica"));
    QList<Linha> l;
    while (q.next())
        l << Linha{q.value(0).isNull() ? QVariant() : QVariant(q.value(0).toLongLong()),
                   q.value(1).toString(), q.value(2).toString(), !q.value(3).isNull()};
    return l;
}

char *toString(const Linha &l) {
    return qstrdup(QStringLiteral("(%1, %2, %3, %4)")
                       .arg(l.pre.toString(), l.mensagem, l.plc, l.lote ? QStringLiteral("lote") : QString())
                       .toUtf8()
                       .constData());
}

const QString kCaixa324 = QStringLiteral("0000010040000000324R1012%20500g");

// A stand-in for the tag client whose PLC holds box 324 and whose station is stopped at the very
// moment it tells the PLC that it took the box.
namespace corrida {
TThreadLeitura *leitura = nullptr;
std::thread parada;
std::atomic<bool> parado{false};
int32_t item = 100;
int32_t conectar(const char *, const char *, int32_t) {
    return 5;
}
int32_t grupo(int32_t, const char *, int32_t *, float *) {
    return 6;
}
int32_t contar(int32_t) {
    return 0;
}
int32_t nome(int32_t, int32_t, char *, int32_t) {
    return 0;
}
// Handles in the order the items are added: 100 is item 98, 101 item 99, 102 + k item k.
int32_t adicionar(int32_t, int32_t, const char *) {
    return item++;
}
int32_t ler(int32_t, int32_t, int32_t h, WTVariant *v, uint64_t *t, int32_t *q) {
    if (parado.load())
        return WTC_NOT_CONNECTED;
    const int k = h - 102;
    const QByteArray texto = h == 101                         ? QByteArray("1")
                             : k >= 0 && k < kCaixa324.size() ? QByteArray::number(kCaixa324.at(k).unicode())
                                                              : QByteArray("0");
    std::memcpy(v->text, texto.constData(), size_t(texto.size()) + 1);
    *t = 0;
    *q = 0;
    return 0;
}
int32_t data(const uint64_t *, double *d) {
    *d = 0;
    return 0;
}
int32_t escrever(int32_t, int32_t, int32_t h, const WTVariant *v, int32_t) {
    if (!parado.load() && h == 100 && std::strcmp(v->text, "0") == 0) {
        // The window's stop comes now: this write and every later call fail as the tags go away.
        parado.store(true);
        parada = std::thread([] { leitura->DesconectarThread(); });
        while (!leitura->isInterruptionRequested())
            std::this_thread::yield();
    }
    return parado.load() ? WTC_NOT_CONNECTED : 0;
}
int32_t remover(int32_t, int32_t, int32_t) {
    return 0;
}
int32_t removerGrupo(int32_t, int32_t) {
    return 0;
}
int32_t desconectar(int32_t) {
    return 0;
}
} // namespace corrida

// A stand-in for the tag client whose reads fail for a while: the data-ready tag once, then the
// sixth data item once, part-way through box 324.
namespace parcial {
int32_t item = 100;
int leiturasDtr = 0;
int leiturasItem5 = 0;
QList<QPair<int32_t, QByteArray>> escritas;
int32_t adicionar(int32_t, int32_t, const char *) {
    return item++;
}
int32_t ler(int32_t, int32_t, int32_t h, WTVariant *v, uint64_t *t, int32_t *q) {
    if (h == 101 && ++leiturasDtr == 1)
        return WTC_NOT_CONNECTED;
    if (h == 107 && ++leiturasItem5 == 1)
        return WTC_NOT_CONNECTED;
    const int k = h - 102;
    const QByteArray texto = h == 100                         ? QByteArray("1")
                             : h == 101                       ? QByteArray("1")
                             : k >= 0 && k < kCaixa324.size() ? QByteArray::number(kCaixa324.at(k).unicode())
                                                              : QByteArray("0");
    std::memcpy(v->text, texto.constData(), size_t(texto.size()) + 1);
    *t = 0;
    *q = 0;
    return 0;
}
int32_t escrever(int32_t, int32_t, int32_t h, const WTVariant *v, int32_t) {
    escritas << qMakePair(h, QByteArray(v->text));
    return 0;
}
} // namespace parcial
const QString kCaixa325 = QStringLiteral("0000010040000000325R1010%20100g");
const QString kCaixa326SemPecas = QStringLiteral("0000010040000000326R1000%20100g");

} // namespace

class TestStationAsuan : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void handshakeDeliversBoxes();
    void unconfirmedHandshakeGivesItsRow();
    void refusedReadySignalIsRaisedAgain();
    void plcRestartedWithoutItsValues();
    void restartsWithANewConnection();
    void stopRacingABoxIsNoFailedConfirmation();
    void partialReadInAnOutageIsNoBox();
    void setUpFailures_data();
    void setUpFailures();

private:
    void prepararEstado(StationState &st, const QString &servidor);

    std::unique_ptr<TestDatabase> m_db;
};

void TestStationAsuan::init() {
    m_db = std::make_unique<TestDatabase>();
    qputenv("ORVEX_WTCLIENT_LIBRARY", WTCLIENT_LIBRARY);
    qputenv("WTCLIENT_TIMEOUT_MS", "2000");
    qunsetenv("ORVEX_ASUAN_RESTART_SECONDS");
}

void TestStationAsuan::cleanup() {
    m_db.reset();
}

void TestStationAsuan::prepararEstado(StationState &st, const QString &servidor) {
    DbQuery u;
    u.prepare(
        QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET plc_tag_server = :s WHERE estacao = :e"));
    u.bind(QStringLiteral("s"), servidor);
    u.bind(QStringLiteral("e"), TestDatabase::station());
    u.exec();
    st.setStationName(TestDatabase::station());
    st.setProductionDate(QDate::currentDate());
    st.setMonitoring(true);
    st.openLines();
    for (int r = 0; r < st.Q_Empresa.rowCount(); ++r)
        if (st.Q_Empresa.value(r, QStringLiteral("id_linha_producao")).toInt() == 3)
            st.selectLine(r);
    st.openParameters();
}

void TestStationAsuan::handshakeDeliversBoxes() {
    if (!nodeDisponivel())
        QSKIP("node or node-opcua missing: npm ci --prefix tests/support/node (./test does it)");
    Plc plc(freePort());
    QVERIFY(plc.esperar(QStringLiteral("READY %1").arg(plc.porta()), 0, 120000) >= 0);
    StationState st;
    prepararEstado(st, QStringLiteral("opc.tcp://127.0.0.1:%1").arg(plc.porta()));
    QStringList monitor;
    connect(
        &st, &StationState::monitorLine, this, [&](const QString &l) { monitor << l; }, Qt::QueuedConnection);
    StationController c(&st);
    QList<TEtiqueta> etiquetas;
    c.setLabelPrinter([&](const TEtiqueta &e) { etiquetas << e; });
    QString erro;
    QVERIFY2(c.ControlarProcesso(&erro), qPrintable(erro));
    int pronto = plc.esperar(QStringLiteral("TAG ErpDisponivel 1"));
    QVERIFY(pronto >= 0);

    // One box per handshake: ready 1, data-ready raised by the PLC, both 0 while the box is in
    // work, ready 1 again.
    const QStringList umaCaixa{QStringLiteral("DadosProntos 1"), QStringLiteral("ErpDisponivel 0"),
                               QStringLiteral("DadosProntos 0"), QStringLiteral("ErpDisponivel 1")};
    const QList<QPair<QByteArray, QString>> caixas{{"box", kCaixa324},
                                                   {"bad", kCaixa325},
                                                   {"box", kCaixa326SemPecas},
                                                   {"box", kCaixa324},
                                                   {"box", kCaixa325}};
    for (qsizetype n = 0; n < caixas.size(); ++n) {
        plc.comando(caixas[n].first + ' ' + caixas[n].second.toLatin1());
        const int tomado = plc.esperar(QStringLiteral("TAKEN %1").arg(n + 1), pronto);
        QVERIFY2(tomado >= 0, qPrintable(caixas[n].second));
        const int denovo = plc.esperar(QStringLiteral("TAG ErpDisponivel 1"), pronto + 1);
        QVERIFY(denovo >= 0);
        QCOMPARE(plc.tags(pronto + 1, denovo + 1), umaCaixa);
        pronto = denovo;
    }
    QTRY_COMPARE_WITH_TIMEOUT(int(linhasNovas().size()), 5, 20000);

    QVERIFY(c.ControlarProcesso(&erro));
    QVERIFY(!c.isRunning());
    QVERIFY(plc.esperar(QStringLiteral("TAG ErpDisponivel 0"), pronto + 1) >= 0);

    const QList<Linha> esperado{
        {qint64(324), QStringLiteral("Gerado Lote Entrada"), kCaixa324, true},
        // The first data item holds no character: nothing of the box is read.
        {QVariant(), errorText(ErrorCode::ERROR_9997), QString(), false},
        {qint64(326), errorText(ErrorCode::ERROR_0010), kCaixa326SemPecas, false},
        {qint64(324), errorText(ErrorCode::ERROR_0005), kCaixa324, false},
        {qint64(325), QStringLiteral("Gerado Lote Entrada"), kCaixa325, true},
    };
    QCOMPARE(linhasNovas(), esperado);
    QCOMPARE(etiquetas.size(), 2);
    QCOMPARE(etiquetas.at(0).codigoProduto, QStringLiteral("1004"));
    QCOMPARE(etiquetas.at(0).qtdPC, 12);
    QCOMPARE(etiquetas.at(1).qtdPC, 10);
    QCoreApplication::processEvents();
    QVERIFY(monitor.indexOf(
                QRegularExpression(QStringLiteral(".*: DSR: ns=1;s=Linha3.ErpDisponivel = 1$"))) >= 0);
    QVERIFY(monitor.indexOf(QRegularExpression(QStringLiteral(".*: DTR: ns=1;s=Linha3.Dados = 0$"))) >= 0);
}

void TestStationAsuan::unconfirmedHandshakeGivesItsRow() {
    if (!nodeDisponivel())
        QSKIP("node or node-opcua missing: npm ci --prefix tests/support/node (./test does it)");
    Plc plc(freePort());
    QVERIFY(plc.esperar(QStringLiteral("READY %1").arg(plc.porta()), 0, 120000) >= 0);
    StationState st;
    prepararEstado(st, QStringLiteral("opc.tcp://127.0.0.1:%1").arg(plc.porta()));
    // The line asks for error labels: a row that is no box still asks for none.
    DbQuery u;
    u.exec(QStringLiteral("UPDATE orvex_pcp.linha_producao SET imprime_etiqueta_erro = 1 "
                          "WHERE id_linha_producao = 3"));
    StationController c(&st);
    QList<TEtiqueta> etiquetas;
    c.setLabelPrinter([&](const TEtiqueta &e) { etiquetas << e; });
    QString erro;
    QVERIFY2(c.ControlarProcesso(&erro), qPrintable(erro));
    const int pronto = plc.esperar(QStringLiteral("TAG ErpDisponivel 1"));
    QVERIFY(pronto >= 0);
    // The station cannot clear the data-ready tag: the box is recorded once, with a row that says
    // the PLC was not answered, and the tag stays raised.
    plc.comando("lock DadosProntos");
    QVERIFY(plc.esperar(QStringLiteral("LOCKED DadosProntos"), pronto) >= 0);
    plc.comando("box " + kCaixa324.toLatin1());
    const int denovo = plc.esperar(QStringLiteral("TAG ErpDisponivel 1"), pronto + 1);
    QVERIFY(denovo >= 0);
    QCOMPARE(plc.tags(pronto + 1, denovo + 1),
             (QStringList{QStringLiteral("DadosProntos 1"), QStringLiteral("ErpDisponivel 0"),
                          QStringLiteral("ErpDisponivel 1")}));
    QTRY_COMPARE_WITH_TIMEOUT(int(linhasNovas().size()), 2, 20000);
    // The tag stays raised with the box just handled: no second row while it does.
    QTRY_COMPARE_WITH_TIMEOUT(st.statusText(), errorText(ErrorCode::ERROR_9998), 20000);
    // The tag takes writes again: the confirmation gets through, and the status is back.
    plc.comando("accept DadosProntos");
    QVERIFY(plc.esperar(QStringLiteral("TAKEN 1"), denovo) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(st.statusText(), QStringLiteral("ERP Disponível - Aguardando Retorno..."),
                              20000);
    c.stop();
    const QList<Linha> esperado{
        {qint64(324), QStringLiteral("Gerado Lote Entrada"), kCaixa324, true},
        {QVariant(), errorText(ErrorCode::ERROR_9998), QString(), false},
    };
    QCOMPARE(linhasNovas(), esperado);
    QCOMPARE(etiquetas.size(), 1);
    QCOMPARE(etiquetas.at(0).codigoProduto, QStringLiteral("1004"));
}

void TestStationAsuan::refusedReadySignalIsRaisedAgain() {
    if (!nodeDisponivel())
        QSKIP("node or node-opcua missing: npm ci --prefix tests/support/node (./test does it)");
    Plc plc(freePort());
    QVERIFY(plc.esperar(QStringLiteral("READY %1").arg(plc.porta()), 0, 120000) >= 0);
    StationState st;
    prepararEstado(st, QStringLiteral("opc.tcp://127.0.0.1:%1").arg(plc.porta()));
    StationController c(&st);
    c.setLabelPrinter([](const TEtiqueta &) {});
    QString erro;
    QVERIFY2(c.ControlarProcesso(&erro), qPrintable(erro));
    const int pronto = plc.esperar(QStringLiteral("TAG ErpDisponivel 1"));
    QVERIFY(pronto >= 0);
    // The PLC takes the clear of the ready signal and refuses to see it raised again.
    plc.comando("refuse ErpDisponivel 3600 1");
    QVERIFY(plc.esperar(QStringLiteral("REFUSING ErpDisponivel"), pronto) >= 0);
    plc.comando("box " + kCaixa324.toLatin1());
    const int tomado = plc.esperar(QStringLiteral("TAKEN 1"), pronto);
    QVERIFY(tomado >= 0);
    // The station tries again and again while it is refused, with one row and the status saying so.
    int recusa = tomado;
    for (int vezes = 0; vezes < 4 && recusa >= 0; ++vezes)
        recusa = plc.esperar(QStringLiteral("REFUSED ErpDisponivel 1"), recusa + 1);
    QVERIFY(recusa >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(st.statusText(), errorText(ErrorCode::ERROR_9998), 20000);
    const int antes = plc.linhas();
    QVERIFY(plc.esperar(QStringLiteral("REFUSED ErpDisponivel 1"), antes) >= 0);
    QCOMPARE(linhasNovas().size(), 2);
    // The PLC takes writes again: the ready signal is up without anybody's help, and boxes come.
    plc.comando("accept ErpDisponivel");
    const int aceito = plc.esperar(QStringLiteral("ACCEPTING ErpDisponivel"), antes);
    QVERIFY(aceito >= 0);
    QVERIFY(plc.esperar(QStringLiteral("TAG ErpDisponivel 1"), aceito) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(st.statusText(), QStringLiteral("ERP Disponível - Aguardando Retorno..."),
                              20000);
    plc.comando("box " + kCaixa325.toLatin1());
    QVERIFY(plc.esperar(QStringLiteral("TAKEN 2"), aceito) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(int(linhasNovas().size()), 3, 20000);
    c.stop();
    const QList<Linha> esperado{
        {qint64(324), QStringLiteral("Gerado Lote Entrada"), kCaixa324, true},
        {QVariant(), errorText(ErrorCode::ERROR_9998), QString(), false},
        {qint64(325), QStringLiteral("Gerado Lote Entrada"), kCaixa325, true},
    };
    QCOMPARE(linhasNovas(), esperado);
}

void TestStationAsuan::plcRestartedWithoutItsValues() {
    if (!nodeDisponivel())
        QSKIP("node or node-opcua missing: npm ci --prefix tests/support/node (./test does it)");
    Plc plc(freePort());
    QVERIFY(plc.esperar(QStringLiteral("READY %1").arg(plc.porta()), 0, 120000) >= 0);
    StationState st;
    prepararEstado(st, QStringLiteral("opc.tcp://127.0.0.1:%1").arg(plc.porta()));
    StationController c(&st);
    c.setLabelPrinter([](const TEtiqueta &) {});
    QString erro;
    QVERIFY2(c.ControlarProcesso(&erro), qPrintable(erro));
    const int pronto = plc.esperar(QStringLiteral("TAG ErpDisponivel 1"));
    QVERIFY(pronto >= 0);
    // The PLC loses power: its server goes away and comes back with every tag at 0.
    plc.comando("restart 1");
    const int parado = plc.esperar(QStringLiteral("STOPPED"), pronto);
    QVERIFY(parado >= 0);
    QVERIFY(plc.esperar(QStringLiteral("TAG ErpDisponivel 0"), pronto) >= 0);
    // While it is away the status says so.
    QTRY_COMPARE_WITH_TIMEOUT(st.statusText(), errorText(ErrorCode::ERROR_9996), 30000);
    const int denovo = plc.esperar(QStringLiteral("READY %1").arg(plc.porta()), parado, 120000);
    QVERIFY(denovo >= 0);
    // The station sees the ready signal down and raises it again; the line goes on.
    QVERIFY(plc.esperar(QStringLiteral("TAG ErpDisponivel 1"), denovo) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(st.statusText(), QStringLiteral("ERP Disponível - Aguardando Retorno..."),
                              20000);
    plc.comando("box " + kCaixa324.toLatin1());
    QVERIFY(plc.esperar(QStringLiteral("TAKEN 1"), denovo) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(int(linhasNovas().size()), 2, 20000);
    c.stop();
    // One row for the outage, however many polls failed in it.
    const QList<Linha> esperado{
        {QVariant(), errorText(ErrorCode::ERROR_9996), QString(), false},
        {qint64(324), QStringLiteral("Gerado Lote Entrada"), kCaixa324, true},
    };
    QCOMPARE(linhasNovas(), esperado);
}

void TestStationAsuan::restartsWithANewConnection() {
    if (!nodeDisponivel())
        QSKIP("node or node-opcua missing: npm ci --prefix tests/support/node (./test does it)");
    qputenv("ORVEX_ASUAN_RESTART_SECONDS", "2");
    Plc plc(freePort());
    QVERIFY(plc.esperar(QStringLiteral("READY %1").arg(plc.porta()), 0, 120000) >= 0);
    StationState st;
    prepararEstado(st, QStringLiteral("opc.tcp://127.0.0.1:%1").arg(plc.porta()));
    StationController c(&st);
    c.setLabelPrinter([](const TEtiqueta &) {});
    QSignalSpy parado(&c, &StationController::stopped);
    QString erro;
    QVERIFY2(c.ControlarProcesso(&erro), qPrintable(erro));
    const int pronto = plc.esperar(QStringLiteral("TAG ErpDisponivel 1"));
    QVERIFY(pronto >= 0);
    // The timer stops the run (ready 0) and starts a new one (ready 1) by itself.
    const int zero = plc.esperar(QStringLiteral("TAG ErpDisponivel 0"), pronto + 1, 30000);
    QVERIFY(zero >= 0);
    QVERIFY(plc.esperar(QStringLiteral("TAG ErpDisponivel 1"), zero + 1, 30000) >= 0);
    QVERIFY(parado.count() >= 1);
    QVERIFY(c.isRunning());
    // The new connection serves boxes.
    plc.comando("box " + kCaixa324.toLatin1());
    QVERIFY(plc.esperar(QStringLiteral("TAKEN 1"), zero + 1) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(int(linhasNovas().size()), 1, 20000);
    QCOMPARE(linhasNovas().at(0).mensagem, QStringLiteral("Gerado Lote Entrada"));
    c.stop();
}

void TestStationAsuan::stopRacingABoxIsNoFailedConfirmation() {
    TagLibrary lib;
    lib.ConnectOPC = corrida::conectar;
    lib.AddOPCGroup = corrida::grupo;
    lib.NumberOfOPCItems = corrida::contar;
    lib.GetOPCItemName = corrida::nome;
    lib.AddOPCItem = corrida::adicionar;
    lib.ReadOPCItem = corrida::ler;
    lib.ConvertFileTimeToVBDate = corrida::data;
    lib.WriteOPCItem = corrida::escrever;
    lib.RemoveOPCItem = corrida::remover;
    lib.RemoveOPCGroup = corrida::removerGrupo;
    lib.DisconnectOPC = corrida::desconectar;
    registerTagLibrary(QStringLiteral("corrida:plc"), &lib);
    qputenv("ORVEX_WTCLIENT_LIBRARY", "corrida:plc");
    CycleSnapshot s;
    s.supplier = Supplier::Asuan;
    s.selectedLineId = 3;
    s.selectedLineCompany = 1;
    s.stationName = TestDatabase::station();
    s.idProcesso = 1;
    s.processWarehouse = 10;
    s.portaImpressora = QStringLiteral("GENERIC");
    {
        TThreadLeitura thread(s, {}, [](const TEtiqueta &) {});
        corrida::leitura = &thread;
        QString erro;
        QVERIFY2(thread.VerificarPerifericos(&erro), qPrintable(erro));
        thread.start();
        QVERIFY(thread.wait(60000));
        corrida::parada.join();
    }
    registerTagLibrary(QStringLiteral("corrida:plc"), nullptr);
    // The box read before the stop is recorded; the confirmation the stop cut short is no fault.
    const QList<Linha> esperado{{qint64(324), QStringLiteral("Gerado Lote Entrada"), kCaixa324, true}};
    QCOMPARE(linhasNovas(), esperado);
}

void TestStationAsuan::partialReadInAnOutageIsNoBox() {
    TagLibrary lib;
    lib.ConnectOPC = corrida::conectar;
    lib.AddOPCGroup = corrida::grupo;
    lib.NumberOfOPCItems = corrida::contar;
    lib.GetOPCItemName = corrida::nome;
    lib.AddOPCItem = parcial::adicionar;
    lib.ReadOPCItem = parcial::ler;
    lib.ConvertFileTimeToVBDate = corrida::data;
    lib.WriteOPCItem = parcial::escrever;
    lib.RemoveOPCItem = corrida::remover;
    lib.RemoveOPCGroup = corrida::removerGrupo;
    lib.DisconnectOPC = corrida::desconectar;
    registerTagLibrary(QStringLiteral("parcial:plc"), &lib);
    qputenv("ORVEX_WTCLIENT_LIBRARY", "parcial:plc");
    CycleSnapshot s;
    s.supplier = Supplier::Asuan;
    s.selectedLineId = 3;
    s.selectedLineCompany = 1;
    s.stationName = TestDatabase::station();
    s.idProcesso = 1;
    s.processWarehouse = 10;
    s.portaImpressora = QStringLiteral("GENERIC");
    {
        TThreadLeitura thread(s, {}, [](const TEtiqueta &) {});
        QString erro;
        QVERIFY2(thread.VerificarPerifericos(&erro), qPrintable(erro));
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(linhasNovas().size() >= 2, 30000);
        thread.DesconectarThread();
        QVERIFY(thread.wait(60000));
    }
    registerTagLibrary(QStringLiteral("parcial:plc"), nullptr);
    // One row for the outage; the box the PLC kept is read whole once the items read again.
    const QList<Linha> esperado{{QVariant(), errorText(ErrorCode::ERROR_9996), QString(), false},
                                {qint64(324), QStringLiteral("Gerado Lote Entrada"), kCaixa324, true}};
    QCOMPARE(linhasNovas(), esperado);
    QVERIFY(parcial::leiturasItem5 >= 2);
    // The PLC heard "taken" (item 99 cleared) once, for the whole box.
    int tomadas = 0;
    for (const auto &e : std::as_const(parcial::escritas))
        tomadas += e.first == 101 && e.second == "0";
    QCOMPARE(tomadas, 1);
}

void TestStationAsuan::setUpFailures_data() {
    QTest::addColumn<QByteArray>("biblioteca");
    QTest::addColumn<QStringList>("linhas");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("avisos");
    // The run starts all the same; its first poll reports the unreadable tags once, and the status
    // keeps saying what is wrong.
    QTest::newRow("library missing") << QByteArray("/nao/existe/libWTClient.so")
                                     << QStringList{errorText(ErrorCode::ERROR_9994),
                                                    errorText(ErrorCode::ERROR_9996)}
                                     << errorText(ErrorCode::ERROR_9994) << QStringList();
    QTest::newRow("tag server unreachable")
        << QByteArray(WTCLIENT_LIBRARY) << QStringList{errorText(ErrorCode::ERROR_9996)}
        << errorText(ErrorCode::ERROR_9995) << QStringList{errorText(ErrorCode::ERROR_9995)};
}

void TestStationAsuan::setUpFailures() {
    QFETCH(QByteArray, biblioteca);
    qputenv("ORVEX_WTCLIENT_LIBRARY", biblioteca);
    // What the operator is shown; a headless station has this sink, which waits for nobody.
    RecordingMessageSink mensagens;
    Messages::set(&mensagens);
    StationState st;
    prepararEstado(st, QStringLiteral("opc.tcp://127.0.0.1:%1").arg(freePort()));
    StationController c(&st);
    QString erro;
    QVERIFY2(c.ControlarProcesso(&erro), qPrintable(erro));
    QFETCH(QStringList, linhas);
    QTRY_COMPARE_WITH_TIMEOUT(int(linhasNovas().size()), int(linhas.size()), 20000);
    QStringList registradas;
    for (const Linha &l : linhasNovas())
        registradas << l.mensagem;
    QCOMPARE(registradas, linhas);
    // The rows are written and the polls go on failing: the status still says why.
    QTEST(st.statusText(), "status");
    QStringList avisos;
    for (const Message &m : mensagens.messages()) {
        QCOMPARE(m.title, QStringLiteral(".:: Advertência ::."));
        QCOMPARE(m.kind, MessageKind::Warning);
        avisos << m.text;
    }
    Messages::set(nullptr);
    QTEST(avisos, "avisos");
    c.stop();
    QVERIFY(!c.isRunning());
}

QTEST_GUILESS_MAIN(TestStationAsuan)
#include "tst_station_asuan.moc"
