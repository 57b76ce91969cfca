#pragma once

#include "Watchdog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;
class StationController;
class StationState;

// The station as a systemd service (Type=notify): READY once the station is on its line, STATUS
// as the status line changes, WATCHDOG while the station's threads are alive, STOPPING on the
// way out; and, when its output goes to the journal, one entry per box and the station's faults.
// Without NOTIFY_SOCKET and JOURNAL_STREAM (a station at its screen, a test) every part of it is a
// no-op. Lives on the user-interface thread.
class ServiceManager : public QObject {
    Q_OBJECT
public:
    // `failureEndsProcess` (the service starts the line with --start): a run that fails to start,
    // or ends on a fault with no restart coming, ends the process with status 1, so that the service
    // manager starts it again. Only under a service manager.
    explicit ServiceManager(bool failureEndsProcess, QObject *parent = nullptr);
    ~ServiceManager() override;

    static bool underServiceManager();

    // Follows the station of `window` (its StationController and StationState); before its start.
    void attach(QWidget *window);
    // The process is asked to end: STOPPING=1, once.
    void stopping();
    // 0, or 1 when a failure is ending the process.
    int exitStatus() const { return m_exitStatus; }

    // The least time between two STATUS messages.
    static constexpr int kStatusGapMs = 250;

private:
    void statusChanged(const QString &text);
    void sendStatus();
    void runningChanged(bool running);
    void startFailed(const QString &error);
    void stoppedOnFault();
    void failed();
    void watchdogTick();
    void journalStation(int priority, const QString &text);

    bool m_notify = false;
    bool m_journal = false;
    bool m_failureEndsProcess = false;
    bool m_stoppingSent = false;
    int m_exitStatus = 0;
    QPointer<QWidget> m_window;
    QPointer<StationController> m_controller;
    QPointer<StationState> m_state;

    QString m_status;     // the status line to tell
    QString m_sentStatus; // the last STATUS told
    QElapsedTimer m_sinceStatus;
    QTimer m_statusTimer;

    std::chrono::milliseconds m_watchdogInterval{0};
    QTimer m_watchdogTimer;
    Watchdog::Verdict m_lastVerdict = Watchdog::Verdict::Alive;
};
