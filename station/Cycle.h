#pragma once

#include "LineMessage.h"
#include "labels/Etiqueta.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <functional>
#include <stdexcept>

// Supplier of the line equipment, from the line's fornecedor_esteira_automat.
enum class Fornecedor { Serial, Aplipack, Torfresma, Asuan };
Fornecedor fornecedorDe(const QString &texto);

// What the cycle needs from the window, taken on the user-interface thread when the process starts.
struct CycleSnapshot {
    Fornecedor fornecedor = Fornecedor::Serial;
    int idLinhaSelecionada = 0;        // 0: "TODAS"
    QVariant codigoEmpresaSelecionada; // company of the selected line
    QString nomeEstacao;
    QVariant idProcesso; // current process row of the selected line (invalid: none)
    QVariant almoxarifadoProcesso;
    QString agruparProcesso;
    int possuiProcessoIrmao = 0;
    QString portaImpressora; // PORTA_IMPRESSORA_1 of the station parameters, as stored
    bool reiniciar = false;  // the restart check box
    // Error labels of the selected line: imprime_etiqueta_erro (1: print) and id_layout_pre_etq_erro.
    int imprimeEtiquetaErro = 0;
    QVariant layoutEtiquetaErro;
};

// How a reading string ended.
enum class CycleOutcome {
    Nothing,  // empty reading: nothing written
    Recorded, // success row (maybe followed by label-failure and error rows)
    Refused,  // error row
    BadInput, // exception row for a malformed line message: the station keeps serving
    Fault     // exception row for an internal fault: the run ends
};

// The production cycle of one box over the calling thread's connection (Database::forThread). Every outside
// effect goes through the callbacks, so the steps run without threads or widgets.
class ProductionCycle {
public:
    // Requests a label and returns when its run has ended; throws when the request fails.
    using LabelPrinter = std::function<void(const TEtiqueta &)>;
    using Reply = std::function<void(const QString &)>;
    using Monitor = std::function<void(const QString &)>;

    ProductionCycle(CycleSnapshot snapshot, LabelPrinter printer);

    Reply reply;     // Torfresma replies; unset: nothing sent
    Monitor monitor; // monitoring lines
    std::function<void(int)> codigoSifChanged;
    // Random source of the sample draws: an integer x with lo <= x < hi. Unset: seeded once.
    std::function<int(int lo, int hi)> sorteio;

    // Whether `posicao` of lot `lote` is one of the positions drawn when this thread opened that lot.
    bool PosicaoSorteada(qint64 lote, int posicao) const { return m_sorteios.value(lote).contains(posicao); }
    // The positions drawn for the lot this thread opened last.
    QList<int> posicoesSorteadas() const { return m_posicoes; }

    // One whole cycle for `leitura` (B1 to B20 and the tails); `erroLeitura` is the error the
    // acquisition already found (its text goes to the error row). Never throws for a failure that
    // the exception row could record; a failure of that row itself propagates.
    CycleOutcome processar(const QString &leitura, const QString &erroLeitura = QString());

    // LeituraEsteira for the network suppliers, then the cycle: one line message, whole.
    // Malformed messages get their exception row (BadInput) and never end the run.
    CycleOutcome processarMensagem(const QString &mensagem);
    // A failure of the line's tags that is no box (set-up, a read, a handshake write): its error
    // row, and nothing else: no label, no reply, the previous box's string stays.
    CycleOutcome recordTagFault(const QString &erro);
    // A reader or scale text cannot be turned into a reading string: its exception row.
    CycleOutcome registrarExcecao(const QString &texto, const QString &mensagem, CycleOutcome outcome);
    // The acquisition read the row of the box's line (kLinha's columns, or at least
    // imprime_etiqueta_erro and id_layout_pre_etq_erro): its error labels serve from now on.
    void lineRead(const QVariantMap &linha);

    // The exception row of the last box when the database did not take it (the run then ended
    // as a fault): written again by gravarExcecaoPendente, which throws while the database is
    // still away.
    bool excecaoPendente() const { return !m_excecaoPendente.isEmpty(); }
    void gravarExcecaoPendente();

