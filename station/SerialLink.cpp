/*
 * Joins a reader and a scale to the production cycle. The link's thread opens the devices, splits
 * what they send, queues reader texts and keeps the scale's text. The reading thread takes a scan
 * in process, checks its pre-label and line in the database, waits for a weight and hands the
 * result to the cycle. The two threads meet at the scale texts, guarded by m_mutex and announced
 * through m_changed, and at the m_weighing flag. load fills the setup a link is built from, and a
 * timer reopens ports that were lost.
 */
#include "SerialLink.h"

#include "DeviceTexts.h"
#include "ErrorCodes.h"
#include "devices/NumberText.h"
#include "devices/Rotinas.h"
#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "module/Telemetry.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

const QString SerialLink::NoScales =
    QStringLiteral("ATENÇÃO! Não existem balanças parametrizadas. Por favor verifique.");
const QString SerialLink::NoSerialPort =
    QStringLiteral("ATENÇÃO! Terminal sem porta serial configurada. Por favor verifique.");
const QString SerialLink::ZeroWeight = QString(29, QLatin1Char('0')) + QLatin1Char('g');

namespace {

struct ScaleItem {
    qint64 id = 0;
    bool isDefault = false;
    bool hasScale = false;
    QVariant porta, ipPort, ip;
};

// Port keys sort as the database would with nulls last, the same on every engine.
int compareNullsLast(const QVariant &a, const QVariant &b, bool numeric) {
    // A null against a value gives 1 - 0 = 1, so the null sorts after it; two nulls give 0 and
    // count as the same key.
    if (a.isNull() || b.isNull())
        return int(a.isNull()) - int(b.isNull());
    if (numeric) {
        // Compared as numbers so that port 9000 comes before 10001, which text order would
        // reverse.
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return a.toString().compare(b.toString());
}

// The first part that differs decides: porta, then the IP port as a number, then the address. A
// result of 0 makes two items the same port key.
int compareKey(const ScaleItem &a, const ScaleItem &b) {
    if (int c = compareNullsLast(a.porta, b.porta, false))
        return c;
    if (int c = compareNullsLast(a.ipPort, b.ipPort, true))
        return c;
    return compareNullsLast(a.ip, b.ip, false);
}

} // namespace

// Answers false with *error filled when no default item has a scale, when the terminal is marked
// as having no serial port, or when an AppError is thrown; setup may then be partly filled. Other
// exceptions pass through.
bool SerialLink::load(const CycleSnapshot &snapshot, SerialStationSetup *setup, QString *error) {
    const qint32 empresa = snapshot.selectedLineCompany.toInt();
    try {
        DbQuery q;
        q.prepare(QStringLiteral(
            "SELECT i.id_parametro_balanca_item, i.padrao, i.porta, i.ip, i.ip_porta, b.id_balanca "
            "FROM orvex_pcp.parametro_balanca pb "
            "JOIN orvex_pcp.parametro_balanca_item i ON i.id_parametro_balanca = pb.id_parametro_balanca "
            "LEFT JOIN orvex_pcp.balanca b ON b.id_balanca = i.id_balanca "
            "WHERE pb.codigo_empresa = :empresa AND pb.estacao = :estacao "
            "ORDER BY i.id_parametro_balanca_item"));
        q.bind(QStringLiteral("empresa"), empresa);
        q.bind(QStringLiteral("estacao"), snapshot.stationName);
        q.exec();
        std::vector<ScaleItem> items;
        while (q.next())
            items.push_back({q.value(QStringLiteral("id_parametro_balanca_item")).toLongLong(),
                             q.value(QStringLiteral("padrao")).toInt() == 1,
                             !q.value(QStringLiteral("id_balanca")).isNull(),
                             q.value(QStringLiteral("porta")), q.value(QStringLiteral("ip_porta")),
                             q.value(QStringLiteral("ip"))});

        // The rows come ordered by id, so with several defaults the lowest id wins. A default item
        // without a matching row in balanca, a null from the LEFT JOIN, is passed over.
        const auto defaultItem = std::find_if(items.begin(), items.end(),
                                              [](const ScaleItem &i) { return i.isDefault && i.hasScale; });
        if (defaultItem == items.end()) {
            *error = NoScales;
            return false;
        }
        setup->parametroPeriferico =
            CarregarParametrizacaoPeriferico(empresa, snapshot.stationName, qint32(defaultItem->id));
        if (setup->parametroPeriferico.TerminalSemPortaSerial != 0) {
            *error = NoSerialPort;
            return false;
        }
        setup->parametroPeriferico.id_parametro_balanca_item = double(defaultItem->id);

        // INDICE: the default item's place among the station's distinct port keys.
        std::vector<ScaleItem> keys = items;
        std::sort(keys.begin(), keys.end(),
                  [](const ScaleItem &a, const ScaleItem &b) { return compareKey(a, b) < 0; });
        // unique drops neighbours only, hence the sort first. With items on COM3, COM1 and COM3
        // that differ in nothing else and a default on COM3, the keys become COM1, COM3 and the
        // index is 1.
        keys.erase(std::unique(keys.begin(), keys.end(),
                               [](const ScaleItem &a, const ScaleItem &b) { return compareKey(a, b) == 0; }),
                   keys.end());
        setup->defaultPortIndex =
            int(std::find_if(keys.begin(), keys.end(),
                             [&](const ScaleItem &c) { return compareKey(c, *defaultItem) == 0; }) -
                keys.begin());

        // CriaListaBalanca: one device per distinct port, described by the port's first item.
        std::vector<ScaleItem> ports = items; // ordered by id: the first of each port is its lowest
        // The sort must be stable: items of equal porta keep their id order, so unique leaves the
        // one with the lowest id.
        std::stable_sort(ports.begin(), ports.end(), [](const ScaleItem &a, const ScaleItem &b) {
            return compareNullsLast(a.porta, b.porta, false) < 0;
        });
        ports.erase(std::unique(ports.begin(), ports.end(),
                                [](const ScaleItem &a, const ScaleItem &b) {
                                    return compareNullsLast(a.porta, b.porta, false) == 0;
                                }),
                    ports.end());
        setup->scaleDevices.clear();
        for (const ScaleItem &p : ports)
            setup->scaleDevices << CarregarParametrizacaoPeriferico(empresa, snapshot.stationName,
                                                                    qint32(p.id))
                                       .balancaComunicacao;
    } catch (const AppError &e) {
        *error = e.message();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- devices, on the link's thread

struct SerialLink::Devices {
    SerialPort leitor;
    PacketSplitter readerPacket;
    PacketSplitter scalePacket;
    TcpClient scaleClient;
    // Owns the scale devices, so scalePort is a borrowed pointer that dies with this list.
    std::vector<std::unique_ptr<QObject>> lista; // FListaDeBalanca
    SerialPort *scalePort = nullptr;             // ComPortBalanca, one of lista
    // A port that went away is tried again every second until it opens: a cable put back is
    // read again without a restart.
    QTimer reopen;
    // Both flags are set by portLost and cleared by reopenLostPorts, which keeps the timer running
    // while either is true.
    bool readerLost = false;
    bool scaleLost = false;
};

namespace {
constexpr int kReopenIntervalMs = 1000;

// What opening a device says of it, for whoever watches the station.
void seen(Telemetry::Peer peer, const DeviceFailure &failure) {
    if (failure)
        Telemetry::seenFailing(peer, failure.text);
    else
        Telemetry::seenWell(peer);
}
} // namespace

SerialLink::SerialLink(SerialStationSetup setup) : m_setup(std::move(setup)) {}

SerialLink::~SerialLink() {
    stop();
}

// Connects the signals before opening the devices, so nothing they send or lose while opening goes
// unheard. The link owns m_devices from here until tearDown deletes it.
bool SerialLink::setUp(QString *) {
    m_devices = new Devices;
    Devices *d = m_devices;
    for (const QString &communication : std::as_const(m_setup.scaleDevices)) {
        if (communication == QLatin1String("S"))
            d->lista.push_back(std::make_unique<SerialPort>());
        else if (communication == QLatin1String("I"))
            d->lista.push_back(std::make_unique<TcpClient>());
    }
    QObject::connect(&d->readerPacket, &PacketSplitter::packet, &d->readerPacket, [this](const QString &p) {
        const QString t = trimDeviceText(p);
        if (t.isEmpty())
            return;
        emit monitor(QStringLiteral("Leitor: ") + t);
        Telemetry::seenWell(Telemetry::Peer::Reader);
        if (!messages().push(t))
            emit monitor(QStringLiteral("Leitura descartada (fila cheia): ") + t);
    });
    QObject::connect(&d->scalePacket, &PacketSplitter::packet, &d->scalePacket,
                     [this](const QString &p) { keepScaleText(trimDeviceText(p), false); });
    QObject::connect(&d->scaleClient, &TcpClient::textReceived, &d->scaleClient,
                     [this](const QString &t) { keepScaleText(t, true); });
    QObject::connect(&d->leitor, &SerialPort::portLost, &d->leitor,
                     [this](const DeviceFailure &f) { portLost(f, false); });
    d->reopen.setInterval(kReopenIntervalMs);
    QObject::connect(&d->reopen, &QTimer::timeout, &d->reopen, [this] { reopenLostPorts(); });

    SetarConfiguracaoLeitor();
    // The decoder gets its settings before the scale is opened, so the first text finds it
    // configured.
    if (m_setup.parametroPeriferico.TipoRotinaBalanca == QLatin1String("G"))
        SetarConfiguracaoBalancaGenerica();
    m_weighing.store(false);
    SetarConfiguracaoBalanca();
    // A failed device leaves the station running: the operator sees why its boxes fail.
    return true;
}

// Closes the devices before freeing them, and can be called twice: the second call finds no
// devices and returns. Weighing goes off first, so a text taken later is not decoded.
void SerialLink::tearDown() {
    m_weighing.store(false);
    if (!m_devices)
        return;
    FecharDispositivo(&m_devices->leitor);
    FecharDispositivo(m_devices->scalePort);
    FecharDispositivo(&m_devices->scaleClient);
    delete m_devices;
    m_devices = nullptr;
    // Scale detection may have written through this thread's connection.
    Database::releaseForThread();
}

void SerialLink::report(const DeviceFailure &failure) {
    if (!failure)
        return;
    QString text = failure.text;
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    emit monitor(text);
    emit status(text);
}

void SerialLink::portLost(const DeviceFailure &failure, bool scale) {
    report(failure);
    seen(scale ? Telemetry::Peer::Scale : Telemetry::Peer::Reader, failure);
    Devices *d = m_devices;
    // Half a packet from before the loss would be glued to the first one after it.
    (scale ? d->scalePacket : d->readerPacket).reset();
    (scale ? d->scaleLost : d->readerLost) = true;
    // Starting a running QTimer restarts its interval, so a second loss would put off the retry of
    // the first port.
    if (!d->reopen.isActive())
        d->reopen.start();
}

void SerialLink::portBack(const QString &port) {
    const QString text = QStringLiteral("Porta de Comunicação \"") + port + QStringLiteral("\" reconectada.");
    emit monitor(text);
    emit status(text);
}

void SerialLink::reopenLostPorts() {
    Devices *d = m_devices;
    // Opened as they were configured, without emptying them: what the device sent since it came
    // back belongs to the weighing under way.
    if (d->readerLost && d->leitor.openPort()) {
        d->readerLost = false;
        Telemetry::seenWell(Telemetry::Peer::Reader);
        portBack(d->leitor.port());
    }
    // Without a scale port there is nothing to open, and the flag is just cleared.
    if (d->scaleLost && (!d->scalePort || d->scalePort->openPort())) {
        d->scaleLost = false;
        Telemetry::seenWell(Telemetry::Peer::Scale);
        if (d->scalePort)
            portBack(d->scalePort->port());
    }
    // The timer goes on while one port is still missing: with the reader back and the scale lost,
    // the next tick tries the scale alone.
    if (!d->readerLost && !d->scaleLost)
        d->reopen.stop();
}

void SerialLink::SetarConfiguracaoLeitor() {
    const DeviceFailure failure =
        AbrirPortaLeitor(&m_devices->leitor, &m_devices->readerPacket, m_setup.parametroPeriferico).failure;
    report(failure);
    seen(Telemetry::Peer::Reader, failure);
}

// Copies the decoder's settings from the setup into objBalanca, which LeituraGenerica then decodes
// with. Values cast to qint16 must lie within -32768 to 32767 to arrive unchanged.
void SerialLink::SetarConfiguracaoBalancaGenerica() {
    const TParametrizacaoPeriferico &p = m_setup.parametroPeriferico;
    objBalanca.setPosicaoCaracterEstabilizacao(qint16(p.PosicoesInicioEstab));
    objBalanca.setCaracterPesoEstavel(p.CaracterEstab);
    objBalanca.setPosicaoInicioPeso(qint16(p.PosicoesInicioPeso));
    objBalanca.setTamanhoPeso(qint16(p.TamanhoString));
    objBalanca.setCasasDecimaisPeso(qint16(p.NumeroDecimais));
    objBalanca.setUtilizaEstabilizacaoBalanca(qint16(p.UtilizaEstabilizacaoBalanca));
    objBalanca.setQuantidadeVerificacoesPeso(qint16(p.QuantidadeVerificacaoPeso));
    objBalanca.setUtilizaProtocoloPrt1(p.protocoloBalancaPrix == 1);
    objBalanca.setTamanhoBuffer(qint16(p.TamanhoBuffer));
    objBalanca.setCaracterInicioString(p.CaracterInicio);
}

void SerialLink::SetarConfiguracaoBalanca() {
    Devices *d = m_devices;
    const TParametrizacaoPeriferico &p = m_setup.parametroPeriferico;
    if (p.balancaComunicacao == QLatin1String("S")) {
        FecharDispositivo(&d->scaleClient);
        // The bound is checked first, since lista can be shorter than the index. An entry that is
        // a TcpClient turns to null in the cast below and is reported as an unknown device too.
        QObject *chosen = m_setup.defaultPortIndex < int(d->lista.size())
                              ? d->lista[size_t(m_setup.defaultPortIndex)].get()
                              : nullptr;
        d->scalePort = qobject_cast<SerialPort *>(chosen);
        if (!d->scalePort) {
            report(DeviceFailure::unknownDevice());
            seen(Telemetry::Peer::Scale, DeviceFailure::unknownDevice());
            return;
        }
        QObject::connect(d->scalePort, &SerialPort::portLost, d->scalePort,
                         [this](const DeviceFailure &f) { portLost(f, true); });
        d->scalePacket.setDevice(d->scalePort);
        // A code of 0 stands for no character, and the splitter then gets an empty string.
        d->scalePacket.setStartString(p.CaracterInicio ? QString(QChar(char16_t(p.CaracterInicio)))
                                                       : QString());
        d->scalePacket.setStopString(p.CaracterFim ? QString(QChar(char16_t(p.CaracterFim))) : QString());
        const DeviceResult opened = AbrirPortaBalanca(d->scalePort, p);
        report(opened.failure);
        // Detection needs an open port, so a failed opening is carried on as the result and is not
        // reported a second time.
        const DeviceFailure detected =
            opened.failure ? opened.failure : DetectarPortaBalanca(p, d->scalePort);
        if (!opened.failure)
            report(detected);
        seen(Telemetry::Peer::Scale, detected);
    } else if (p.balancaComunicacao == QLatin1String("I") && !d->scaleClient.isActive()) {
        FecharDispositivo(d->scalePort);
        const DeviceResult opened = AbrirPortaBalanca(&d->scaleClient, p);
        report(opened.failure);
        const DeviceFailure connected =
            opened.failure ? opened.failure : VerificarConexaoSocket(&d->scaleClient).failure;
        if (!opened.failure)
            report(connected);
        seen(Telemetry::Peer::Scale, connected);
    }
}

// ---------------------------------------------------------------- scale texts

void SerialLink::keepScaleText(const QString &text, bool network) {
    if (!text.isEmpty())
        Telemetry::seenWell(Telemetry::Peer::Scale);
    QMutexLocker lock(&m_mutex);
    // TCP may cut the stream anywhere, so pieces are joined for the frame search to work on; a
    // serial packet has already been split off and replaces the one before.
    if (network) {
        m_networkScale += text;
        // A scale that talks while nobody weighs keeps only its latest bytes.
        constexpr int kMaxBytes = 4096;
        if (m_networkScale.size() > kMaxBytes)
            m_networkScale.remove(0, m_networkScale.size() - kMaxBytes);
    } else if (!text.isEmpty()) {
        m_scaleText = text;
    }
    // All sleepers are woken, since waitForScale and pauseFor share this condition and each tests
    // its own exit.
    m_changed.wakeAll();
}

void SerialLink::clearScaleTexts() {
    QMutexLocker lock(&m_mutex);
    m_scaleText.clear();
    m_networkScale.clear();
}

// Takes the text and leaves the field empty, so a text is used once. An empty result means the
// time ran out or a stop was asked.
QString SerialLink::waitForScale(const QDeadlineTimer &deadline, const std::atomic<bool> &stop) {
    const bool network = m_setup.parametroPeriferico.balancaComunicacao == QLatin1String("I");
    QString &campo = network ? m_networkScale : m_scaleText;
    QMutexLocker lock(&m_mutex);
    while (campo.isEmpty() && !stop.load() && !deadline.hasExpired())
        m_changed.wait(&m_mutex, deadline);
    return std::exchange(campo, QString());
}

// Scale texts arriving meanwhile also wake this wait, so the loop sleeps again until the deadline;
// the text stays stored for the next waitForScale. Only a stop ends the pause early.
void SerialLink::pauseFor(int ms, const std::atomic<bool> &stop) {
    if (ms <= 0)
        return;
    const QDeadlineTimer deadline(ms);
    QMutexLocker lock(&m_mutex);
    while (!stop.load() && !deadline.hasExpired())
        m_changed.wait(&m_mutex, deadline);
}

// The stop flag has to be set before this call, or the sleepers find nothing changed and sleep
// again. Taking the mutex keeps the wake-up from falling between a sleeper's test and its wait.
void SerialLink::wake() {
    LineLink::wake();
    QMutexLocker lock(&m_mutex);
    m_changed.wakeAll();
}

// ---------------------------------------------------------------- acquisition, on the reading thread

QString SerialLink::LeituraGenerica(const QString &vString, const std::atomic<bool> &stop) {
    if (!m_weighing.load())
        return {};
    m_weightToStore = 0;
    // The wait comes before the decoding, so with a TempoEspera of 100 a text that arrives at 990
    // ms of a 1000 ms window closes it near 1090 ms.
    pauseFor(m_setup.parametroPeriferico.TempoEspera, stop);
    objBalanca.processarString(vString);
    m_weightToStore = double(objBalanca.Peso());
    return QString::number(m_weightToStore, 'g', 15);
}

// Turns a scan into a reading with its weight, or into a failed Acquisition with an error code.
// The window opens only once pre-label and line are both accepted, so a refused box does not wait
// for the scale. A pre-label that is not a number is thrown as BadLineInput, which process
// records.
Acquisition SerialLink::LeituraEsteira(ProductionCycle &cycle, const QString &scan,
                                       const std::atomic<bool> &stop) {
    emit monitor(QStringLiteral("Inicio GetValue"));
    if (scan.size() != kReadingLength) {
        return Acquisition::failed(ErrorCode::ERROR_0019, ZeroWeight,
                                   errorText(ErrorCode::ERROR_0019, QStringLiteral(": "), scan));
    }
    // Characters 10 to 19 of the scan, as mid counts from 0; the length check above keeps these
    // positions fixed.
    const QString preLabelText = scan.mid(9, 10);
    if (preLabelText == QLatin1String("0000000000")) {
        return Acquisition::failed(ErrorCode::ERROR_0001, scan);
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(preLabelText).hasMatch())
        throw BadLineInput(
            QStringLiteral("'%1' is not a valid integer value").arg(preLabelText).toStdString());

    DbQuery pre;
    pre.prepare(QStringLiteral("SELECT id_pre_etiqueta, id_linha_producao FROM"
                               " orvex_pcp.pre_etiqueta WHERE id_pre_etiqueta = :id"));
    // Ten digits reach 9999999999, beyond 32 bits, so the id is read as a 64-bit number.
    pre.bind(QStringLiteral("id"), preLabelText.toLongLong());
    pre.exec();
    if (!pre.next()) {
        return Acquisition::failed(ErrorCode::ERROR_0004, scan);
    }
    // Set before the line is checked, so the cycle knows the line even when ERROR_0014 follows.
    cycle.setLinhaProducao(pre.value(QStringLiteral("id_linha_producao")).toInt());
    DbQuery linha;
    linha.prepare(QStringLiteral(
        "SELECT l.timeout_pesagem, l.imprime_etiqueta_erro, l.id_layout_pre_etq_erro "
        "FROM orvex_pcp.linha_producao l "
        "WHERE l.id_linha_producao = :id AND l.ativa = 1 AND l.utiliza_esteira_automatizada = 1 "
        "AND l.codigo_empresa IN (SELECT ep.codigo_empresa FROM orvex.empresas_permitidas ep) "
        "AND EXISTS (SELECT 1 FROM orvex_pcp.usuario_linha_producao ul "
        "WHERE ul.id_linha_producao = l.id_linha_producao AND ul.usuario = TRIM(usuario_sessao()))"));
    linha.bind(QStringLiteral("id"), pre.value(QStringLiteral("id_linha_producao")));
    linha.exec();
    // No row also covers an inactive line, one without an automated conveyor, a company outside
    // those permitted and a user not assigned to the line.
    if (!linha.next()) {
        return Acquisition::failed(ErrorCode::ERROR_0014, scan);
    }
    const int vLimite = linha.value(QStringLiteral("timeout_pesagem")).toInt();
    cycle.lineRead(
        {{QStringLiteral("imprime_etiqueta_erro"), linha.value(QStringLiteral("imprime_etiqueta_erro"))},
         {QStringLiteral("id_layout_pre_etq_erro"), linha.value(QStringLiteral("id_layout_pre_etq_erro"))}});

    // The weighing window: the last text the scale sent before the time is up gives the weight,
    // settled or not. The window sleeps until the scale sends or a stop is asked.
    m_weighing.store(true);
    const bool network = m_setup.parametroPeriferico.balancaComunicacao == QLatin1String("I");
    // A null or negative limit becomes 0, because a QDeadlineTimer of -1 would never expire. The
    // loop body still runs once then and uses text that is already there.
    const QDeadlineTimer deadline(qMax(0, vLimite));
    QString w;
    do {
        Telemetry::readingBeat(); // a long weighing window is no hung thread
        const QString text = waitForScale(deadline, stop);
        // In a do-while, continue goes to the condition, so a wait that timed out ends the loop.
        if (text.isEmpty())
            continue;
        if (!network) {
            w = LeituraGenerica(text, stop);
            continue;
        }
        objBalanca.setUltimaLeituraBalanca(QDateTime::currentDateTime());
        // Only the latest whole frame of what came counts: decoding each one would pause
        // TempoEspera per frame and run past the window's end.
        QString last;
        // The first call hands over the new text, and the empty ones ask for further frames until
        // none comes back.
        for (QString frame = objBalanca.geraStringLeitura(text); !frame.isEmpty();
             frame = objBalanca.geraStringLeitura(QString()))
            last = frame;
        if (!last.isEmpty())
            w = LeituraGenerica(last, stop);
    } while (!deadline.hasExpired() && !stop.load());
    m_weighing.store(false);

    // A stop discards even a weight already read; process passes the empty Acquisition on to the
    // cycle.
    if (stop.load()) {
        emit monitor(QStringLiteral("Leitura não processada (processo parado): ") + scan);
        return {};
    }
    // The optional is tested and not its value, so a weight of 0 is not taken for a missing one. w
    // is still empty if no text was decoded.
    const std::optional<double> kg = finiteNumber(w);
    if (!kg) {
        // Nothing within the weighing window: a scale gone quiet says nothing else.
        Telemetry::seenFailing(Telemetry::Peer::Scale, errorText(ErrorCode::ERROR_0002));
        return Acquisition::failed(ErrorCode::ERROR_0002, scan);
    }
    // Kilograms become grams behind the scan: 12.5 adds 12500g. Fifteen digits hide binary
    // residue: 1.005 times 1000 is 1004.9999999999999 and comes out as 1005.
    return {scan + QString::number(*kg * 1000.0, 'g', 15) + QLatin1Char('g'), std::nullopt};
}

CycleOutcome SerialLink::process(ProductionCycle &cycle, const QString &scan, const std::atomic<bool> &stop) {
    // Texts from before this scan are dropped, so the previous box's weight cannot pass for this
    // one's.
    clearScaleTexts();
    Acquisition leitura;
    // An exception can leave the weighing window open, so both handlers switch m_weighing off.
    // They differ in the outcome recorded, BadInput or Fault, and what cycle.process throws at the
    // end is not caught here.
    try {
        leitura = LeituraEsteira(cycle, scan, stop);
    } catch (const BadLineInput &e) {
        m_weighing.store(false);
        return cycle.recordException(scan, QString::fromStdString(e.what()), CycleOutcome::BadInput);
    } catch (const std::exception &e) {
        m_weighing.store(false);
        return cycle.recordException(scan, QString::fromStdString(e.what()), CycleOutcome::Fault);
    }
    return cycle.process(leitura);
}
