/*
 * Gathers the figures of one production day from the log of automatic production and prints them
 * as charts and a table. ShiftData::load() runs four grouped queries that share one filter for day
 * and line; their ORDER BY matters, since the code after them groups rows, fills gaps and finds
 * extremes by looking at neighbours. Sums, histogram bins and product totals are worked out on
 * demand from the loaded lists. ShiftReport::draw() goes through the sections from top to bottom
 * with a running height y, asks for room before each block and uses Chart for whatever has axes.
 */
#include "ShiftReport.h"

#include "ReportPainting.h"
#include "module/DbQuery.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLocale>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

// The text the station writes on the log row of a recorded box; every other row refused one.
const QString kRecorded = QStringLiteral("Gerado Lote Entrada");
// A weight histogram has at most this many bins, whatever weights a day holds.
constexpr int kMaxBins = 24;
// The Pareto shows this many codes and the rest together.
constexpr int kMaxCodes = 15;

// The log rows of the day and line. The day is the box's production date; a row without one (an
// error before the order was known) counts on the production day of its time: before the
// company's day start it is still the day before. Both halves can use the log's date indexes.
const char *const kDayRows = R"(
  FROM orvex_pcp.producao_automatica pa
 WHERE pa.origem_automatica = 1
   AND (pa.id_linha_producao = :id_linha_producao OR CAST(:id_linha_producao AS integer) = 0)
   AND ((pa.data_producao >= data_sem_hora(:dia) AND pa.data_producao < soma_dias(data_sem_hora(:dia), 1))
     OR (pa.data_producao IS NULL
         AND pa.data_criacao >= data_sem_hora(:dia) AND pa.data_criacao < soma_dias(data_sem_hora(:dia), 2)
         AND data_sem_hora(CASE WHEN hora_minuto(pa.data_criacao) <
                                     (SELECT hora_minuto(pr.hora_inicio_dia)
                                        FROM orvex_pcp.linha_producao l
                                        JOIN orvex_pcp.parametros pr ON pr.codigo_empresa = l.codigo_empresa
                                       WHERE l.id_linha_producao = pa.id_linha_producao)
                                THEN soma_dias(pa.data_criacao, -1) ELSE pa.data_criacao END)
             = data_sem_hora(:dia))))";

// A refused box counts once: the label-failure row and the error row of one lot entry are one box.
const char *const kRefusedBox = "CASE WHEN pa.id_lote_entrada IS NULL THEN -pa.id_producao_automatica "
                                "ELSE pa.id_lote_entrada END";

// The code a refused row's text begins with.
const char *const kCode = "CASE WHEN SUBSTR(TRIM(pa.mensagem_erro), 1, 6) = 'ERROR_' "
                          "THEN SUBSTR(TRIM(pa.mensagem_erro), 1, 10) ELSE 'OUTROS' END";

// The select list goes in front of the common filter, which brings its own FROM and WHERE; rest
// adds conditions or the grouping. kDayRows ends without a line break, so rest has to begin with
// its own space or newline.
QString sql(const QString &select, const QString &rest = QString()) {
    return select + QLatin1String(kDayRows) + rest;
}

void bindDay(DbQuery &q, const QDate &dia, qint64 line) {
    q.bind(QStringLiteral("dia"), dia);
    q.bind(QStringLiteral("id_linha_producao"), line);
    q.bind(QStringLiteral("gravada"), kRecorded);
}

// One entry for each clock hour that has log rows; the others are missing here and horasSeguidas()
// fills the gaps. Recorded boxes are counted by row, refused ones by distinct box: two error rows
// of lot entry 50 both give 50 and count once, while row 7 without a lot entry gives -7 and does
// not mix with lot entry 7. COALESCE lets a row without text count as refused.
QList<ShiftHour> loadHours(const QDate &dia, qint64 line) {
    DbQuery q;
    q.prepare(sql(QStringLiteral("SELECT SUBSTR(hora_minuto(pa.data_criacao), 1, 2) AS hora,"
                                 " SUM(CASE WHEN pa.mensagem_erro = :gravada THEN 1 ELSE 0 END) AS caixas,"
                                 " COUNT(DISTINCT CASE WHEN COALESCE(pa.mensagem_erro, '') <> :gravada"
                                 " THEN %1 END) AS erros")
                      .arg(QLatin1String(kRefusedBox)),
                  QStringLiteral("\n GROUP BY SUBSTR(hora_minuto(pa.data_criacao), 1, 2) ORDER BY 1")));
    bindDay(q, dia, line);
    q.exec();
    QList<ShiftHour> out;
    while (q.next())
        out.append({q.value(QStringLiteral("hora")).toInt(), q.value(QStringLiteral("caixas")).toInt(),
                    q.value(QStringLiteral("erros")).toInt()});
    return out;
}

