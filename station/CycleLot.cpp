// Separation lot and samples: the box's place in its order's lot, and whether it is a sample.
#include "Cycle.h"
#include "CycleSql.h"
#include "CycleSteps.h"
#include "SeparationLot.h"
#include "module/DbQuery.h"
#include "module/U_ORVEX.h"

#include <cmath>

using namespace CycleSql;

namespace {

const char *const kDestinoOp = R"(
SELECT d.id_destino_abate, d.utiliza_separacao_lote, d.qtde_maxima_kg_lote, d.tempo_parada_lote,
       d.controle_lote_por_op,
       CASE WHEN it.tipo_unidade_medida = 'P' THEN it.quantidade_produzir
            ELSE it.quantidade_produzir * pr.peso_liquido END AS quantidade_produzir,
       pr.peso_liquido AS peso_liquido_produto, d.utiliza_coleta_lote, d.coleta_primeira_caixa_lote,
       d.coleta_ultima_caixa_lote, d.coleta_aleatoria_caixa_lote, d.qtde_caixa_coleta_lote
  FROM orvex_pec.destino_abate d
  JOIN orvex_ven.ordem_venda ov ON ov.id_destino_abate = d.id_destino_abate
  JOIN orvex_pcp.item_tabela_pcp it ON it.id_ordem_venda = ov.id_ordem_venda
  JOIN orvex_pcp.tabela_pcp t ON t.id_tabela_pcp = it.id_tabela_pcp
  JOIN orvex_ven.produto pr ON pr.sequencial_produto = it.sequencial_produto
 WHERE t.id_tabela_pcp = CAST(:op AS integer)
   AND it.sequencial_produto = CAST(:sp AS integer))";

// Pre-labels in separation lots of a product, pre-label, order and creation day (0: any), latest
// lot first, latest box first.
const char *const kPreEtiquetaLote = R"(
SELECT t.id_pre_etiqueta, t.id_lote_separacao, t.sequencia_etiqueta, t.data_criacao, t.peso_liquido,
       t.amostra_automatica, t.data_separacao_amostra, t.user_separacao_amostra
  FROM orvex_pcp.pre_etiqueta t
  JOIN orvex_pcp.lote_separacao s ON s.id_lote_separacao = t.id_lote_separacao
  JOIN orvex_pcp.item_tabela_pcp it ON it.id_tabela_pcp = t.id_tabela_pcp
                                   AND it.sequencial_produto = t.sequencial_produto
  JOIN orvex_ven.ordem_venda ov ON ov.id_ordem_venda = it.id_ordem_venda
  JOIN orvex_pec.destino_abate d ON d.id_destino_abate = ov.id_destino_abate
 WHERE (CAST(:sp AS integer) = 0 OR t.sequencial_produto = CAST(:sp AS integer))
   AND (CAST(:pre AS bigint) = 0 OR t.id_pre_etiqueta = CAST(:pre AS bigint))
   AND (CAST(:op AS integer) = 0 OR t.id_tabela_pcp = CAST(:op AS integer))
   AND data_sem_hora(t.data_criacao) = :dia
 ORDER BY s.sequencia_lote DESC, t.sequencia_etiqueta DESC)";

// The current separation lot of an order's boxes of a product and day: the latest lot of the
// product and day that holds a box of the order.
const char *const kLoteDaOrdem = R"(
SELECT s.id_lote_separacao, s.peso_limite_lote, s.peso_produzido, s.total_amostras
  FROM orvex_pcp.lote_separacao s
 WHERE s.data_lote = :dia
   AND s.sequencial_produto = CAST(:sp AS integer)
   AND EXISTS (SELECT 1 FROM orvex_pcp.pre_etiqueta t
                WHERE t.id_lote_separacao = s.id_lote_separacao AND t.id_tabela_pcp = CAST(:op AS integer))
 ORDER BY s.id_lote_separacao DESC
 LIMIT 1)";