    // Values of the last cycle, for the caller and the tests.
    QString vERRO;
    QString FRetorno, FStringAnterior;
    QString FCodigoProduto, FNumeroCaixa, FTemperatura, FTipoLinha, FPecas, FPeso;
    double Peso_Gravar = 0;
    int vLinhaProducao = 0; // line of the last pre-label read (an acquisition may set it first)
    double vEmpresa = 0;
    int vImprimiEtiquetaErro = 0;
    QString Operacao, v_origem, Origem;
    QVariant codigo_almoxarifado;
    QVariant utiliza_rendimento;
    QString numero_op;
    QString FSequencialProduto;
    double peca_minima = 0, peca_maxima = 0, peso_minimo = 0, peso_maximo = 0;
    bool utilizaControlePC = false;
    QVariant data_producao, data_Validade, data_abate, data_impressa;
    QDateTime p_data;
    double idioma_padrao = 0;
    QString sexo;
    double parametro_lote = 0;
    QString operacao_lote, numero_lote;
    double vIdProcesso = 0;
    double generica = 0;
    double tipo_movimento = 0;
    double p_tara = 0, tara_embalagem = 0, peso_embalagem_externa = 0, vPesoPadraoReal = 0;
    double peso_embalagem_agregado = 0, taraAgregada = 0, p_pesoCarretilha = 0, p_pesoGancheira = 0;
    double vIdLoteEntrada = 0;
    QString v_especieMovimento;
    QString numeroCaixa;
    int codigoSIF = 0;
    qint64 idUltimaLinha = 0; // id of the last production-log row written
    QString vControleValor;   // last line message handled: the same Aplipack message again is a resend

private:
    // The reading string and the acquisition's error for one line message.
    QString LeituraEsteira(const QString &mensagem, QString *erro);
    void LimpaVariaveis();
    CycleOutcome ciclo(const QString &leitura, const QString &erroLeitura, const QString &bruto);
    void passos();
    void BuscaDadosProduto(const QString &codigo);
    void BuscaOrdemProducao(const QString &codigo);
    void CalculaDataProducao();
    void validade();
    void controlePecas();
    void CalculaTara();
    void pesoLiquido();
    void VerificaQuantidadeProduzida();
    QString GeraNumeroCaixaLinha();
    void GeraEtiqueta(int copias, const QString &caixa);
    double BuscaLayout();
    bool ImpressaoErro(int copias, const QString &caixa, double idioma);
    void separacaoLote(const QVariantMap &destino);
    void caudaSucesso();
    void caudaErro();
    CycleOutcome caudaExcecao(const QString &mensagem, CycleOutcome outcome);
    // A row of the box's line; `linhaSelecionada`: an error row, which takes the selected line
    // while no pre-label was read.
    qint64 gravarProducao(const QString &mensagem, bool linhaSelecionada, bool preEtiqueta);
    QDate diaProducao();
    bool responde() const { return m_snap.fornecedor == Fornecedor::Torfresma && reply; }
    void mon(const QString &texto) const;

    CycleSnapshot m_snap;
    LabelPrinter m_printer;
    // Rows kept across steps: the box's line, company parameters, order row and order details.
    QVariantMap m_linha;
    QVariantMap m_parametros;
    QVariantMap m_ordem;
    QVariantMap m_detalhes;
    bool m_detalhesAbertos = false;
    QVariant m_pQtdPc;
    QList<int> m_posicoes;
    // Positions drawn for the open lots this thread opened (one per order it serves), by lot.
    static constexpr int kLotesSorteados = 32;
    QMap<qint64, QList<int>> m_sorteios;
    bool m_loteCheio = false; // left by the most recent continued lot
    QString m_bruto;          // the line's message when no reading string was built from it
    QString m_vEspecieReprocessamento, m_vEspecieReclassificacao;
    QString m_excecaoPendente; // message of an exception row not yet written
    QVariant m_errorLayout;    // error-label layout of the line vImprimiEtiquetaErro came from
};