// Counts refused boxes by code, the most frequent first and equal counts by code. The code
// expression is repeated in GROUP BY, and both places take it from kCode so that they cannot
// differ.
QList<ShiftErrorCount> loadErrors(const QDate &dia, qint64 line) {
    DbQuery q;
    q.prepare(sql(QStringLiteral("SELECT %1 AS codigo, COUNT(DISTINCT %2) AS quantidade")
                      .arg(QLatin1String(kCode), QLatin1String(kRefusedBox)),
                  QStringLiteral("\n   AND COALESCE(pa.mensagem_erro, '') <> :gravada"
                                 "\n GROUP BY %1 ORDER BY 2 DESC, 1")
                      .arg(QLatin1String(kCode))));
    bindDay(q, dia, line);
    q.exec();
    // Past the first codes the rest is one bar: texts from outside can make any number of codes.
    QList<ShiftErrorCount> out;
    int total = 0;
    while (q.next()) {
        const int count = q.value(QStringLiteral("quantidade")).toInt();
        // The total takes in every code, also those without a bar of their own. The first 15 codes
        // get an entry each, the 16th opens OUTROS and later ones are added to it: 18 codes give
        // 16 entries, the last with the boxes of codes 16 to 18.
        total += count;
        if (out.size() < kMaxCodes)
            out.append({q.value(QStringLiteral("codigo")).toString(), count, 0});
        else if (out.size() == kMaxCodes)
            out.append({QStringLiteral("OUTROS"), count, 0});
        else
            out.last().quantidade += count;
    }
    int running = 0;
    for (ShiftErrorCount &e : out) {
        // Counts of 6, 3 and 1 give 60, 90 and 100 percent. The sum is kept as an integer and
        // divided anew each time, so the last entry is exactly 100.
        running += e.quantidade;
        e.percentualAcumulado = total > 0 ? 100.0 * running / total : 0;
    }
    return out;
}

// The lot entries of the day's recorded boxes, with their product and order item.
const char *const kRecordedBoxes = R"(
  JOIN orvex_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada
  JOIN orvex_ven.produto p ON p.sequencial_produto = le.sequencial_produto
  LEFT JOIN orvex_pcp.item_tabela_pcp i ON i.id_item_tabela_pcp = le.id_item_tabela_pcp)";

// Rows of recorded boxes only. The joins to the lot entry and the product drop a row that lacks
// either; the left join keeps boxes without an order item.
QString recordedBoxes(const QString &select, const QString &rest) {
    // The joins go in front of the outer WHERE, found by its exact text: a line break, one space
    // and the word. The WHERE of the subselect is indented deeper and does not match, so a changed
    // indentation in kDayRows could leave the joins out or insert them twice.
    QString where = QLatin1String(kDayRows);
    where.replace(QLatin1String("\n WHERE"), QLatin1String(kRecordedBoxes) + QLatin1String("\n WHERE"));
    return select + where + QStringLiteral("\n   AND pa.mensagem_erro = :gravada") + rest;
}

