// Separation lot and samples: the box's place in its order's lot, and whether it is a sample.
#include "Cycle.h"
#include "CycleSql.h"
#include "CycleSteps.h"
#include "SeparationLot.h"
#include "module/DbQuery.h"
#include "module/U_ORVEX.h"

#include <QStringList>

#include <cmath>

using namespace CycleSql;

namespace {

// The quantity comes back as a weight unless the item's unit is P, where it is taken as it stands:
// 50 to produce at a net weight of 20 gives 1000. The joins are inner, so an order lacking the
// item, sales order, product or destination yields no row. destinationJoin wraps this same text in
// a subquery, so it must stay free of a closing semicolon and of a LIMIT of its own, and new
// columns must also go into kDestinationColumns.
const char *const kOrderDestination = R"(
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

// The columns of kOrderDestination.
const char *const kDestinationColumns[] = {
    "id_destino_abate",         "utiliza_separacao_lote",      "qtde_maxima_kg_lote",
    "tempo_parada_lote",        "controle_lote_por_op",        "quantidade_produzir",
    "peso_liquido_produto",     "utiliza_coleta_lote",         "coleta_primeira_caixa_lote",
    "coleta_ultima_caixa_lote", "coleta_aleatoria_caixa_lote", "qtde_caixa_coleta_lote"};

// Pre-labels in separation lots of a product, pre-label, order and creation day (0: any), latest
// lot first, latest box first.
const char *const kPreLabelsInLots = R"(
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
const char *const kOrdersLot = R"(
SELECT s.id_lote_separacao, s.peso_limite_lote, s.peso_produzido, s.total_amostras
  FROM orvex_pcp.lote_separacao s
 WHERE s.data_lote = :dia
   AND s.sequencial_produto = CAST(:sp AS integer)
   AND EXISTS (SELECT 1 FROM orvex_pcp.pre_etiqueta t
                WHERE t.id_lote_separacao = s.id_lote_separacao AND t.id_tabela_pcp = CAST(:op AS integer))
 ORDER BY s.id_lote_separacao DESC
 LIMIT 1)";

// Orders of the same product, line, destination and day whose lot has no last box yet.
const char *const kOpenOrders = R"(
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
    // Callers test boxes == 0 to recognise the first row, so that test has to come before this
    // call.
    ++f.boxes;
    f.total += number(q.value(QStringLiteral("peso_liquido")));
    // Taking the maximum makes the result independent of the order in which rows are read.
    f.lastPosition = std::max(f.lastPosition, int(number(q.value(QStringLiteral("sequencia_etiqueta")))));
}

// The mean once every box is counted.
void close(LotFigures &f) {
    // Without boxes the mean is left untouched, which avoids dividing by zero. Otherwise it is
    // rounded to two decimals: 61 over 3 boxes gives 20.33.
    if (f.boxes > 0)
        f.mean = std::round(f.total / f.boxes * 100.0) / 100.0;
}

// The figures of one lot over every box in it (latest position first); none for lot 0.
LotFigures lotFigures(qint64 lot) {
    LotFigures f;
    // Id 0 stands for no lot, and the untouched figures then also have no valid creation date,
    // which openOrContinue reads as an endless pause.
    if (lot == 0)
        return f;
    DbQuery q;
    q.prepare(
        QStringLiteral("SELECT peso_liquido, sequencia_etiqueta, data_criacao FROM orvex_pcp.pre_etiqueta "
                       "WHERE id_lote_separacao = :lote ORDER BY sequencia_etiqueta DESC"));
    q.bind(QStringLiteral("lote"), lot);
    q.exec();
    while (q.next()) {
        // The rows come by descending position, so the first one is the latest box; its creation
        // date is the moment from which openOrContinue measures the pause.
        if (f.boxes == 0)
            f.created = q.value(QStringLiteral("data_criacao")).toDateTime();
        count(f, q);
    }
    close(f);
    return f;
}

// The name must be one of the unprefixed names in kDestinationColumns; a misspelt one finds no
// entry in the map and raises no error here.
double column(const QVariantMap &destination, const char *name) {
    return number(destination.value(QString::fromLatin1(name)));
}

} // namespace

