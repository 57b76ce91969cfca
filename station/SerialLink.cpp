#include "SerialLink.h"

#include "DeviceTexts.h"
#include "ErrorCodes.h"
#include "devices/NumberText.h"
#include "devices/Rotinas.h"
#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <algorithm>
#include <memory>
#include <vector>

const QString SerialLink::SemBalancas =
    QStringLiteral("ATENÇÃO! Não existem balanças parametrizadas. Por favor verifique.");
const QString SerialLink::SemPortaSerial =
    QStringLiteral("ATENÇÃO! Terminal sem porta serial configurada. Por favor verifique.");
const QString SerialLink::Mascara = QString(29, QLatin1Char('0')) + QLatin1Char('g');

namespace {

struct ItemBalanca {
    qint64 id = 0;
    bool padrao = false;
    bool temBalanca = false;
    QVariant porta, ipPorta, ip;
};

// Port keys sort as the database would with nulls last, the same on every engine.
int compararNuloPorUltimo(const QVariant &a, const QVariant &b, bool numerico) {
    if (a.isNull() || b.isNull())
        return int(a.isNull()) - int(b.isNull());
    if (numerico) {
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return a.toString().compare(b.toString());
}

int compararChave(const ItemBalanca &a, const ItemBalanca &b) {
    if (int c = compararNuloPorUltimo(a.porta, b.porta, false))
        return c;
    if (int c = compararNuloPorUltimo(a.ipPorta, b.ipPorta, true))
        return c;
    return compararNuloPorUltimo(a.ip, b.ip, false);
}

} // namespace

bool SerialLink::carregar(const CycleSnapshot &snapshot, SerialStationSetup *setup, QString *erro) {
    const qint32 empresa = snapshot.codigoEmpresaSelecionada.toInt();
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
        q.bind(QStringLiteral("estacao"), snapshot.nomeEstacao);
        q.exec();
        std::vector<ItemBalanca> itens;
        while (q.next())
            itens.push_back({q.value(QStringLiteral("id_parametro_balanca_item")).toLongLong(),
                             q.value(QStringLiteral("padrao")).toInt() == 1,
                             !q.value(QStringLiteral("id_balanca")).isNull(),
                             q.value(QStringLiteral("porta")), q.value(QStringLiteral("ip_porta")),
                             q.value(QStringLiteral("ip"))});

        const auto padrao = std::find_if(itens.begin(), itens.end(),
                                         [](const ItemBalanca &i) { return i.padrao && i.temBalanca; });
        if (padrao == itens.end()) {
            *erro = SemBalancas;
            return false;
        }
        setup->parametroPeriferico =
            CarregarParametrizacaoPeriferico(empresa, snapshot.nomeEstacao, qint32(padrao->id));
        if (setup->parametroPeriferico.TerminalSemPortaSerial != 0) {
            *erro = SemPortaSerial;
            return false;
        }
        setup->parametroPeriferico.id_parametro_balanca_item = double(padrao->id);

        // INDICE: the default item's place among the station's distinct port keys.
        std::vector<ItemBalanca> chaves = itens;
        std::sort(chaves.begin(), chaves.end(),
                  [](const ItemBalanca &a, const ItemBalanca &b) { return compararChave(a, b) < 0; });
        chaves.erase(
            std::unique(chaves.begin(), chaves.end(),
                        [](const ItemBalanca &a, const ItemBalanca &b) { return compararChave(a, b) == 0; }),
            chaves.end());
        setup->indice =
            int(std::find_if(chaves.begin(), chaves.end(),
                             [&](const ItemBalanca &c) { return compararChave(c, *padrao) == 0; }) -
                chaves.begin());

        // CriaListaBalanca: one device per distinct port, described by the port's first item.
        std::vector<ItemBalanca> portas = itens; // ordered by id: the first of each port is its lowest
        std::stable_sort(portas.begin(), portas.end(), [](const ItemBalanca &a, const ItemBalanca &b) {
            return compararNuloPorUltimo(a.porta, b.porta, false) < 0;
        });
        portas.erase(std::unique(portas.begin(), portas.end(),
                                 [](const ItemBalanca &a, const ItemBalanca &b) {
                                     return compararNuloPorUltimo(a.porta, b.porta, false) == 0;
                                 }),
                     portas.end());
        setup->listaBalanca.clear();
        for (const ItemBalanca &p : portas)
            setup->listaBalanca << CarregarParametrizacaoPeriferico(empresa, snapshot.nomeEstacao,
                                                                    qint32(p.id))
                                       .balancaComunicacao;
    } catch (const AppError &e) {
        *erro = e.message();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- devices, on the link's thread

struct SerialLink::Devices {
    SerialPort leitor;
    PacketSplitter pacoteLeitor;
    PacketSplitter pacoteBalanca;
    TcpClient clienteBalanca;
    std::vector<std::unique_ptr<QObject>> lista; // FListaDeBalanca
    SerialPort *portaBalanca = nullptr;          // ComPortBalanca, one of lista
};

SerialLink::SerialLink(SerialStationSetup setup) : m_setup(std::move(setup)) {}

SerialLink::~SerialLink() {
    stop();
}

bool SerialLink::setUp(QString *) {
    m_devices = new Devices;
    Devices *d = m_devices;
    for (const QString &comunicacao : std::as_const(m_setup.listaBalanca)) {
        if (comunicacao == QLatin1String("S"))
            d->lista.push_back(std::make_unique<SerialPort>());
        else if (comunicacao == QLatin1String("I"))
            d->lista.push_back(std::make_unique<TcpClient>());
    }
    QObject::connect(&d->pacoteLeitor, &PacketSplitter::packet, &d->pacoteLeitor, [this](const QString &p) {
        const QString t = trimDeviceText(p);
        if (t.isEmpty())
            return;
        emit monitor(QStringLiteral("Leitor: ") + t);
        if (!messages().push(t))
            emit monitor(QStringLiteral("Leitura descartada (fila cheia): ") + t);
    });
    QObject::connect(&d->pacoteBalanca, &PacketSplitter::packet, &d->pacoteBalanca,
                     [this](const QString &p) { guardarBalanca(trimDeviceText(p), false); });
    QObject::connect(&d->clienteBalanca, &TcpClient::textReceived, &d->clienteBalanca,
                     [this](const QString &t) { guardarBalanca(t, true); });
    QObject::connect(&d->leitor, &SerialPort::portLost, &d->leitor,
                     [this](const DeviceFailure &f) { relatar(f); });

    SetarConfiguracaoLeitor();
    if (m_setup.parametroPeriferico.TipoRotinaBalanca == QLatin1String("G"))
        SetarConfiguracaoBalancaGenerica();
    m_pesagemAtiva.store(false);
    SetarConfiguracaoBalanca();
    // A failed device leaves the station running: the operator sees why its boxes fail.
    return true;
}

void SerialLink::tearDown() {
    m_pesagemAtiva.store(false);
    if (!m_devices)
        return;
    FecharDispositivo(&m_devices->leitor);
    FecharDispositivo(m_devices->portaBalanca);
    FecharDispositivo(&m_devices->clienteBalanca);
    delete m_devices;
    m_devices = nullptr;
    // Scale detection may have written through this thread's connection.
    Database::releaseForThread();
}

void SerialLink::relatar(const DeviceFailure &falha) {
    if (!falha)
        return;
    QString texto = falha.text;
    texto.replace(QLatin1Char('\r'), QLatin1Char(' '));
    emit monitor(texto);
    emit status(texto);
}

void SerialLink::SetarConfiguracaoLeitor() {
    relatar(
        AbrirPortaLeitor(&m_devices->leitor, &m_devices->pacoteLeitor, m_setup.parametroPeriferico).failure);
}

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
        FecharDispositivo(&d->clienteBalanca);
        QObject *escolhido =
            m_setup.indice < int(d->lista.size()) ? d->lista[size_t(m_setup.indice)].get() : nullptr;
        d->portaBalanca = qobject_cast<SerialPort *>(escolhido);
        if (!d->portaBalanca) {
            relatar(DeviceFailure::unknownDevice());
            return;
        }
        QObject::connect(d->portaBalanca, &SerialPort::portLost, d->portaBalanca,
                         [this](const DeviceFailure &f) { relatar(f); });
        d->pacoteBalanca.setDevice(d->portaBalanca);
        d->pacoteBalanca.setStartString(p.CaracterInicio ? QString(QChar(char16_t(p.CaracterInicio)))
                                                         : QString());
        d->pacoteBalanca.setStopString(p.CaracterFim ? QString(QChar(char16_t(p.CaracterFim))) : QString());
        const DeviceResult aberta = AbrirPortaBalanca(d->portaBalanca, p);
        relatar(aberta.failure);
        if (!aberta.failure)
            relatar(DetectarPortaBalanca(p, d->portaBalanca));
    } else if (p.balancaComunicacao == QLatin1String("I") && !d->clienteBalanca.isActive()) {
        FecharDispositivo(d->portaBalanca);
        const DeviceResult aberta = AbrirPortaBalanca(&d->clienteBalanca, p);
        relatar(aberta.failure);
        if (!aberta.failure)
            relatar(VerificarConexaoSocket(&d->clienteBalanca).failure);
    }
}