QList<ShiftWeightGroup> loadWeights(const QDate &dia, qint64 line) {
    // The limits the station tested the box against: a standard-weight box's accepted range, else
    // the item's range (the product's gross weight -30% / +70% where the item has none).
    DbQuery q;
    // The inner select gives one row per box with its limits and weight, the outer one counts
    // equal rows. A standard box of 10 kg net with variations of 0.2 and 0.3 has limits 9.8 and
    // 10.3; another box of 10 kg gross, with item limits of NULL or 0, has 7 and 17. Each limit
    // falls back by itself. Rounding to three decimals brings together weights that are equal to
    // the gram. The text passed as rest closes the subselect's bracket.
    q.prepare(QStringLiteral(R"(
SELECT b.codigo_produto, b.descricao, b.padrao, b.minimo, b.maximo, b.peso, COUNT(*) AS caixas
  FROM (SELECT p.codigo_produto, p.descricao,
               CASE WHEN le.peso_padrao_real IS NULL THEN 0 ELSE 1 END AS padrao,
               CASE WHEN le.peso_padrao_real IS NOT NULL
                    THEN COALESCE(p.peso_liquido, 0) - p.variacao_peso_padrao_minimo
                    WHEN COALESCE(i.limite_minimo_peso, 0) > 0 THEN i.limite_minimo_peso
                    ELSE COALESCE(p.peso_bruto, 0) * 0.7 END AS minimo,
               CASE WHEN le.peso_padrao_real IS NOT NULL
                    THEN COALESCE(p.peso_liquido, 0) + p.variacao_peso_padrao_maximo
                    WHEN COALESCE(i.limite_maximo_peso, 0) > 0 THEN i.limite_maximo_peso
                    ELSE COALESCE(p.peso_bruto, 0) * 1.7 END AS maximo,
               ROUND(CAST(COALESCE(le.peso_padrao_real, le.peso) AS numeric), 3) AS peso)") +
              recordedBoxes(QString(), QStringLiteral(R"() b
 GROUP BY b.codigo_produto, b.descricao, b.padrao, b.minimo, b.maximo, b.peso
 ORDER BY b.codigo_produto, b.padrao, b.minimo, b.maximo, b.peso)")));
    bindDay(q, dia, line);
    q.exec();
    QList<ShiftWeightGroup> out;
    while (q.next()) {
        const QString code = q.value(QStringLiteral("codigo_produto")).toString();
        const bool standard = q.value(QStringLiteral("padrao")).toInt() == 1;
        const double minimo = q.value(QStringLiteral("minimo")).toDouble();
        const double maximo = q.value(QStringLiteral("maximo")).toDouble();
        // Rows come sorted by product, kind and limits, so a change in one of them starts a new
        // group and no search is needed. Each group gets at least one weight, and its weights stay
        // in ascending order, as gramRange() requires.
        if (out.isEmpty() || out.last().codigoProduto != code || out.last().pesoPadrao != standard ||
            out.last().pesoMinimo != minimo || out.last().pesoMaximo != maximo)
            out.append({code, q.value(QStringLiteral("descricao")).toString(), standard, minimo, maximo, {}});
        out.last().pesos.append(
            {q.value(QStringLiteral("peso")).toDouble(), q.value(QStringLiteral("caixas")).toInt()});
    }
    return out;
}

// One entry per product and order, sorted by product so that doacaoPorProduto() can merge
// neighbours. Order 0 stands for lot entries without an order, and boxes without a
// peso_padrao_real are left out.
QList<ShiftGiveAway> loadGiveAway(const QDate &dia, qint64 line) {
    // peso is the standard weight the box was recorded at, peso_padrao_real what it weighed.
    DbQuery q;
    q.prepare(recordedBoxes(
        QStringLiteral("SELECT p.codigo_produto, p.descricao, COALESCE(le.id_tabela_pcp, 0) AS ordem,"
                       " COUNT(*) AS caixas, SUM(le.peso) AS padrao, SUM(le.peso_padrao_real) AS real_kg"),
        QStringLiteral("\n   AND le.peso_padrao_real IS NOT NULL"
                       "\n GROUP BY p.codigo_produto, p.descricao, COALESCE(le.id_tabela_pcp, 0)"
                       "\n ORDER BY p.codigo_produto, 3")));
    bindDay(q, dia, line);
    q.exec();
    QList<ShiftGiveAway> out;
    while (q.next())
        out.append({q.value(QStringLiteral("codigo_produto")).toString(),
                    q.value(QStringLiteral("descricao")).toString(),
                    q.value(QStringLiteral("ordem")).toLongLong(), q.value(QStringLiteral("caixas")).toInt(),
                    q.value(QStringLiteral("padrao")).toDouble(),
                    q.value(QStringLiteral("real_kg")).toDouble()});
    return out;
}

} // namespace

int ShiftWeightGroup::caixas() const {
    int n = 0;
    for (const auto &[peso, count] : pesos)
        n += count;
    return n;
}

namespace {

// The lowest and highest weight, limits included, in whole grams.
std::pair<qint64, qint64> gramRange(const ShiftWeightGroup &g) {
    return {qRound64(std::min(g.pesos.first().first, g.pesoMinimo) * 1000),
            qRound64(std::max(g.pesos.last().first, g.pesoMaximo) * 1000)};
}

// Rounds down to a multiple of width, also below zero, where integer division alone would round
// towards zero: -250 with width 100 gives -300, not -200. A lower limit is negative when a
// product's permitted shortfall exceeds its net weight.
qint64 floorTo(qint64 grams, qint64 width) {
    return (grams >= 0 ? grams / width : -((-grams + width - 1) / width)) * width;
}

// The narrowest of 1, 2 and 5 g times a power of ten whose bins, on its multiples, cover the
// range in no more than kMaxBins.
qint64 widthInGrams(const ShiftWeightGroup &g) {
    // For 9800 to 10400 g, a width of 20 fails: the bins would span 620 g and 24 of them cover
    // 480. At 50 the span is 650 of a possible 1200, so 50 is taken. The test counts a bin that
    // begins at the top value even where bins() does without it, so kMaxBins holds in either case.
    const auto [lo, hi] = gramRange(g);
    for (qint64 decade = 1; decade < 1000000000; decade *= 10)
        for (qint64 step : {1, 2, 5})
            if (floorTo(hi, step * decade) + step * decade - floorTo(lo, step * decade) <=
                kMaxBins * step * decade)
                return step * decade;
    // Reached only by ranges too wide for 24 bins of 500 000 kg.
    return 1000000000;
}

} // namespace

double ShiftWeightGroup::binWidth() const {
    return pesos.isEmpty() ? 0 : widthInGrams(*this) / 1000.0;
}

QList<ShiftWeightBin> ShiftWeightGroup::bins() const {
    if (pesos.isEmpty())
        return {};
    const qint64 w = widthInGrams(*this);
    const auto [lo, hi] = gramRange(*this);
    // With the range 9800 to 10400 and bins of 50 g this is 9800 and the end below is 10400, which
    // makes 12 bins. If all weights and limits are one value, the max() still leaves one bin.
    const qint64 first = floorTo(lo, w);
    // A top on a bin's edge ends the last bin: the last bin holds its upper edge.
    const qint64 last = std::max(first + w, floorTo(hi, w) == hi ? hi : floorTo(hi, w) + w);
    QList<ShiftWeightBin> out;
    for (qint64 g = first; g < last; g += w)
        out.append({g / 1000.0, (g + w) / 1000.0, 0});
    for (const auto &[peso, count] : pesos) {
        // 10.05 kg falls in bin (10050 - 9800) / 50 = 5, which starts at 10.05, so a weight on an
        // edge belongs to the bin above it. 10.4 kg gives 12, one past the end, and the clamp puts
        // it in the last bin, so no box is lost.
        const qint64 index = std::clamp<qint64>((qRound64(peso * 1000) - first) / w, 0, out.size() - 1);
        out[index].caixas += count;
    }
    return out;
}

int ShiftData::caixas() const {
    int n = 0;
    for (const ShiftHour &h : horas)
        n += h.caixas;
    return n;
}

// Fills the gaps with zero entries so that the chart's axis is even: hours 6 and 9 become 6, 7, 8
// and 9. Nothing is added before the first hour or after the last, and the input must be
// ascending.
QList<ShiftHour> ShiftData::horasSeguidas() const {
    QList<ShiftHour> out;
    for (const ShiftHour &h : horas) {
        while (!out.isEmpty() && out.last().hora + 1 < h.hora)
            out.append({out.last().hora + 1, 0, 0});
        out.append(h);
    }
    return out;
}

// The joined OUTROS entry is part of the sum, so the limit on the number of bars does not change
// the result.
int ShiftData::recusadas() const {
    int n = 0;
    for (const ShiftErrorCount &e : erros)
        n += e.quantidade;
    return n;
}

// Adds up neighbouring rows of one product, which relies on the order of loadGiveAway(). Orders of
// 4 and 6 boxes become one entry of 10, and ordem stays 0 because the entry no longer belongs to
// one order.
QList<ShiftGiveAway> ShiftData::doacaoPorProduto() const {
    QList<ShiftGiveAway> out;
    for (const ShiftGiveAway &row : doacao) {
        if (out.isEmpty() || out.last().codigoProduto != row.codigoProduto)
            out.append({row.codigoProduto, row.descricao, 0, 0, 0, 0});
        out.last().caixas += row.caixas;
        out.last().pesoPadraoKg += row.pesoPadraoKg;
        out.last().pesoRealKg += row.pesoRealKg;
    }
    return out;
}

ShiftGiveAway ShiftData::doacaoTotal() const {
    ShiftGiveAway total;
    for (const ShiftGiveAway &row : doacao) {
        total.caixas += row.caixas;
        total.pesoPadraoKg += row.pesoPadraoKg;
        total.pesoRealKg += row.pesoRealKg;
    }
    return total;
}

ShiftData ShiftData::load(const QDate &dia, qint64 idLinhaProducao) {
    ShiftData data;
    data.dia = dia;
    data.idLinhaProducao = idLinhaProducao;
    data.linha = QStringLiteral("TODAS");
    // An id of 0 means all lines and keeps the name set above. An id that is not in the table does
    // not stop the report: its number is shown in place of a name.
    if (idLinhaProducao != 0) {
        DbQuery q;
        q.prepare(
            QStringLiteral("SELECT descricao FROM orvex_pcp.linha_producao WHERE id_linha_producao = :id"));
        q.bind(QStringLiteral("id"), idLinhaProducao);
        q.exec();
        data.linha = q.next() ? q.value(0).toString() : QString::number(idLinhaProducao);
    }
    data.horas = loadHours(dia, idLinhaProducao);
    data.erros = loadErrors(dia, idLinhaProducao);
    data.pesos = loadWeights(dia, idLinhaProducao);
    data.doacao = loadGiveAway(dia, idLinhaProducao);
    return data;
}

// Steps run 1, 2, 5, 10, 20, 50 and so on until five of them reach top: for 37 the steps 1, 2 and
// 5 reach just 5, 10 and 25, so the result is 10. A leading 2 goes on to 5, while 1 and 5 are
// doubled. A top of 0 gives 1, and the bound on step keeps step * 5 inside int.
int shiftAxisStep(int top) {
    int step = 1;
    while (step * 5 < top && step < 100000000)
        step = QString::number(step).startsWith(QLatin1Char('2')) ? step / 2 * 5 : step * 2;
    return step;
}

// Matches the id written as text, or the whole description without regard to case. If several
// lines match, the one with the lowest id is taken. id and descricao are written only when the
// result is true.
bool findProductionLine(const QString &text, qint64 *id, QString *descricao) {
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        return false;
    DbQuery q;
    q.prepare(QStringLiteral("SELECT id_linha_producao, descricao FROM orvex_pcp.linha_producao"
                             " WHERE CAST(id_linha_producao AS varchar(20)) = :texto"
                             " OR UPPER(descricao) = UPPER(:texto) ORDER BY id_linha_producao"));
    q.bind(QStringLiteral("texto"), wanted);
    q.exec();
    if (!q.next())
        return false;
    *id = q.value(0).toLongLong();
    *descricao = q.value(1).toString();
    return true;
}

// ---- the printed report ------------------------------------------------------------------------

namespace {

using namespace ShiftColours;

// Brazilian form whatever the system's locale is: 1234.5 becomes 1.234,500.
QString kg(double value, int decimals = 3) {
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(value, 'f', decimals);
}

// The top of a count axis: five steps.
int niceTop(int top) {
    // A multiple of five, so the labels in valueAxis() are whole numbers: 37 gives 50, labelled in
    // tens.
    return 5 * shiftAxisStep(top);
}

// The constructor paints the title at once and fixes the plot area; axis, bars and labels then
// draw into it in the order of the calls, later ones on top. painter and mm are references, so
// both must outlive the chart.
struct Chart {
    QPainter &painter;
    const Mm &mm;
    QRectF frame; // mm: the whole block, title included
    QRectF plot;  // device units

    Chart(QPainter &p, const Mm &m, const QRectF &blockMm, const QString &title)
        : painter(p), mm(m), frame(blockMm) {
        painter.setPen(Qt::black);
        painter.setFont(reportFont(11, true));
        const QString shown = QFontMetricsF(painter.font(), painter.device())
                                  .elidedText(title, Qt::ElideRight, mm.x(frame.width()));
        painter.drawText(mm.rect(frame.left(), frame.top(), frame.width(), 6),
                         Qt::AlignLeft | Qt::AlignVCenter, shown);
        // Leaves 8 mm above for the title, 14 mm at each side for axis numbers and 12 mm below: a
        // block of 62 mm has a plot 42 mm high. Category texts use the first 4.5 mm below the plot
        // and the legend the last 6 mm.
        plot = mm.rect(frame.left() + 14, frame.top() + 8, frame.width() - 28, frame.height() - 20);
    }

    // The left axis from 0 to top, with its grid.
    void valueAxis(int top) {
        painter.setFont(reportFont(7));
        for (int n = 0; n <= 5; ++n) {
            const qreal y = plot.bottom() - plot.height() * n / 5;
            painter.setPen(QPen(QColor(220, 220, 220), mm.x(0.1)));
            painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            painter.setPen(Qt::black);
            painter.drawText(QRectF(plot.left() - mm.x(13), y - mm.y(2), mm.x(12), mm.y(4)),
                             Qt::AlignRight | Qt::AlignVCenter, QString::number(top * n / 5));
        }
        painter.setPen(QPen(Qt::black, mm.x(0.2)));
        painter.drawLine(plot.bottomLeft(), plot.bottomRight());
        painter.drawLine(plot.bottomLeft(), plot.topLeft());
    }

    // Divides the plot into equal columns shared by bars, categories and curve points, so they
    // line up. max() prevents a division by zero when there is nothing to show.
    QRectF slot(int index, int count) const {
        const qreal w = plot.width() / std::max(1, count);
        return QRectF(plot.left() + w * index, plot.top(), w, plot.height());
    }

    void category(int index, int count, const QString &text) {
        const QRectF s = slot(index, count);
        painter.setPen(Qt::black);
        painter.setFont(reportFont(count > 16 ? 6 : 7));
        painter.drawText(QRectF(s.left(), plot.bottom() + mm.y(0.5), s.width(), mm.y(4)), Qt::AlignCenter,
                         text);
    }

    // A bar of the slot's width times fraction, centred at `centre` (0 to 1) of the slot.
    void bar(int index, int count, qreal fraction, qreal value, int top, const QColor &colour,
             qreal centre = 0.5) {
        const QRectF s = slot(index, count);
        const qreal x = s.left() + s.width() * (centre - fraction / 2);
        const qreal h = plot.height() * value / std::max(1, top);
        const QRectF r(x, plot.bottom() - h, s.width() * fraction, h);
        painter.fillRect(r, colour);
        if (value > 0) {
            painter.setPen(Qt::black);
            painter.setFont(reportFont(6));
            painter.drawText(QRectF(r.left() - mm.x(3), r.top() - mm.y(3.5), r.width() + mm.x(6), mm.y(3.5)),
                             Qt::AlignCenter, QString::number(qRound(value)));
        }
    }

    void legend(const QList<QPair<QString, QColor>> &items) {
        painter.setFont(reportFont(7));
        qreal x = frame.right() - 2;
        // Works from right to left, so the items are taken in reverse to read in their given
        // order. x is in millimetres and moves back over the text, the coloured mark and the space
        // to the next item.
        for (auto it = items.crbegin(); it != items.crend(); ++it) {
            const qreal w =
                mm.toMmX(QFontMetricsF(painter.font(), painter.device()).horizontalAdvance(it->first));
            x -= w;
            painter.setPen(Qt::black);
            painter.drawText(mm.rect(x, frame.bottom() - 6, w + 1, 6), Qt::AlignLeft | Qt::AlignVCenter,
                             it->first);
            x -= 4.5;
            painter.fillRect(mm.rect(x, frame.bottom() - 4.2, 3, 2.4), it->second);
            x -= 4;
        }
    }
};

} // namespace

void ShiftReport::draw(QPainter &painter, QPagedPaintDevice &device) {
    const Mm mm(device);
    const QRectF page(QPointF(0, 0), device.pageLayout().fullRectPixels(device.logicalDpiX()).size());
    const qreal pageHeight = mm.toMmY(page.height());
    const qreal left = 10;
    const qreal width = mm.toMmX(page.width()) - 2 * left;
    const qreal bottom = pageHeight - 20;
    const QImage image = logo.isEmpty() ? QImage() : QImage::fromData(logo);
    painter.setRenderHint(QPainter::Antialiasing);

    int pageNumber = 1;
    auto header = [&]() -> qreal {
        drawTitle(painter, image, left, width, QStringLiteral("Relatório de Turno"));
        painter.setPen(Qt::black);
        painter.setFont(reportFont(9));
        painter.drawText(mm.rect(left, 28, width, 5), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Data de produção: %1    Linha: %2")
                             .arg(data.dia.toString(QStringLiteral("dd/MM/yyyy")), data.linha));
        painter.drawText(
            mm.rect(left, 28, width, 5), Qt::AlignRight | Qt::AlignVCenter,
            QStringLiteral("Caixas: %1    Recusadas: %2").arg(data.caixas()).arg(data.recusadas()));
        return 36;
    };
    qreal y = header();
    // Starts a new page when the block does not fit below y.
    auto room = [&](qreal height) {
        if (y + height <= bottom)
            return;
        drawFooter(painter, page, pageNumber);
        device.newPage();
        ++pageNumber;
        y = header();
    };

    if (data.isEmpty()) {
        painter.setFont(reportFont(12));
        painter.drawText(mm.rect(left, y + 10, width, 10), Qt::AlignCenter,
                         QStringLiteral("Nenhuma caixa nem erro registrado nesta data."));
        // This path leaves early, so it has to draw its own footer and set the page count.
        drawFooter(painter, page, pageNumber);
        m_pages = pageNumber;
        return;
    }

    // 1. Boxes per hour: recorded and refused side by side.
    {
        // room() must come before the Chart, whose constructor already paints at y. A block is 62
        // mm high and followed by 2 mm of space.
        room(62);
        Chart chart(painter, mm, QRectF(left, y, width, 62), QStringLiteral("Caixas por hora"));
        chart.legend({{QStringLiteral("Gravadas"), Boxes}, {QStringLiteral("Recusadas"), Refused}});
        int top = 0;
        const QList<ShiftHour> hours = data.horasSeguidas();
        for (const ShiftHour &h : hours)
            top = std::max({top, h.caixas, h.erros});
        top = niceTop(top);
        chart.valueAxis(top);
        const int count = int(hours.size());
        for (int n = 0; n < count; ++n) {
            const ShiftHour &h = hours[n];
            // Bars of 0.38 centred at 0.3 and 0.7 cover 0.11 to 0.49 and 0.51 to 0.89 of the slot,
            // side by side without touching.
            chart.bar(n, count, 0.38, h.caixas, top, Boxes, 0.3);
            chart.bar(n, count, 0.38, h.erros, top, Refused, 0.7);
            chart.category(n, count, QStringLiteral("%1h").arg(h.hora, 2, 10, QLatin1Char('0')));
        }
        y += 64;
    }

    // 2. Errors by code, most frequent first, with the cumulative share.
    {
        room(62);
        Chart chart(painter, mm, QRectF(left, y, width, 62), QStringLiteral("Erros por código (Pareto)"));
        if (data.erros.isEmpty()) {
            painter.setFont(reportFont(9));
            painter.drawText(chart.plot, Qt::AlignCenter, QStringLiteral("Nenhum erro nesta data."));
        } else {
            chart.legend(
                {{QStringLiteral("Caixas recusadas"), Refused}, {QStringLiteral("% acumulado"), Cumulative}});
            const int top = niceTop(data.erros.first().quantidade);
            chart.valueAxis(top);
            const int count = int(data.erros.size());
            QPainterPath cumulative;
            for (int n = 0; n < count; ++n) {
                const ShiftErrorCount &e = data.erros[n];
                chart.bar(n, count, 0.6, e.quantidade, top, Refused);
                // The common prefix is cut to save width: ERROR_0012 is shown as 0012.
                chart.category(n, count,
                               e.codigo.startsWith(QLatin1String("ERROR_")) ? e.codigo.mid(6) : e.codigo);
                // The curve has its own scale, 0 to 100 percent over the height of the plot,
                // whatever the count axis shows: 60 percent lies 25.2 mm up a 42 mm plot.
                const QPointF point(chart.slot(n, count).center().x(),
                                    chart.plot.bottom() - chart.plot.height() * e.percentualAcumulado / 100);
                // The first point needs moveTo(), as a new path would otherwise begin with a line
                // from the page's origin.
                n == 0 ? cumulative.moveTo(point) : cumulative.lineTo(point);
            }
            painter.setPen(QPen(Cumulative, mm.x(0.5)));
            painter.drawPath(cumulative);
            painter.setFont(reportFont(7));
            for (int n = 0; n <= 4; ++n) {
                const qreal py = chart.plot.bottom() - chart.plot.height() * n / 4;
                painter.drawText(QRectF(chart.plot.right() + mm.x(1), py - mm.y(2), mm.x(12), mm.y(4)),
                                 Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("%1%").arg(n * 25));
            }
        }
        y += 64;
    }

    // 3. Net weights against the limits, one histogram per product and limits.
    for (const ShiftWeightGroup &group : std::as_const(data.pesos)) {
        room(62);
        Chart chart(painter, mm, QRectF(left, y, width, 62),
                    QStringLiteral("Peso líquido: %1 %2%3")
                        .arg(group.codigoProduto, group.descricao,
                             group.pesoPadrao ? QStringLiteral(" (peso padrão, peso real)") : QString()));
        chart.legend({{QStringLiteral("Caixas"), Boxes},
                      {QStringLiteral("Mín. %1 / Máx. %2 kg").arg(kg(group.pesoMinimo), kg(group.pesoMaximo)),
                       Limit}});
        // Not empty for groups from loadWeights(), which hold at least one weight; first() and
        // last() below rely on it.
        const QList<ShiftWeightBin> bins = group.bins();
        int top = 0;
        for (const ShiftWeightBin &b : bins)
            top = std::max(top, b.caixas);
        top = niceTop(top);
        chart.valueAxis(top);
        const int count = int(bins.size());
        // Enough digits to write a bin's start exactly: bins of 0.005 kg need three decimals, 0.05
        // two, and 0.1 or more one.
        const int decimals = group.binWidth() < 0.01 ? 3 : group.binWidth() < 0.1 ? 2 : 1;
        for (int n = 0; n < count; ++n) {
            chart.bar(n, count, 0.96, bins[n].caixas, top, Boxes);
            if (count <= 12 || n % 2 == 0)
                chart.category(n, count, kg(bins[n].inicio, decimals));
        }
        // The limits where they fall on the weight axis.
        const double from = bins.first().inicio;
        const double to = bins.last().fim;
        painter.setPen(QPen(Limit, mm.x(0.5), Qt::DashLine));
        for (double limit : {group.pesoMinimo, group.pesoMaximo}) {
            // The bins cover the limits too, so both lines fall inside the plot, and with at least
            // one bin the divisor is not zero. From 9.8 to 10.4 kg, the limit 10.3 lies at 0.5 /
            // 0.6 = 0.83 of the width.
            const qreal x = chart.plot.left() + chart.plot.width() * (limit - from) / (to - from);
            painter.drawLine(QPointF(x, chart.plot.top()), QPointF(x, chart.plot.bottom()));
        }
        y += 64;
    }

    // 4. Product given away on standard-weight boxes, by product and order.
    if (!data.doacao.isEmpty()) {
        // The five figure columns take 128 mm together; the name column gets the rest.
        const qreal cols[6] = {width - 128, 16, 30, 28, 26, 28};
        const QString titles[6] = {QStringLiteral("Produto / ordem"),  QStringLiteral("Caixas"),
                                   QStringLiteral("Peso padrão (kg)"), QStringLiteral("Peso real (kg)"),
                                   QStringLiteral("Doado (kg)"),       QStringLiteral("Média/caixa (kg)")};
        const qreal rowH = 5;
        auto tableHeader = [&] {
            painter.setPen(Qt::black);
            painter.setFont(reportFont(11, true));
            painter.drawText(mm.rect(left, y, width, 6), Qt::AlignLeft | Qt::AlignVCenter,
                             QStringLiteral("Produto doado (peso padrão)"));
            y += 7;
            painter.setFont(reportFont(8, true));
            qreal x = left;
            for (int c = 0; c < 6; ++c) {
                painter.drawText(mm.rect(x + 0.5, y, cols[c] - 1, rowH),
                                 (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, titles[c]);
                x += cols[c];
            }
            y += rowH;
            painter.setPen(QPen(Qt::black, mm.x(0.2)));
            painter.drawLine(QPointF(mm.x(left), mm.y(y)), QPointF(mm.x(left + width), mm.y(y)));
        };
        auto row = [&](const QString &name, const ShiftGiveAway &g, bool bold) {
            if (y + rowH > bottom) {
                // y is greater than 0 here, so a request for the full height cannot fit and always
                // brings a new page, where the headings are then repeated.
                room(bottom);
                tableHeader();
            }
            const QFont f = reportFont(8, bold);
            const QString cells[6] = {
                QFontMetricsF(f, &device).elidedText(name, Qt::ElideRight, mm.x(cols[0] - 1)),
                QString::number(g.caixas),
                kg(g.pesoPadraoKg),
                kg(g.pesoRealKg),
                kg(g.doadoKg()),
                kg(g.mediaPorCaixaKg())};
            painter.setPen(Qt::black);
            painter.setFont(reportFont(8, bold));
            qreal x = left;
            for (int c = 0; c < 6; ++c) {
                painter.drawText(mm.rect(x + 0.5, y, cols[c] - 1, rowH),
                                 (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, cells[c]);
                x += cols[c];
            }
            y += rowH;
        };
        // 22 mm: the title with 7, the column headings with 5 and two rows of 5, so the headings
        // do not stand alone at the foot of a page.
        room(7 + 3 * rowH);
        tableHeader();
        const QList<ShiftGiveAway> products = data.doacaoPorProduto();
        for (const ShiftGiveAway &product : products) {
            // The product's sum comes first in bold, its orders below it. row() may change the
            // page and always moves y, so no position can be kept across its calls.
            row(QStringLiteral("%1 %2").arg(product.codigoProduto, product.descricao), product, true);
            for (const ShiftGiveAway &order : std::as_const(data.doacao))
                if (order.codigoProduto == product.codigoProduto)
                    row(order.ordem ? QStringLiteral("    Ordem %1").arg(order.ordem)
                                    : QStringLiteral("    Sem ordem"),
                        order, false);
        }
        painter.setPen(QPen(Qt::black, mm.x(0.2)));
        painter.drawLine(QPointF(mm.x(left), mm.y(y)), QPointF(mm.x(left + width), mm.y(y)));
        // Summed from the order rows, not from the printed product lines, so no box counts twice.
        row(QStringLiteral("Total"), data.doacaoTotal(), true);
    }

    drawFooter(painter, page, pageNumber);
    m_pages = pageNumber;
}