namespace SeparationLotStep {

// Both ids are cast to integer inside the SQL. separationLot uses this read when the box does not
// already carry its destination, and takes an empty map to mean that there is none.
QVariantMap destinationOf(qint64 order, qint64 product) {
    return firstRow(QString::fromLatin1(kOrderDestination),
                    {{QStringLiteral("op"), order}, {QStringLiteral("sp"), product}});
}

// The LEFT JOIN on an always true condition keeps the outer row even when no destination is found.
// The embedded text still holds :op and :sp, so the statement that takes this join has to bind
// both. The arg call applies to the last literal alone, so the large SQL text is not searched for
// place markers.
QString destinationJoin(const QString &alias) {
    // The first row of destinationOf's read, as that read takes it.
    return QStringLiteral("\n  LEFT JOIN (") + QString::fromLatin1(kOrderDestination) +
           QStringLiteral("\n LIMIT 1) %1 ON 1 = 1").arg(alias);
}

// Builds the select list that goes with destinationJoin. With alias d and prefix x_, the first
// entry is "d.id_destino_abate AS x_id_destino_abate"; the prefix keeps these names apart from the
// other columns of the outer read.
QString destinationColumns(const QString &alias, const QString &prefix) {
    QStringList columns;
    for (const char *c : kDestinationColumns)
        columns << QStringLiteral("%1.%2 AS %3%2").arg(alias, QLatin1String(c), prefix);
    return columns.join(QStringLiteral(", "));
}

// The reverse of destinationColumns: it takes the prefix off again, so the map has the same keys
// as the one read directly and the steps below work with either.
QVariantMap destinationOf(const QVariantMap &row, const QString &prefix) {
    // A null destination id means that the LEFT JOIN matched nothing. The map is then returned
    // empty rather than filled with nulls, because separationLot tests it with isEmpty.
    QVariantMap destination;
    if (isNull(row.value(prefix + QStringLiteral("id_destino_abate"))))
        return destination;
    for (const char *c : kDestinationColumns)
        destination.insert(QLatin1String(c), row.value(prefix + QLatin1String(c)));
    return destination;
}

// Each order of the product keeps its own chain of lots: the figures of a lot (weight, boxes,
// positions, last box) are those of every box in it, and the order's quantity bounds its lot.
CurrentLot currentLot(const LotBox &box) {
    // The lot is found through pre-labels that already carry both the lot and the order, which
    // updatePreLabel writes. The first box of an order therefore finds none.
    const QVariantMap row = firstRow(QString::fromLatin1(kOrdersLot), {{QStringLiteral("dia"), box.day},
                                                                       {QStringLiteral("sp"), box.product},
                                                                       {QStringLiteral("op"), box.order}});
    CurrentLot lot;
    lot.id = qint64(number(row.value(QStringLiteral("id_lote_separacao"))));
    lot.weightLimit = number(row.value(QStringLiteral("peso_limite_lote")));
    lot.weightProduced = number(row.value(QStringLiteral("peso_produzido")));
    lot.samplesAsked = number(row.value(QStringLiteral("total_amostras")));
    // Counted before the current box is written, so a sample chosen later in this step is not
    // included.
    lot.samplesTaken =
        number(firstRow(QStringLiteral("SELECT COUNT(*) AS qtd_amostras FROM orvex_pcp.pre_etiqueta "
                                       "WHERE id_lote_separacao = :id AND amostra = 'S'"),
                        {{QStringLiteral("id"), lot.id}})
                   .value(QStringLiteral("qtd_amostras")));
    // These totals are summed from the pre-labels themselves, while weightProduced is the running
    // value stored on the lot row.
    lot.figures = lotFigures(lot.id);
    return lot;
}

// Reads what the pre-label held before this step changes it, so it must run ahead of
// updatePreLabel. A pre-label not yet in a lot on that day gives no row, and first stays empty.
LotFigures preLabelRow(const LotBox &box) {
    DbQuery q;
    q.prepare(QString::fromLatin1(kPreLabelsInLots));
    q.bind(QStringLiteral("sp"), box.product);
    q.bind(QStringLiteral("pre"), box.preLabel);
    // Zero switches the order filter off, so the pre-label is found even if it was placed under
    // another order.
    q.bind(QStringLiteral("op"), qint64(0));
    q.bind(QStringLiteral("dia"), box.day);
    q.exec();
    LotFigures f;
    QVariant row;
    while (q.next()) {
        // The first row settles which lot is counted and is kept whole in first, under lower-case
        // column names, for sampleRule and lastBoxOfLot.
        if (f.boxes == 0) {
            row = q.value(QStringLiteral("id_lote_separacao"));
            for (int i = 0; i < q.columnCount(); ++i)
                f.first.insert(q.columnName(i).toLower(), q.value(i));
            f.created = q.value(QStringLiteral("data_criacao")).toDateTime();
        } else if (number(q.value(QStringLiteral("id_lote_separacao"))) != number(row)) {
            // Rows of other lots are passed over, so the figures never mix two lots.
            continue;
        }
        count(f, q);
    }
    close(f);
    return f;
}

// Returns an empty text when the box may go on. The checks apply to destinations that control lots
// by order, and they run before anything is written, so a refusal leaves lot and pre-label as they
// were.
QString orderQuantityError(const QVariantMap &destination, const LotBox &box, const CurrentLot &lot) {
    if (column(destination, "controle_lote_por_op") != 1)
        return {};
    // Reaching the quantity exactly is allowed: with 1000 to produce, a lot at 980 takes a box of
    // 20, while one at 985 would come to 1005 and is refused.
    if (lot.id != 0 && lot.figures.total + box.netWeight > column(destination, "quantidade_produzir"))
        return errorText(ErrorCode::ERROR_0021);
    DbQuery a;
    a.prepare(QString::fromLatin1(kOpenOrders));
    a.bind(QStringLiteral("sp"), box.product);
    a.bind(QStringLiteral("destino"), destination.value(QStringLiteral("id_destino_abate")));
    a.bind(QStringLiteral("linha"), box.line);
    a.bind(QStringLiteral("dia"), box.day);
    a.exec();
    struct Order {
        qint64 id;
        double weight;
        double remaining;
    };
    QList<Order> orders;
    while (a.next()) {
        // The weight covers the order's boxes of this product that are already in lots; what
        // remains is the destination's maximum per lot less that weight.
        const double weight = number(a.value(QStringLiteral("peso_liquido")));
        orders.append({qint64(number(a.value(QStringLiteral("id_tabela_pcp")))), weight,
                       number(a.value(QStringLiteral("qtde_maxima_kg_lote"))) - weight});
    }
    // The box's own order is checked over the whole list first, so its own overrun is reported
    // ahead of another order left unfinished. With 15 remaining, a box of 20 is refused.
    for (const Order &o : orders) {
        if (o.id == box.order && o.remaining - box.netWeight < 0)
            return errorText(ErrorCode::ERROR_0021);
    }
    // Another order already started must be finished first if it still has room for more than an
    // average box of the current lot. With 50 remaining and a mean of 20 it blocks; with 20
    // remaining it does not. The query sorts by priority, so the first such order is the one
    // named.
    for (const Order &o : orders) {
        if (o.remaining - lot.figures.mean > 0 && o.weight > 0 && o.id != box.order)
            return orderToFinishError(o.id, o.remaining);
    }
    return {};
}

LotPlace openOrContinue(const QVariantMap &destination, const LotBox &box, const CurrentLot &lot,
                        const QDateTime &now, SampleDraws &draws, const std::function<int(int, int)> &draw) {
    const LotFigures &figures = lot.figures;
    // The pause is in days, so six hours are 0.25, and tempo_parada_lote is compared in that unit.
    // Without a creation date the huge value makes the pause rule open a new lot.
    const double pause = figures.created.isValid() ? double(figures.created.msecsTo(now)) / 86400000.0 : 1e9;
    LotPlace place;
    place.lot = lot.id;
    place.weightLimit = lot.weightLimit;
    place.samplesAsked = lot.samplesAsked;
    // Here reaching the limit is enough: a lot at 980 with a limit of 1000 is closed to a box of
    // 20, which starts the next lot.
    if (figures.total + box.netWeight >= lot.weightLimit ||
        pause > column(destination, "tempo_parada_lote")) {
        const double newLimit = column(destination, "controle_lote_por_op") == 1
                                    ? column(destination, "quantidade_produzir")
                                    : column(destination, "qtde_maxima_kg_lote");
        // The two flags count as one sample each on top of the random ones: 1 + 1 + 3 asks for 5.
        place.samplesAsked = column(destination, "coleta_primeira_caixa_lote") +
                             column(destination, "coleta_ultima_caixa_lote") +
                             column(destination, "qtde_caixa_coleta_lote");
        place.lot = openSeparationLot(box.company, box.day, box.product, newLimit, box.netWeight,
                                      place.samplesAsked, lot.id)
                        .id;
        place.weightLimit = newLimit;
        place.weightBefore = box.netWeight;
        // Random positions of the new lot; those of the lot it follows are done with.
        draws.byLot.remove(lot.id);
        // Makes room before the insert below, so the map holds at most kLots lots after it.
        while (draws.byLot.size() >= SampleDraws::kLots)
            draws.byLot.erase(draws.byLot.begin());
        draws.last.clear();
        // The net weight per box is the divisor below, so a product without one gets no random
        // positions.
        const double perBox = column(destination, "peso_liquido_produto");
        const int n = int(column(destination, "qtde_caixa_coleta_lote"));
        if (n > 0 && perBox != 0) {
            // With a limit of 1000, boxes of 20 and 3 samples, 50 boxes give a window of 16. If
            // the first box is a sample anyway, drawing starts at position 2 with an upper bound
            // of 18.
            const int boxCount = int(newLimit / perBox);
            const int window = boxCount / n;
            int lo = int(column(destination, "coleta_primeira_caixa_lote")) + 1;
            int hi = lo + window;
            for (int i = 0; i < n; ++i) {
                // A window of zero leaves nothing to draw from, so the lower bound itself is
                // taken.
                const int x = hi <= lo ? lo : draw(lo, hi);
                draws.last << x;
                // Moving on by two keeps drawn positions from being neighbours. After a draw of 10
                // the next range runs from 12 to 28.
                lo = x + 2;
                hi = lo + window;
            }
        }
        draws.byLot.insert(place.lot, draws.last);
        // Returns ahead of the update below, since the weight of this box was already handed over
        // when the lot was opened.
        return place;
    }
    place.position = figures.lastPosition + 1;
    place.weightBefore = lot.weightProduced;
    // Looks one box ahead: the lot counts as full when another average box would pass the limit.
    // With a limit of 1000, a box of 20 and a mean of 20, a total of 950 gives 990 and stays open,
    // while 965 gives 1005 and is full. sampleRule uses the flag to recognise the last box.
    draws.lotFull = figures.total + box.netWeight + figures.mean > lot.weightLimit;
    DbQuery u;
    u.prepare(QStringLiteral("UPDATE orvex_pcp.lote_separacao SET peso_produzido = :peso, situacao = :sit "
                             "WHERE id_lote_separacao = :id"));
    u.bind(QStringLiteral("peso"), place.weightBefore + box.netWeight);
    // F marks a lot that is full by the forecast above, A one that still takes boxes.
    u.bind(QStringLiteral("sit"), draws.lotFull ? QStringLiteral("F") : QStringLiteral("A"));
    u.bind(QStringLiteral("id"), place.lot);
    u.exec();
    return place;
}

SampleChoice sampleRule(const QVariantMap &destination, const CurrentLot &lot, const LotPlace &place,
                        const LotFigures &own, const SampleDraws &draws, const QDateTime &now) {
    SampleChoice s;
    // Starts from what the pre-label already holds, so that updatePreLabel writes earlier sample
    // data back instead of erasing it when this box is not chosen.
    s.automatic = isNull(own.first.value(QStringLiteral("amostra_automatica")))
                      ? QVariant(0)
                      : own.first.value(QStringLiteral("amostra_automatica"));
    s.separatedAt = own.first.value(QStringLiteral("data_separacao_amostra"));
    s.separatedBy = own.first.value(QStringLiteral("user_separacao_amostra"));
    if (column(destination, "utiliza_coleta_lote") != 1)
        return s;
    bool sample = false;
    // The first rule that applies decides; the drawn positions are consulted after the first-box,
    // last-box and quantity rules have all failed. The quantity rule fires when one average box
    // would reach the order's quantity, as with 985 + 20 against 1000.
    if (column(destination, "coleta_primeira_caixa_lote") == 1 && place.position == 1)
        sample = true;
    else if (column(destination, "coleta_ultima_caixa_lote") == 1 && draws.lotFull)
        sample = true;
    else if (place.weightBefore + lot.figures.mean >= column(destination, "quantidade_produzir"))
        sample = true;
    else if (column(destination, "coleta_aleatoria_caixa_lote") != 1)
        s.error = ErrorCode::ERROR_0018;
    else
        sample = draws.drawn(place.lot, place.position);
    // A chosen box also carries an error code, but that does not stop the step: separationLot
    // records it and still writes the pre-label.
    if (sample) {
        s.sample = true;
        s.automatic = 1;
        s.separatedAt = now;
        s.separatedBy = UsuarioBanco();
        s.error = ErrorCode::ERROR_0020;
    }
    return s;
}

bool lastBoxOfLot(const QVariantMap &destination, const LotBox &box, const CurrentLot &lot,
                  const LotPlace &place, const LotFigures &own) {
    // Any one of the three conditions is enough. The result is stored as ultima_etiqueta_lote, and
    // kOpenOrders leaves out orders that have such a box, so it also decides which orders can hold
    // up others.
    return place.samplesAsked <= lot.samplesTaken ||
           place.weightBefore + lot.figures.mean >= column(destination, "quantidade_produzir") ||
           number(own.first.value(QStringLiteral("peso_liquido"))) + box.netWeight > place.weightLimit;
}

void updatePreLabel(const LotBox &box, const LotPlace &place, const SampleChoice &sample, bool last,
                    const QDateTime &now) {
    DbQuery p;
    // Lot and order are written together because kOrdersLot finds the current lot through exactly
    // these two columns; without them the next box of the order would not find it.
    p.prepare(QStringLiteral(
        "UPDATE orvex_pcp.pre_etiqueta SET peso_liquido = :peso, tara = :tara, pecas = :pecas, "
        "id_lote_separacao = :lote, data_criacao = :agora, sequencia_etiqueta = :pos, amostra = :amostra, "
        "amostra_automatica = :auto, user_separacao_amostra = :usr, data_separacao_amostra = :dsep, "
        "ultima_etiqueta_lote = :ultima, id_tabela_pcp = CAST(:op AS integer) WHERE id_pre_etiqueta = :pre"));
    p.bind(QStringLiteral("peso"), box.netWeight);
    p.bind(QStringLiteral("tara"), box.tare);
    p.bind(QStringLiteral("pecas"), box.pieces);
    p.bind(QStringLiteral("lote"), place.lot);
    // The creation date is moved to the time of this box. The next box measures its pause from it,
    // and preLabelRow filters on its day.
    p.bind(QStringLiteral("agora"), now);
    p.bind(QStringLiteral("pos"), place.position);
    p.bind(QStringLiteral("amostra"), sample.sample ? QStringLiteral("S") : QStringLiteral("N"));
    p.bind(QStringLiteral("auto"), sample.automatic);
    // An empty user or date is bound as an empty QVariant rather than as a blank value.
    p.bind(QStringLiteral("usr"), text(sample.separatedBy).isEmpty() ? QVariant() : sample.separatedBy);
    p.bind(QStringLiteral("dsep"),
           isNull(sample.separatedAt) ? QVariant() : QVariant(sample.separatedAt.toDateTime()));
    p.bind(QStringLiteral("ultima"), last ? 1 : 0);
    p.bind(QStringLiteral("op"), box.order);
    p.bind(QStringLiteral("pre"), box.preLabel);
    p.exec();
}

} // namespace SeparationLotStep