// Orders of the same product, line, destination and day whose lot has no last box yet.
const char *const kBuscaOpAtiva = R"(
SELECT t.id_tabela_pcp,
       COALESCE((SELECT SUM(pe.peso_liquido) FROM orvex_pcp.pre_etiqueta pe
                  WHERE pe.id_tabela_pcp = t.id_tabela_pcp AND pe.sequencial_produto = CAST(:sp AS integer)
                    AND pe.id_lote_separacao IS NOT NULL), 0) AS peso_liquido,
       d.qtde_maxima_kg_lote
  FROM orvex_pcp.tabela_pcp t
  JOIN orvex_pcp.item_tabela_pcp it ON it.id_tabela_pcp = t.id_tabela_pcp
                                   AND it.sequencial_produto = CAST(:sp AS integer)
  JOIN orvex_ven.ordem_venda ov ON ov.id_ordem_venda = it.id_ordem_venda
  JOIN orvex_pec.destino_abate d ON d.id_destino_abate = ov.id_destino_abate
 WHERE d.id_destino_abate = CAST(:destino AS integer)
   AND t.id_linha_producao = CAST(:linha AS integer)
   AND t.data_programacao = :dia
   AND NOT EXISTS (SELECT 1 FROM orvex_pcp.pre_etiqueta u
                    WHERE u.id_tabela_pcp = t.id_tabela_pcp AND u.sequencial_produto = CAST(:sp AS integer)
                      AND u.ultima_etiqueta_lote = 1)
 ORDER BY t.prioridade, t.id_tabela_pcp)";

using SeparationLotStep::LotFigures;

// One box of a lot: its net weight and position.
void count(LotFigures &f, const DbQuery &q) {
    ++f.caixas;
    f.total += number(q.value(QStringLiteral("peso_liquido")));
    f.ultima = std::max(f.ultima, int(number(q.value(QStringLiteral("sequencia_etiqueta")))));
}

// The mean once every box is counted.
void close(LotFigures &f) {
    if (f.caixas > 0)
        f.media = std::round(f.total / f.caixas * 100.0) / 100.0;
}

// The figures of one lot over every box in it (latest position first); none for lot 0.
LotFigures lotFigures(qint64 lote) {
    LotFigures f;
    if (lote == 0)
        return f;
    DbQuery q;
    q.prepare(
        QStringLiteral("SELECT peso_liquido, sequencia_etiqueta, data_criacao FROM orvex_pcp.pre_etiqueta "
                       "WHERE id_lote_separacao = :lote ORDER BY sequencia_etiqueta DESC"));
    q.bind(QStringLiteral("lote"), lote);
    q.exec();
    while (q.next()) {
        if (f.caixas == 0)
            f.criacao = q.value(QStringLiteral("data_criacao")).toDateTime();
        count(f, q);
    }
    close(f);
    return f;
}

double column(const QVariantMap &destino, const char *name) {
    return number(destino.value(QString::fromLatin1(name)));
}

} // namespace

