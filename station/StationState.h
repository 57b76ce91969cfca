#pragma once

#include "MonitorLog.h"
#include "ProductionLogModel.h"
#include "module/DbDataset.h"

#include <QDate>
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>

// What the station window shows: the window's queries, the chosen line and production date, the
// station's name, the status line, the running state and the monitoring log. It holds no widget:
// the window is one view of it and a headless station another. It lives on the user-interface
// thread; the reading thread never calls it, its reports arrive as queued signals that the
// StationController wires (see TThreadLeitura.h).
class StationState : public QObject {
    Q_OBJECT
public:
    explicit StationState(QObject *parent = nullptr);
    ~StationState() override;

    // The window's queries, opened and read on the user-interface thread (the reading thread gets
    // what it needs of them in its snapshot).
    DbDataset Q_Empresa;                    // lines selectable at this station, with "TODAS"
    DbDataset Q_Parametros;                 // production parameters of the line's company
    DbDataset Q_ParametrosProducao;         // the station's scale and peripheral parameters
    DbDataset Q_Processo;                   // manual-exit processes of the chosen line
    DbDataset Q_ValidaTodasLinhasAplipack;  // this user's Aplipack lines, for "TODAS"
    DbDataset Q_ValidaTodasLinhasTorfresma; // this user's Torfresma lines, for "TODAS"
    // The production log of the chosen day and line; user-interface thread only.
    ProductionLogModel MainTable;

    // Opens the queries that do not depend on the chosen line: the lines and the "TODAS" lists.
    void openLines();
    // Makes `row` of Q_Empresa the chosen line (-1: none) and reopens the line's processes.
    // The window's selector follows through currentLineChanged.
    void selectLine(int row);
    int currentLineRow() const { return Q_Empresa.currentRow(); }
    // A column of the chosen line.
    QVariant currentLine(const QString &column) const { return Q_Empresa.value(column); }
    // Opens the company and station parameters for the chosen line and the station.
    void openParameters();
    // Re-reads the production log of the production date and chosen line.
    void reloadLog();
    // Adds the log rows written since the last read (a whole read when none was made yet).
    void refreshLog();

    QString stationName() const;
    void setStationName(const QString &name);
    // Invalid: no production date chosen.
    QDate productionDate() const;
    void setProductionDate(const QDate &day);
    // True when a station name, a line and a production date are chosen.
    bool readyToStart() const;

    QString statusText() const;
    void setStatusText(const QString &text);

    bool isRunning() const { return m_running.load(); }
    void setRunning(bool running);

    // Whether monitoring lines are kept (the window's "Monitorar" box).
    bool isMonitoring() const { return m_monitoring.load(); }
    void setMonitoring(bool on) { m_monitoring.store(on); }
    // Appends a line stamped `at` (default: now) to the monitoring log when monitoring is on.
    void Monitoragem(const QString &text, const QDateTime &at = QDateTime::currentDateTime());
    MonitorLog &monitorLog() { return m_monitorLog; }
    // An operator's action (a label printed again): in the monitoring log whether monitoring is on
    // or not, and in the window's.
    void recordAction(const QString &text, const QDateTime &at = QDateTime::currentDateTime());

    // The lot entry of the last label the station printed (0: none yet); user-interface thread.
    qint64 lastLabel() const { return m_lastLabel; }
    void setLastLabel(qint64 idLoteEntrada);

signals:
    void statusTextChanged(const QString &text);
    void runningChanged(bool running);
    void monitorLine(const QString &line);
    void currentLineChanged(int row);
    void lastLabelChanged(qint64 idLoteEntrada);

private:
    // The fields below m_mutex are read and written under it, one at a time.
    template <typename T> T locked(const T &field) const {
        QMutexLocker lock(&m_mutex);
        return field;
    }
    template <typename T> void setLocked(T &field, const T &value) {
        QMutexLocker lock(&m_mutex);
        field = value;
    }

    mutable QMutex m_mutex;
    QString m_stationName;
    QDate m_productionDate;
    QString m_statusText;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_monitoring{false};
    MonitorLog m_monitorLog;
    qint64 m_lastLabel = 0;
};