// B19: destinations that separate their boxes into lots place the box in its order's lot.
void ProductionCycle::separationLot() {
    using namespace SeparationLotStep;
    LotBox box;
    // The production date without its time decides the lot's day, the lock and the queries,
    // whatever the clock says when the box is read.
    box.day = m_box.data_producao.toDateTime().date();
    box.product = qint64(number(m_box.FSequencialProduto, 0));
    box.order = qint64(number(m_keep.orderDetails.value(QStringLiteral("id_tabela_pcp"))));
    box.preLabel = qint64(number(m_box.FNumeroCaixa, 0));
    box.netWeight = m_keep.Peso_Gravar;
    box.tare = m_keep.p_tara;
    box.pieces = number(m_box.FPecas, 0);
    box.line = m_keep.vLinhaProducao;
    box.company = m_box.vEmpresa;
    // Read with the order's item (B15) when it ran for this box.
    const QVariantMap d = m_box.destination ? *m_box.destination : destinationOf(box.order, box.product);
    if (d.isEmpty() || number(d.value(QStringLiteral("utiliza_separacao_lote"))) != 1)
        return;

    // The whole step holds the product's lock of the day: no two stations read the same lot
    // figures and write lots from them at once.
    SeparationLotLock lock(box.day, box.product);
    // Must be read after the lock is taken, because the decisions and writes below all rest on
    // these figures.
    const CurrentLot lot = currentLot(box);
    m_box.vERRO = orderQuantityError(d, box, lot);
    if (!m_box.vERRO.isEmpty())
        return;
    // One moment serves the pause, the sample's separation date and the pre-label's creation date,
    // so they agree with one another.
    const QDateTime now = boxNow();
    const LotPlace place = openOrContinue(d, box, lot, now, m_keep.draws, randomDraw);
    const LotFigures own = preLabelRow(box);
    const SampleChoice sample = sampleRule(d, lot, place, own, m_keep.draws, now);
    if (sample.error)
        setError(*sample.error);
    updatePreLabel(box, place, sample, lastBoxOfLot(d, box, lot, place, own), now);
    // Comes last, once both the lot and the pre-label are written, so that the two changes belong
    // to the same locked step.
    lock.commit();
}