namespace SeparationLotStep {

QVariantMap destinationOf(qint64 ordem, qint64 sequencialProduto) {
    return firstRow(QString::fromLatin1(kDestinoOp),
                    {{QStringLiteral("op"), ordem}, {QStringLiteral("sp"), sequencialProduto}});
}

// Each order of the product keeps its own chain of lots: the figures of a lot (weight, boxes,
// positions, last box) are those of every box in it, and the order's quantity bounds its lot.
CurrentLot currentLot(const LotBox &box) {
    const QVariantMap lote =
        firstRow(QString::fromLatin1(kLoteDaOrdem), {{QStringLiteral("dia"), box.dia},
                                                     {QStringLiteral("sp"), box.sequencialProduto},
                                                     {QStringLiteral("op"), box.ordem}});
    CurrentLot lot;
    lot.id = qint64(number(lote.value(QStringLiteral("id_lote_separacao"))));
    lot.pesoLimite = number(lote.value(QStringLiteral("peso_limite_lote")));
    lot.pesoProduzido = number(lote.value(QStringLiteral("peso_produzido")));
    lot.totalAmostras = number(lote.value(QStringLiteral("total_amostras")));
    lot.amostras =
        number(firstRow(QStringLiteral("SELECT COUNT(*) AS qtd_amostras FROM orvex_pcp.pre_etiqueta "
                                       "WHERE id_lote_separacao = :id AND amostra = 'S'"),
                        {{QStringLiteral("id"), lot.id}})
                   .value(QStringLiteral("qtd_amostras")));
    lot.figures = lotFigures(lot.id);
    return lot;
}

LotFigures preLabelRow(const LotBox &box) {
    DbQuery q;
    q.prepare(QString::fromLatin1(kPreEtiquetaLote));
    q.bind(QStringLiteral("sp"), box.sequencialProduto);
    q.bind(QStringLiteral("pre"), box.preEtiqueta);
    q.bind(QStringLiteral("op"), qint64(0));
    q.bind(QStringLiteral("dia"), box.dia);
    q.exec();
    LotFigures f;
    QVariant lote;
    while (q.next()) {
        if (f.caixas == 0) {
            lote = q.value(QStringLiteral("id_lote_separacao"));
            for (int i = 0; i < q.columnCount(); ++i)
                f.primeira.insert(q.columnName(i).toLower(), q.value(i));
            f.criacao = q.value(QStringLiteral("data_criacao")).toDateTime();
        } else if (number(q.value(QStringLiteral("id_lote_separacao"))) != number(lote)) {
            continue;
        }
        count(f, q);
    }
    close(f);
    return f;
}

QString orderQuantityError(const QVariantMap &destino, const LotBox &box, const CurrentLot &lot) {
    if (column(destino, "controle_lote_por_op") != 1)
        return {};
    if (lot.id != 0 && lot.figures.total + box.peso > column(destino, "quantidade_produzir"))
        return errorText(ErrorCode::ERROR_0021);
    DbQuery a;
    a.prepare(QString::fromLatin1(kBuscaOpAtiva));
    a.bind(QStringLiteral("sp"), box.sequencialProduto);
    a.bind(QStringLiteral("destino"), destino.value(QStringLiteral("id_destino_abate")));
    a.bind(QStringLiteral("linha"), box.linha);
    a.bind(QStringLiteral("dia"), box.dia);
    a.exec();
    struct Order {
        qint64 id;
        double peso;
        double restante;
    };
    QList<Order> ordens;
    while (a.next()) {
        const double peso = number(a.value(QStringLiteral("peso_liquido")));
        ordens.append({qint64(number(a.value(QStringLiteral("id_tabela_pcp")))), peso,
                       number(a.value(QStringLiteral("qtde_maxima_kg_lote"))) - peso});
    }
    for (const Order &o : ordens) {
        if (o.id == box.ordem && o.restante - box.peso < 0)
            return errorText(ErrorCode::ERROR_0021);
    }
    for (const Order &o : ordens) {
        if (o.restante - lot.figures.media > 0 && o.peso > 0 && o.id != box.ordem)
            return orderToFinishError(o.id, o.restante);
    }
    return {};
}

LotPlace openOrContinue(const QVariantMap &destino, const LotBox &box, const CurrentLot &lot,
                        const QDateTime &agora, SampleDraws &draws,
                        const std::function<int(int, int)> &sorteio) {
    const LotFigures &vista = lot.figures;
    const double pausa = vista.criacao.isValid() ? double(vista.criacao.msecsTo(agora)) / 86400000.0 : 1e9;
    LotPlace place;
    place.lote = lot.id;
    place.pesoLimite = lot.pesoLimite;
    place.totalAmostras = lot.totalAmostras;
    if (vista.total + box.peso >= lot.pesoLimite || pausa > column(destino, "tempo_parada_lote")) {
        const double novoLimite = column(destino, "controle_lote_por_op") == 1
                                      ? column(destino, "quantidade_produzir")
                                      : column(destino, "qtde_maxima_kg_lote");
        place.totalAmostras = column(destino, "coleta_primeira_caixa_lote") +
                              column(destino, "coleta_ultima_caixa_lote") +
                              column(destino, "qtde_caixa_coleta_lote");
        place.lote = abrirLoteSeparacao(box.empresa, box.dia, box.sequencialProduto, novoLimite, box.peso,
                                        place.totalAmostras, lot.id)
                         .id;
        place.pesoLimite = novoLimite;
        place.pesoProduzidoAntes = box.peso;
        // Random positions of the new lot; those of the lot it follows are done with.
        draws.byLot.remove(lot.id);
        while (draws.byLot.size() >= SampleDraws::kLots)
            draws.byLot.erase(draws.byLot.begin());
        draws.last.clear();
        const double porCaixa = column(destino, "peso_liquido_produto");
        const int n = int(column(destino, "qtde_caixa_coleta_lote"));
        if (n > 0 && porCaixa != 0) {
            const int caixas = int(novoLimite / porCaixa);
            const int passo = caixas / n;
            int lo = int(column(destino, "coleta_primeira_caixa_lote")) + 1;
            int hi = lo + passo;
            for (int i = 0; i < n; ++i) {
                const int x = hi <= lo ? lo : sorteio(lo, hi);
                draws.last << x;
                lo = x + 2;
                hi = lo + passo;
            }
        }
        draws.byLot.insert(place.lote, draws.last);
        return place;
    }
    place.posicao = vista.ultima + 1;
    place.pesoProduzidoAntes = lot.pesoProduzido;
    draws.lotFull = vista.total + box.peso + vista.media > lot.pesoLimite;
    DbQuery u;
    u.prepare(QStringLiteral("UPDATE orvex_pcp.lote_separacao SET peso_produzido = :peso, situacao = :sit "
                             "WHERE id_lote_separacao = :id"));
    u.bind(QStringLiteral("peso"), place.pesoProduzidoAntes + box.peso);
    u.bind(QStringLiteral("sit"), draws.lotFull ? QStringLiteral("F") : QStringLiteral("A"));
    u.bind(QStringLiteral("id"), place.lote);
    u.exec();
    return place;
}

SampleChoice sampleRule(const QVariantMap &destino, const CurrentLot &lot, const LotPlace &place,
                        const LotFigures &own, const SampleDraws &draws, const QDateTime &agora) {
    SampleChoice s;
    s.amostraAutomatica = isNull(own.primeira.value(QStringLiteral("amostra_automatica")))
                              ? QVariant(0)
                              : own.primeira.value(QStringLiteral("amostra_automatica"));
    s.dataSeparacao = own.primeira.value(QStringLiteral("data_separacao_amostra"));
    s.userSeparacao = own.primeira.value(QStringLiteral("user_separacao_amostra"));
    if (column(destino, "utiliza_coleta_lote") != 1)
        return s;
    bool sample = false;
    if (column(destino, "coleta_primeira_caixa_lote") == 1 && place.posicao == 1)
        sample = true;
    else if (column(destino, "coleta_ultima_caixa_lote") == 1 && draws.lotFull)
        sample = true;
    else if (place.pesoProduzidoAntes + lot.figures.media >= column(destino, "quantidade_produzir"))
        sample = true;
    else if (column(destino, "coleta_aleatoria_caixa_lote") != 1)
        s.error = ErrorCode::ERROR_0018;
    else
        sample = draws.drawn(place.lote, place.posicao);
    if (sample) {
        s.amostra = true;
        s.amostraAutomatica = 1;
        s.dataSeparacao = agora;
        s.userSeparacao = UsuarioBanco();
        s.error = ErrorCode::ERROR_0020;
    }
    return s;
}

bool lastBoxOfLot(const QVariantMap &destino, const LotBox &box, const CurrentLot &lot, const LotPlace &place,
                  const LotFigures &own) {
    return place.totalAmostras <= lot.amostras ||
           place.pesoProduzidoAntes + lot.figures.media >= column(destino, "quantidade_produzir") ||
           number(own.primeira.value(QStringLiteral("peso_liquido"))) + box.peso > place.pesoLimite;
}

void updatePreLabel(const LotBox &box, const LotPlace &place, const SampleChoice &sample, bool ultima,
                    const QDateTime &agora) {
    DbQuery p;
    p.prepare(QStringLiteral(
        "UPDATE orvex_pcp.pre_etiqueta SET peso_liquido = :peso, tara = :tara, pecas = :pecas, "
        "id_lote_separacao = :lote, data_criacao = :agora, sequencia_etiqueta = :pos, amostra = :amostra, "
        "amostra_automatica = :auto, user_separacao_amostra = :usr, data_separacao_amostra = :dsep, "
        "ultima_etiqueta_lote = :ultima, id_tabela_pcp = CAST(:op AS integer) WHERE id_pre_etiqueta = :pre"));
    p.bind(QStringLiteral("peso"), box.peso);
    p.bind(QStringLiteral("tara"), box.tara);
    p.bind(QStringLiteral("pecas"), box.pecas);
    p.bind(QStringLiteral("lote"), place.lote);
    p.bind(QStringLiteral("agora"), agora);
    p.bind(QStringLiteral("pos"), place.posicao);
    p.bind(QStringLiteral("amostra"), sample.amostra ? QStringLiteral("S") : QStringLiteral("N"));
    p.bind(QStringLiteral("auto"), sample.amostraAutomatica);
    p.bind(QStringLiteral("usr"), text(sample.userSeparacao).isEmpty() ? QVariant() : sample.userSeparacao);
    p.bind(QStringLiteral("dsep"),
           isNull(sample.dataSeparacao) ? QVariant() : QVariant(sample.dataSeparacao.toDateTime()));
    p.bind(QStringLiteral("ultima"), ultima ? 1 : 0);
    p.bind(QStringLiteral("op"), box.ordem);
    p.bind(QStringLiteral("pre"), box.preEtiqueta);
    p.exec();
}

} // namespace SeparationLotStep

