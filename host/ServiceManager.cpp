#include "ServiceManager.h"

#include "ServiceJournal.h"
#include "labels/GeraEtiquetaTesteira.h"
#include "module/Messages.h"
#include "module/Telemetry.h"
#include "station/StationController.h"
#include "station/StationState.h"

#include <QCoreApplication>
#include <QWidget>
#include <systemd/sd-daemon.h>

namespace {

void notify(const QByteArray &message) {
    sd_notify(0, message.constData());
}

// One line of the protocol: a status line's line breaks would end the field.
QByteArray statusMessage(const QString &text) {
    QString line = text.left(400);
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return "STATUS=" + line.toUtf8();
}

// The journal's entries are sent on the user-interface thread: the threads that report a box or a
// problem must not wait on the journal.
void sendLater(const ServiceJournal::Entry &entry) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [entry] { ServiceJournal::send(entry); }, Qt::QueuedConnection);
}

} // namespace

ServiceManager::ServiceManager(bool failureEndsProcess, QObject *parent)
    : QObject(parent), m_notify(underServiceManager()), m_journal(ServiceJournal::underJournal()),
      m_failureEndsProcess(failureEndsProcess && m_notify) {
    m_statusTimer.setSingleShot(true);
    connect(&m_statusTimer, &QTimer::timeout, this, &ServiceManager::sendStatus);
    if (m_notify) {
        uint64_t usec = 0;
        // Also checks WATCHDOG_PID, when the manager set it, against this process.
        if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
            m_watchdogInterval = std::chrono::milliseconds(qMax<uint64_t>(1, usec / 1000));
            m_watchdogTimer.setInterval(int(qMax<qint64>(1, m_watchdogInterval.count() / 2)));
            connect(&m_watchdogTimer, &QTimer::timeout, this, &ServiceManager::watchdogTick);
            m_watchdogTimer.start();
        }
    }
    if (m_journal) {
        ServiceJournal::routeQtMessages();
        Telemetry::setBoxListener(
            [](const Telemetry::BoxReport &box) { sendLater(ServiceJournal::boxEntry(box)); });
        Telemetry::setProblemListener([](Telemetry::Severity severity, const QString &text) {
            const Telemetry::Snapshot s = Telemetry::snapshot();
            sendLater(ServiceJournal::problemEntry(severity, text, s.station, s.lineId));
        });
    }
}

ServiceManager::~ServiceManager() {
    if (m_journal) {
        Telemetry::setBoxListener({});
        Telemetry::setProblemListener({});
        // The last boxes of the run are told before the process ends.
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        qInstallMessageHandler(nullptr);
    }
    stopping();
}

bool ServiceManager::underServiceManager() {
    return !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
}

void ServiceManager::attach(QWidget *window) {
    if ((!m_notify && !m_journal) || !window || m_controller)
        return;
    m_window = window;
    m_controller = window->findChild<StationController *>();
    m_state = window->findChild<StationState *>();
    if (!m_controller || !m_state)
        return;
    connect(m_state, &StationState::statusTextChanged, this, &ServiceManager::statusChanged);
    connect(m_state, &StationState::runningChanged, this, &ServiceManager::runningChanged);
    connect(m_controller, &StationController::startFailed, this, &ServiceManager::startFailed);
    connect(m_controller, &StationController::stopped, this, [this](bool faulted) {
        if (faulted)
            stoppedOnFault();
    });
    m_status = m_state->statusText();
    if (m_state->isRunning())
        runningChanged(true);
}

void ServiceManager::stopping() {
    if (!m_notify || m_stoppingSent)
        return;
    m_stoppingSent = true;
    notify("STOPPING=1");
}

void ServiceManager::statusChanged(const QString &text) {
    m_status = text;
    if (!m_notify || m_lastVerdict != Watchdog::Verdict::Alive)
        return;
    // At most one every kStatusGapMs: a busy line changes it several times a box.
    if (!m_sinceStatus.isValid() || m_sinceStatus.elapsed() >= kStatusGapMs)
        sendStatus();
    else if (!m_statusTimer.isActive())
        m_statusTimer.start(int(kStatusGapMs - m_sinceStatus.elapsed()));
}

void ServiceManager::sendStatus() {
    if (!m_notify || m_status == m_sentStatus)
        return;
    m_sentStatus = m_status;
    m_sinceStatus.start();
    notify(statusMessage(m_status));
}

void ServiceManager::runningChanged(bool running) {
    if (!running || !m_notify)
        return;
    // The reading thread runs and its link is up: the station is on its line.
    m_status = m_state ? m_state->statusText() : QString();
    m_sentStatus = m_status;
    m_sinceStatus.start();
    notify("READY=1\n" + statusMessage(m_status));
}

void ServiceManager::startFailed(const QString &error) {
    const QString text = QStringLiteral("Falha ao iniciar o processo: ") + error;
    journalStation(ServiceJournal::kErr, text);
    if (m_notify)
        notify(statusMessage(text));
    failed();
}

void ServiceManager::stoppedOnFault() {
    journalStation(ServiceJournal::kErr, QStringLiteral("Processo encerrado por falha"));
    // A restart of the run (the window's automatic restart) comes right after this signal.
    QTimer::singleShot(0, this, [this] {
        if (m_controller && !m_controller->isRunning()) {
            if (m_notify)
                notify(statusMessage(QStringLiteral("Processo encerrado por falha")));
            failed();
        }
    });
}

void ServiceManager::failed() {
    if (!m_failureEndsProcess || m_exitStatus != 0)
        return;
    // Nobody is at a service's screen to start it again: the service manager does.
    m_exitStatus = 1;
    stopping();
    QTimer::singleShot(0, this, [this] {
        if (m_controller)
            m_controller->stop();
        if (m_window)
            m_window->close();
    });
}

void ServiceManager::journalStation(int priority, const QString &text) {
    if (!m_journal)
        return;
    const Telemetry::Snapshot s = Telemetry::snapshot();
    ServiceJournal::send(ServiceJournal::stationEntry(priority, text, s.station, s.lineId));
}

void ServiceManager::watchdogTick() {
    const Telemetry::Snapshot s = Telemetry::snapshot();
    const LabelWorkerHealth label = TGeraEtiquetaTesteira::workerHealth();
    Watchdog::Inputs in;
    in.interval = m_watchdogInterval;
    in.reading = s.reading;
    in.sinceReadingBeat = s.sinceReadingBeat;
    in.labelBusySince = label.busySince;
    in.operatorWaits = Messages::waitingCount() > 0;
    in.now = Watchdog::Clock::now();
    const Watchdog::Decision d = Watchdog::judge(in);
    const Watchdog::Verdict was = m_lastVerdict;
    m_lastVerdict = d.verdict;
    if (d.verdict == Watchdog::Verdict::Alive) {
        notify("WATCHDOG=1");
        if (was != Watchdog::Verdict::Alive) {
            // Back: the status line again.
            m_sentStatus.clear();
            sendStatus();
        }
        return;
    }
    // No pet: the service manager restarts the station once the interval is over. Meanwhile the
    // status says why.
    const QString text = Watchdog::describe(d);
    if (was != d.verdict)
        journalStation(ServiceJournal::kErr, text);
    m_sentStatus = text;
    notify(statusMessage(text));
}
