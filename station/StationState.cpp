/*
 * Holds what the station shows and announces changes by signals. The lines are opened first;
 * choosing one sets the current row of Q_Empresa, from which the process query, the parameters and
 * the production log take their keys. Station name, production date and status text are guarded by
 * one mutex, the running and monitoring flags are atomic, and the rest belongs to the
 * user-interface thread.
 */
#include "StationState.h"

#include "StationQueries.h"
#include "module/Telemetry.h"

#include <QDateTime>

// The queries only receive their statements here; nothing is read until one of the open methods
// runs.
StationState::StationState(QObject *parent)
    : QObject(parent), Q_Empresa(StationQueries::empresa()), Q_Parametros(StationQueries::parametros()),
      Q_ParametrosProducao(StationQueries::productionParameters()), Q_Processo(StationQueries::processo()),
      Q_ValidaTodasLinhasAplipack(StationQueries::supplierLines(QStringLiteral("Aplipack"))),
      Q_ValidaTodasLinhasTorfresma(StationQueries::supplierLines(QStringLiteral("Torfresma"))) {
    setObjectName(QStringLiteral("StationState"));
}

StationState::~StationState() = default;

void StationState::openLines() {
    Q_Empresa.open();
    Q_ValidaTodasLinhasAplipack.open();
    Q_ValidaTodasLinhasTorfresma.open();
}

void StationState::selectLine(int row) {
    // The row is set before binding because currentLine reads from it; the signal comes last so
    // that its receivers find Q_Processo already reopened.
    Q_Empresa.setCurrentRow(row);
    Q_Processo.bind(QStringLiteral("ID_LINHA_PRODUCAO"), currentLine(QStringLiteral("id_linha_producao")));
    Q_Processo.open();
    emit currentLineChanged(row);
}

void StationState::openParameters() {
    // Line and station name must be set before this call, as both are bound as parameters here.
    const QVariant empresa = currentLine(QStringLiteral("codigo_empresa"));
    Q_Parametros.bind(QStringLiteral("codigo_empresa"), empresa);
    Q_Parametros.open();
    Q_ParametrosProducao.bind(QStringLiteral("CODIGO_EMPRESA"), empresa);
    Q_ParametrosProducao.bind(QStringLiteral("NOME_ESTACAO"), stationName());
    Q_ParametrosProducao.open();
}

void StationState::reloadLog() {
    // The pseudo-line's id 0 makes the log read every line.
    MainTable.reload(productionDate(), currentLine(QStringLiteral("id_linha_producao")).toLongLong());
}

void StationState::refreshLog() {
    // The operator may have chosen another line or day since the grid was read: read that whole.
    const QDate day = productionDate();
    const qlonglong line = currentLine(QStringLiteral("id_linha_producao")).toLongLong();
    if (MainTable.holds(day, line))
        MainTable.appendNew();
    else
        MainTable.reload(day, line);
}

QString StationState::stationName() const {
    return locked(m_stationName);
}

void StationState::setStationName(const QString &name) {
    setLocked(m_stationName, name);
}

QDate StationState::productionDate() const {
    return locked(m_productionDate);
}

void StationState::setProductionDate(const QDate &day) {
    setLocked(m_productionDate, day);
}

bool StationState::readyToStart() const {
    const bool lineChosen = !Q_Empresa.value(QStringLiteral("descricao")).toString().isEmpty();
    // Name and date are tested under a single lock, so they belong to the same moment. Calling
    // stationName() here would hang, as the mutex is not recursive.
    QMutexLocker lock(&m_mutex);
    return !m_stationName.isEmpty() && lineChosen && m_productionDate.isValid();
}

QString StationState::statusText() const {
    return locked(m_statusText);
}

void StationState::setStatusText(const QString &text) {
    {
        // The lock ends with this block, before the signal: a slot that calls statusText() would
        // otherwise wait for it forever. An unchanged text sends nothing.
        QMutexLocker lock(&m_mutex);
        if (m_statusText == text)
            return;
        m_statusText = text;
    }
    Telemetry::setStatus(text);
    emit statusTextChanged(text);
}

void StationState::setRunning(bool running) {
    // exchange returns the previous value, so a second setRunning(false) in a row sends no signal.
    if (m_running.exchange(running) != running)
        emit runningChanged(running);
}

void StationState::Monitoragem(const QString &text, const QDateTime &at) {
    if (!isMonitoring())
        return;
    recordAction(text, at);
}

void StationState::recordAction(const QString &text, const QDateTime &at) {
    const QString line = at.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss:zzz")) + QStringLiteral(": ") + text;
    // Stored before it is announced, so a receiver that reads monitorLog() finds the line there.
    m_monitorLog.append(line);
    emit monitorLine(line);
}

void StationState::setLastLabel(qint64 idLoteEntrada) {
    m_lastLabel = idLoteEntrada;
    // Sent even when the id is the same as before, unlike the status text.
    emit lastLabelChanged(idLoteEntrada);
}