// ---------------------------------------------------------------- scale texts

void SerialLink::guardarBalanca(const QString &texto, bool rede) {
    QMutexLocker lock(&m_mutex);
    if (rede) {
        m_redeBalanca += texto;
        // A scale that talks while nobody weighs keeps only its latest bytes.
        constexpr int kMaximo = 4096;
        if (m_redeBalanca.size() > kMaximo)
            m_redeBalanca.remove(0, m_redeBalanca.size() - kMaximo);
    } else if (!texto.isEmpty()) {
        m_textoBalanca = texto;
    }
    m_changed.wakeAll();
}

void SerialLink::limparBalanca() {
    QMutexLocker lock(&m_mutex);
    m_textoBalanca.clear();
    m_redeBalanca.clear();
}

QString SerialLink::esperarBalanca(const QDeadlineTimer &fim, const std::atomic<bool> &stop) {
    const bool rede = m_setup.parametroPeriferico.balancaComunicacao == QLatin1String("I");
    QString &campo = rede ? m_redeBalanca : m_textoBalanca;
    QMutexLocker lock(&m_mutex);
    while (campo.isEmpty() && !stop.load() && !fim.hasExpired())
        m_changed.wait(&m_mutex, fim);
    return std::exchange(campo, QString());
}

void SerialLink::pausa(int ms, const std::atomic<bool> &stop) {
    if (ms <= 0)
        return;
    const QDeadlineTimer fim(ms);
    QMutexLocker lock(&m_mutex);
    while (!stop.load() && !fim.hasExpired())
        m_changed.wait(&m_mutex, fim);
}

