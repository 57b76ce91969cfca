#include "TThreadLeitura.h"

#include "ErrorCodes.h"
#include "SerialLink.h"
#include "labels/GeraEtiquetaTesteira.h"
#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "module/Telemetry.h"

namespace {
// The reading thread running on this thread, if any: its label runs end when it stops.
thread_local TThreadLeitura *currentReading = nullptr;
} // namespace

ProductionCycle::LabelPrinter labelGenerator() {
    return [](const TEtiqueta &etq) {
        TThreadLeitura *reading = currentReading;
        std::function<void(const LabelFailure &)> onFailure;
        if (reading)
            onFailure = [reading](const LabelFailure &f) { reading->labelFailed(f); };
        const std::shared_ptr<LabelRunCompletion> run =
            TGeraEtiquetaTesteira::CriarEtq(etq, false, std::move(onFailure));
        if (!run)
            throw AppError(QStringLiteral("Gerador de etiquetas não iniciado"));
        if (reading)
            reading->waitForLabel(run);
        else
            run->aguardar();
        Telemetry::labelRun(run->failures().isEmpty() && !run->terminoPedido());
        // A printer that did not take the label leaves it owed; a layout that cannot make it is
        // reported and not tried again.
        for (const LabelFailure &f : run->failures())
            if (f.printerFault())
                throw LabelNotPrinted(f.text.toStdString());
        // A stop may have ended the run before its label: owed, and said to be a reprint if it did.
        if (run->terminoPedido())
            throw LabelNotPrinted("run stopped");
    };
}

void TThreadLeitura::labelFailed(const LabelFailure &failure) {
    const QString text = QStringLiteral("Etiqueta não impressa: ") + failure.text;
    monitor(text);
    Telemetry::problem(Telemetry::Severity::Warning, text);
}

void TThreadLeitura::waitForLabel(const std::shared_ptr<LabelRunCompletion> &run) {
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_label = run;
        if (m_stop.load())
            run->terminar();
    }
    // Bounded once a stop is asked: the run ends at its next step and waits for no message; one
    // stuck in its printer is left to the worker, its label owed.
    run->awaitEnd(TGeraEtiquetaTesteira::kStopWait);
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    m_label.reset();
}

TThreadLeitura::TThreadLeitura(CycleSnapshot snapshot, QList<LineEndpoint> lines,
                               ProductionCycle::LabelPrinter printer, QObject *parent)
    : QThread(parent), m_snapshot(std::move(snapshot)), m_lines(std::move(lines)),
      m_printer(std::move(printer)) {}

TThreadLeitura::~TThreadLeitura() {
    DesconectarThread();
    wait();
    if (m_link)
        m_link->stop();
}

void TThreadLeitura::monitor(const QString &text) {
    emit monitorLine(text, QDateTime::currentDateTime());
}

void TThreadLeitura::monitorFault(const QString &text) {
    monitor(text);
    Telemetry::problem(Telemetry::Severity::Fault, text);
}

bool TThreadLeitura::VerificarPerifericos(QString *error) {
    const LineEndpoint first = m_lines.value(0);
    switch (m_snapshot.supplier) {
    case Supplier::Asuan:
        setUpTags();
        return true;
    case Supplier::Torfresma:
        m_link = std::make_unique<TorfresmaLink>(m_lines.isEmpty() ? QList<LineEndpoint>{first} : m_lines);
        break;
    case Supplier::Aplipack:
        if (first.host.trimmed().isEmpty() || first.port == 0) {
            *error = QStringLiteral("Linha Aplipack sem host_automatizacao ou port_automatizacao.");
            return false;
        }
        m_link = std::make_unique<AplipackLink>(first.host, first.port);
        break;
    case Supplier::Serial: {
        SerialStationSetup setup;
        if (!SerialLink::load(m_snapshot, &setup, error))
            return false;
        m_link = std::make_unique<SerialLink>(std::move(setup));
        break;
    }
    default:
        *error = QStringLiteral("Fornecedor de esteira não atendido por esta estação.");
        return false;
    }
    // The link's reports leave as this thread's, from the link's thread.
    connect(
        m_link.get(), &LineLink::monitor, this, [this](const QString &t) { monitor(t); },
        Qt::DirectConnection);
    connect(m_link.get(), &LineLink::status, this, &TThreadLeitura::statusChanged, Qt::DirectConnection);
    if (!m_link->start(error)) {
        m_link.reset();
        return false;
    }
    return true;
}

