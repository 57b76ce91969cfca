#include "StationController.h"

#include "StationState.h"
#include "module/Messages.h"
#include "module/ModuleSettings.h"

#include <QSettings>

StationController::StationController(StationState *state, QObject *parent)
    : QObject(parent), m_state(state), m_printer(geradorDeEtiquetas()) {
    TimerThread.setInterval(intervaloReinicioMs());
    connect(&TimerThread, &QTimer::timeout, this, &StationController::TimerThreadTimer);
}

int StationController::intervaloReinicioMs() {
    bool ok = false;
    int segundos = qEnvironmentVariableIntValue("ORVEX_ASUAN_RESTART_SECONDS", &ok);
    if (!ok)
        segundos = QSettings(ModuleSettings::file(), QSettings::IniFormat)
                       .value(QStringLiteral("plc/restart_seconds"))
                       .toInt(&ok);
    return ok && segundos > 0 ? segundos * 1000 : 1500000;
}

void StationController::TimerThreadTimer() {
    // A message waiting for the operator holds a label run, and this may be its own event loop.
    if (Messages::waitingCount() > 0) {
        if (m_state)
            m_state->Monitoragem(QStringLiteral("Reinício adiado: mensagem aguardando o operador."));
        return;
    }
    parar();
    QString e;
    iniciar(&e);
}

StationController::~StationController() {
    parar();
}

CycleSnapshot StationController::snapshot() const {
    CycleSnapshot s;
    StationState *st = m_state;
    s.fornecedor = fornecedorDe(st->currentLine(QStringLiteral("fornecedor_esteira_automat")).toString());
    s.idLinhaSelecionada = st->currentLine(QStringLiteral("id_linha_producao")).toInt();
    s.codigoEmpresaSelecionada = st->currentLine(QStringLiteral("codigo_empresa"));
    s.nomeEstacao = st->stationName();
    s.imprimeEtiquetaErro = st->currentLine(QStringLiteral("imprime_etiqueta_erro")).toInt();
    s.layoutEtiquetaErro = st->currentLine(QStringLiteral("id_layout_pre_etq_erro"));
    if (st->Q_Processo.isOpen() && st->Q_Processo.rowCount() > 0) {
        s.idProcesso = st->Q_Processo.value(0, QStringLiteral("id_processo"));
        s.almoxarifadoProcesso = st->Q_Processo.value(0, QStringLiteral("codigo_almoxarifado"));
        s.agruparProcesso = st->Q_Processo.value(0, QStringLiteral("agrupar")).toString();
        s.possuiProcessoIrmao = st->Q_Processo.value(0, QStringLiteral("possui_processo_irmao")).toInt();
    }
    if (st->Q_ParametrosProducao.isOpen() && st->Q_ParametrosProducao.rowCount() > 0)
        s.portaImpressora =
            st->Q_ParametrosProducao.value(0, QStringLiteral("porta_impressora_1")).toString();
    s.reiniciar = m_reiniciar.load();
    return s;
}

bool StationController::ControlarProcesso(QString *erro) {
    if (m_thread) {
        parar();
        return true;
    }
    QString e;
    const bool ok = iniciar(&e);
    if (!ok && erro)
        *erro = e;
    return ok;
}

bool StationController::iniciar(QString *erro) {
    if (m_thread)
        return true;
    if (!m_state || !m_state->readyToStart()) {
        *erro = QStringLiteral("Selecione a estação, a linha e a data de produção.");
        return false;
    }
    const CycleSnapshot s = snapshot();
    LineEndpoint linha{m_state->currentLine(QStringLiteral("host_automatizacao")).toString(),
                       quint16(m_state->currentLine(QStringLiteral("port_automatizacao")).toUInt())};
    auto *t = new TThreadLeitura(m_state, s, linha, m_printer);
    if (!t->VerificarPerifericos(erro)) {
        delete t;
        emit startFailed(*erro);
        return false;
    }
    m_state->vErroThread.store(false);
    m_state->vReiniciaThread.store(false);
    m_thread = t;
    connect(t, &TThreadLeitura::rowsChanged, this, &StationController::rowsChanged, Qt::QueuedConnection);
    connect(t, &QThread::finished, this, &StationController::ExecutarDepoisThread, Qt::QueuedConnection);
    m_state->setRunning(true);
    if (s.fornecedor == Fornecedor::Asuan)
        TimerThread.start();
    t->start();
    return true;
}

void StationController::parar() {
    if (!m_thread)
        return;
    m_parando = true;
    m_thread->DesconectarThread();
    // The thread may be waiting for a label run that waits for a message on this very thread:
    // such messages are closed (the monitoring log has their text) until the thread has ended.
    while (!m_thread->wait(50))
        Messages::dismissWaiting();
    ExecutarDepoisThread();
    m_parando = false;
}

void StationController::ExecutarDepoisThread() {
    if (!m_thread || m_thread->isRunning())
        return;
    const bool erro = m_thread->erroThread();
    const bool reinicia = m_thread->reiniciaThread() && !m_parando;
    TimerThread.stop();
    delete m_thread;
    m_thread = nullptr;
    if (m_state) {
        m_state->setRunning(false);
        m_state->setStatusText(QStringLiteral("Parado"));
    }
    emit stopped(erro);
    if (erro && reinicia) {
        QString e;
        iniciar(&e);
    }
}