void SerialLink::wake() {
    LineLink::wake();
    QMutexLocker lock(&m_mutex);
    m_changed.wakeAll();
}

// ---------------------------------------------------------------- acquisition, on the reading thread

QString SerialLink::LeituraGenerica(const QString &vString, const std::atomic<bool> &stop) {
    if (!m_pesagemAtiva.load())
        return {};
    m_pesoGravar = 0;
    pausa(m_setup.parametroPeriferico.TempoEspera, stop);
    objBalanca.processarString(vString);
    m_pesoGravar = double(objBalanca.Peso());
    return QString::number(m_pesoGravar, 'g', 15);
}

Acquisition SerialLink::LeituraEsteira(ProductionCycle &ciclo, const QString &lido,
                                       const std::atomic<bool> &stop) {
    emit monitor(QStringLiteral("Inicio GetValue"));
    if (lido.size() != TamanhoLeitura) {
        return Acquisition::failed(ErrorCode::ERROR_0019, Mascara,
                                   errorText(ErrorCode::ERROR_0019, QStringLiteral(": "), lido));
    }
    const QString numero = lido.mid(9, 10);
    if (numero == QLatin1String("0000000000")) {
        return Acquisition::failed(ErrorCode::ERROR_0001, lido);
    }
    static const QRegularExpression digitos(QStringLiteral("^[0-9]+$"));
    if (!digitos.match(numero).hasMatch())
        throw BadLineInput(QStringLiteral("'%1' is not a valid integer value").arg(numero).toStdString());

    DbQuery pre;
    pre.prepare(QStringLiteral("SELECT id_pre_etiqueta, id_linha_producao FROM"
                               " orvex_pcp.pre_etiqueta WHERE id_pre_etiqueta = :id"));
    pre.bind(QStringLiteral("id"), numero.toLongLong());
    pre.exec();
    if (!pre.next()) {
        return Acquisition::failed(ErrorCode::ERROR_0004, lido);
    }
    ciclo.setLinhaProducao(pre.value(QStringLiteral("id_linha_producao")).toInt());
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
    if (!linha.next()) {
        return Acquisition::failed(ErrorCode::ERROR_0014, lido);
    }
    const int vLimite = linha.value(QStringLiteral("timeout_pesagem")).toInt();
    ciclo.lineRead(
        {{QStringLiteral("imprime_etiqueta_erro"), linha.value(QStringLiteral("imprime_etiqueta_erro"))},
         {QStringLiteral("id_layout_pre_etq_erro"), linha.value(QStringLiteral("id_layout_pre_etq_erro"))}});

    // The weighing window: the last text the scale sent before the time is up gives the weight,
    // settled or not. The window sleeps until the scale sends or a stop is asked.
    m_pesagemAtiva.store(true);
    const bool rede = m_setup.parametroPeriferico.balancaComunicacao == QLatin1String("I");
    const QDeadlineTimer fim(qMax(0, vLimite));
    QString w;
    do {
        const QString texto = esperarBalanca(fim, stop);
        if (texto.isEmpty())
            continue;
        if (!rede) {
            w = LeituraGenerica(texto, stop);
            continue;
        }
        objBalanca.setUltimaLeituraBalanca(QDateTime::currentDateTime());
        // Only the latest whole frame of what came counts: decoding each one would pause
        // TempoEspera per frame and run past the window's end.
        QString ultimo;
        for (QString quadro = objBalanca.geraStringLeitura(texto); !quadro.isEmpty();
             quadro = objBalanca.geraStringLeitura(QString()))
            ultimo = quadro;
        if (!ultimo.isEmpty())
            w = LeituraGenerica(ultimo, stop);
    } while (!fim.hasExpired() && !stop.load());
    m_pesagemAtiva.store(false);

    if (stop.load()) {
        emit monitor(QStringLiteral("Leitura não processada (processo parado): ") + lido);
        return {};
    }
    const std::optional<double> kg = finiteNumber(w);
    if (!kg)
        return Acquisition::failed(ErrorCode::ERROR_0002, lido);
    return {lido + QString::number(*kg * 1000.0, 'g', 15) + QLatin1Char('g'), std::nullopt};
}

CycleOutcome SerialLink::processar(ProductionCycle &ciclo, const QString &lido,
                                   const std::atomic<bool> &stop) {
    limparBalanca();
    Acquisition leitura;
    try {
        leitura = LeituraEsteira(ciclo, lido, stop);
    } catch (const BadLineInput &e) {
        m_pesagemAtiva.store(false);
        return ciclo.registrarExcecao(lido, QString::fromStdString(e.what()), CycleOutcome::BadInput);
    } catch (const std::exception &e) {
        m_pesagemAtiva.store(false);
        return ciclo.registrarExcecao(lido, QString::fromStdString(e.what()), CycleOutcome::Fault);
    }
    return ciclo.processar(leitura);
}