void TThreadLeitura::DesconectarThread() {
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_stop.store(true);
        if (m_label)
            m_label->terminar();
    }
    m_pause.notify_all();
    requestInterruption();
    if (m_asuan) {
        // The PLC must not see the station ready once it stops.
        m_asuan->withdrawReady();
        m_asuan->EscreverItemOPC(AsuanLink::kReadyItem, QStringLiteral("0"));
        m_asuan->DesconectarThread();
    }
    if (m_link)
        m_link->wake();
}

quint16 TThreadLeitura::linePort() const {
    auto *t = dynamic_cast<TorfresmaLink *>(m_link.get());
    return t ? t->port() : 0;
}

void TThreadLeitura::Aguardando() {
    if (m_asuan)
        return AguardandoAsuan();
    QString text = m_snapshot.supplier == Supplier::Aplipack
                       ? QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack...")
                       : QStringLiteral("ERP Disponível - Aguardando...");
    // A line whose host did not resolve stays refused for the whole run: the status keeps saying so.
    if (auto *t = qobject_cast<TorfresmaLink *>(m_link.get()); t && !t->hostsWarning().isEmpty())
        text += QStringLiteral(" - ") + t->hostsWarning();
    if (!m_journalError.isEmpty())
        text += QStringLiteral(" - Diário de entrada indisponível: ") + m_journalError;
    if (!m_startNote.isEmpty())
        text += QStringLiteral(" - ") + m_startNote;
    emit statusChanged(text);
}

void TThreadLeitura::Sincronizar() {
    if (m_asuan) {
        SincronizarAsuan();
        return;
    }
    emit statusChanged(m_snapshot.supplier == Supplier::Aplipack ? QStringLiteral("Executando Processo...")
                                                                 : QStringLiteral("Lendo Peso..."));
}

void TThreadLeitura::markFault() {
    m_faulted.store(true);
    m_restartWanted.store(m_snapshot.restart);
}