// B19: destinations that separate their boxes into lots place the box in its order's lot.
void ProductionCycle::separationLot() {
    using namespace SeparationLotStep;
    const QVariantMap d =
        destinationOf(qint64(number(m_keep.detalhes.value(QStringLiteral("id_tabela_pcp")))),
                      qint64(number(m_box.FSequencialProduto, 0)));
    if (d.isEmpty() || number(d.value(QStringLiteral("utiliza_separacao_lote"))) != 1)
        return;
    LotBox box;
    box.dia = m_box.data_producao.toDateTime().date();
    box.sequencialProduto = qint64(number(m_box.FSequencialProduto, 0));
    box.ordem = qint64(number(m_keep.detalhes.value(QStringLiteral("id_tabela_pcp"))));
    box.preEtiqueta = qint64(number(m_box.FNumeroCaixa, 0));
    box.peso = m_keep.Peso_Gravar;
    box.tara = m_keep.p_tara;
    box.pecas = number(m_box.FPecas, 0);
    box.linha = m_keep.vLinhaProducao;
    box.empresa = m_box.vEmpresa;

    // The whole step holds the day's lock: no two stations read the same lot figures and open
    // lots from them at once.
    SeparationLotLock lock(box.dia);
    const CurrentLot lot = currentLot(box);
    m_box.vERRO = orderQuantityError(d, box, lot);
    if (!m_box.vERRO.isEmpty())
        return;
    const QDateTime agora = DataHoraServidor();
    const LotPlace place = openOrContinue(d, box, lot, agora, m_keep.draws, sorteio);
    const LotFigures own = preLabelRow(box);
    const SampleChoice sample = sampleRule(d, lot, place, own, m_keep.draws, agora);
    if (sample.error)
        setError(*sample.error);
    updatePreLabel(box, place, sample, lastBoxOfLot(d, box, lot, place, own), agora);
    lock.commit();
}