namespace {
bool databaseAnswers() {
    try {
        DbQuery q;
        // A SQLite plant that another writer holds still answers reads: only a write lock taken
        // and given back says the row could be written now.
        if (Database::engine(Database::forThread()) == Engine::Sqlite) {
            q.exec(QStringLiteral("BEGIN IMMEDIATE"));
            q.exec(QStringLiteral("ROLLBACK"));
        } else {
            q.exec(QStringLiteral("SELECT 1"));
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}
} // namespace

void TThreadLeitura::waitForDatabase(ProductionCycle &cycle) {
    if (!cycle.hasPendingException())
        return;
    monitorFault(QStringLiteral("Banco de dados indisponível: registro da caixa aguardando: ") +
                 cycle.FRetorno());
    while (cycle.hasPendingException()) {
        {
            std::unique_lock<std::mutex> lock(m_pauseMutex);
            if (m_pause.wait_for(lock, std::chrono::seconds(1), [this] { return m_stop.load(); }))
                break;
        }
        Telemetry::readingBeat();
        // A connection the server dropped stays broken: open a new one for every attempt.
        Database::releaseForThread();
        try {
            cycle.writePendingException();
        } catch (const std::exception &) {
            if (databaseAnswers()) {
                // It answers now, and may have come back since the attempt: once more says whether
                // it refuses the row itself, which waiting would not change.
                try {
                    cycle.writePendingException();
                } catch (const std::exception &e) {
                    monitorFault(QStringLiteral("Registro da caixa recusado pelo banco: ") +
                                 QString::fromLocal8Bit(e.what()));
                    return;
                }
            }
        }
    }
    if (cycle.hasPendingException()) {
        monitorFault(QStringLiteral("Estação parada sem gravar o registro da caixa: ") + cycle.FRetorno());
        return;
    }
    // Written on a connection opened anew.
    Telemetry::databaseReconnected();
    Telemetry::seenWell(Telemetry::Peer::Database);
}

std::optional<CycleOutcome> TThreadLeitura::lineCycle(ProductionCycle &cycle) {
    std::optional<QString> message;
    while (!message) {
        // Idle: labels the printer still owes are tried again now and then.
        message = m_link->messages().wait(m_stop, &m_origin, 1000);
        Telemetry::readingBeat();
        if (m_stop.load())
            return std::nullopt;
        if (!message)
            retryPendingLabels(cycle);
    }
    m_boxStarted = std::chrono::steady_clock::now();
    m_startNote.clear();
    Sincronizar();
    if (const std::optional<CycleOutcome> answered = answerResend(cycle, *message))
        return answered;
    const std::optional<BoxIntake> intake = admit(*message);
    if (!intake)
        return refuseUnkept(cycle, *message);
    cycle.setIntake(intake);
    auto *serial = qobject_cast<SerialLink *>(m_link.get());
    const CycleOutcome o = serial ? serial->process(cycle, *message, m_stop) : cycle.processMessage(*message);
    closeIntake(cycle, *intake, o, true);
    return o;
}

void TThreadLeitura::run() {
    if (!m_link && !m_asuan)
        return;
    currentReading = this;
    Telemetry::setReading(true);
    Telemetry::setLine(m_snapshot.selectedLineId, m_snapshot.stationName);
    ProductionCycle cycle(m_snapshot, m_printer);
    if (LineLink *link = m_link.get())
        cycle.reply = [this, link](const QString &t) { link->reply(t, m_origin); };
    cycle.monitor = [this](const QString &t) { monitor(t); };
    try {
        openJournal(cycle);
        finishUnended(cycle);
    } catch (const std::exception &e) {
        monitorFault(QStringLiteral("Caixas pendentes não concluídas: ") + QString::fromUtf8(e.what()));
    }
    Aguardando();
    try {
        while (!m_stop.load()) {
            const std::optional<CycleOutcome> read = m_asuan ? asuanCycle(cycle) : lineCycle(cycle);
            if (!read)
                break;
            const CycleOutcome o = *read;
            // An idle poll of the tags is no box.
            if (m_asuan && o == CycleOutcome::Nothing)
                continue;
            reportBox(cycle, o, m_boxStarted);
            if (o == CycleOutcome::Fault) {
                markFault();
                waitForDatabase(cycle);
                cycle.setIntake(std::nullopt);
                break;
            }
            Aguardando();
        }
    } catch (const std::exception &e) {
        markFault();
        monitorFault(QStringLiteral("ERRO: except on E : Exception do") + QString::fromStdString(e.what()));
    }
    monitor(QStringLiteral("Finally do execute \"LiberaQuerys\""));
    // The label worker and its connection end with the station.
    TGeraEtiquetaTesteira::stopWorker(TGeraEtiquetaTesteira::kStopWait);
    Database::releaseForThread();
    monitor(QStringLiteral("Finally do execute \"Terminate\""));
    Telemetry::setReading(false);
}

void TThreadLeitura::reportBox(const ProductionCycle &cycle, CycleOutcome o,
                               std::optional<std::chrono::steady_clock::time_point> started) {
    Telemetry::readingBeat();
    emit boxFinished(int(o));
    if (o == CycleOutcome::Nothing)
        return;
    if (o == CycleOutcome::Recorded && cycle.printedLotEntry() > 0)
        emit labelPrinted(cycle.printedLotEntry());
    emit rowsChanged();
    Telemetry::BoxReport report;
    report.station = m_snapshot.stationName;
    report.line = m_snapshot.selectedLineId;
    report.box = cycle.boxNumber();
    static const char *const outcomes[] = {"", "recorded", "refused", "bad_input", "fault"};
    report.outcome = QLatin1String(outcomes[int(o)]);
    if (const std::optional<ErrorCode> code = errorCodeOf(cycle.vERRO()))
        report.errorCode = errorName(*code);
    if (started)
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *started).count();
    Telemetry::boxEnded(report);
}
