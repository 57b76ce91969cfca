#include "DemoBoxes.h"

namespace linesim {

namespace {

struct ProductRange {
    int code;
    int minimumGrams;
    int maximumGrams;
    int minimumPieces;
    int maximumPieces;
};

// Gross weights that pass the demo orders' limits once the box's tare is taken off.
constexpr ProductRange products[] = {
    {1001, 19600, 21400, 8, 16}, {1002, 19600, 21400, 8, 16}, {1003, 10300, 10800, 8, 16},
    {1004, 19600, 21400, 8, 16}, {1005, 9800, 10800, 8, 16},  {1006, 24000, 27000, 6, 10},
};

ProductRange rangeOf(int code) {
    for (const ProductRange &r : products)
        if (r.code == code)
            return r;
    return products[0];
}

// The demo's stock of free pre-labels beyond the fixed rows: ids from `firstId` on, identifiers
// `prefix` followed by `alphaBase` plus the index, products `1000 +` the digits of `mix` in turn.
struct Stock {
    qint64 firstId;
    const char *prefix;
    int alphaBase;
    const char *mix;
};

constexpr int stockSize = 5000;
constexpr Stock torfresmaStock{110000, "T", 110000, "1122336"};
constexpr Stock aplipackStock{220000, "AP", 20000, "22211331"};
constexpr Stock asuanStock{330000, "A", 330000, "4445554"};

} // namespace

DemoBoxes::DemoBoxes(Line line, int errorPercent, quint32 seed, qint64 first)
    : m_line(line), m_errorPercent(qBound(0, errorPercent, 100)), m_random(seed),
      m_nextStock(m_random.bounded(stockSize)) {
    if (first > 0) {
        const QPair<qint64, int> stock = stockRange(line);
        m_nextStock = int(qBound(qint64(0), first - stock.first, qint64(stock.second - 1)));
        return;
    }
    if (line == Line::Torfresma)
        m_preLabels = {{304, "T100304", 1001}, {305, "T100305", 1001}, {306, "T100306", 1002},
                       {307, "T100307", 1002}, {308, "T100308", 1003}, {309, "T100309", 1003},
                       {310, "T100310", 1006}};
    else if (line == Line::Asuan)
        m_preLabels = {{324, "A300324", 1004}, {325, "A300325", 1004}, {326, "A300326", 1004},
                       {327, "A300327", 1005}, {328, "A300328", 1005}, {329, "A300329", 1005},
                       {330, "A300330", 1004}};
    else
        m_preLabels = {{313, "AP00313", 1002}, {314, "AP00314", 1002}, {315, "AP00315", 1002},
                       {316, "AP00316", 1001}, {317, "AP00317", 1001}, {318, "AP00318", 1003},
                       {319, "AP00319", 1003}, {320, "AP00320", 1001}};
}

QPair<qint64, int> DemoBoxes::stockRange(Line line) {
    const Stock &s = line == Line::Torfresma ? torfresmaStock
                     : line == Line::Asuan   ? asuanStock
                                             : aplipackStock;
    return {s.firstId, stockSize};
}

DemoBoxes::PreLabel DemoBoxes::stockPreLabel(Line line, int index) {
    const Stock &s = line == Line::Torfresma ? torfresmaStock
                     : line == Line::Asuan   ? asuanStock
                                             : aplipackStock;
    const qsizetype mixSize = qstrlen(s.mix);
    return {s.firstId + index, QLatin1String(s.prefix) + QString::number(s.alphaBase + index),
            1000 + (s.mix[index % mixSize] - '0')};
}

QString DemoBoxes::torfresmaBox(int productCode, qint64 preLabel, int pieces, int grams) {
    return QStringLiteral("%1%2R1%3%%4g")
        .arg(productCode, 9, 10, QLatin1Char('0'))
        .arg(preLabel, 10, 10, QLatin1Char('0'))
        .arg(pieces, 3, 10, QLatin1Char('0'))
        .arg(grams);
}

QString DemoBoxes::aplipackBox(const QString &identifier, int productCode, int pieces, int grams) {
    // Two header characters, the identifier at 3-9, product 11-16, pieces 17-19, kg at 21-25.
    const QString kg = QString::number(grams / 1000.0, 'f', 2).rightJustified(5, QLatin1Char('0'));
    return QStringLiteral("01%1 %2%3 %4")
        .arg(identifier.leftJustified(7, QLatin1Char(' '), true))
        .arg(productCode, 6, 10, QLatin1Char('0'))
        .arg(pieces, 3, 10, QLatin1Char('0'))
        .arg(kg);
}

QString DemoBoxes::box(const PreLabel &p) {
    const ProductRange r = rangeOf(p.product);
    const int grams = m_random.bounded(r.minimumGrams, r.maximumGrams + 1) / 10 * 10;
    const int pieces = m_random.bounded(r.minimumPieces, r.maximumPieces + 1);
    return m_line == Line::Aplipack ? aplipackBox(p.alpha, p.product, pieces, grams)
                                    : torfresmaBox(p.product, p.id, pieces, grams);
}

QString DemoBoxes::failure(bool *unreadable) {
    // What a line sends when a box cannot be read, and boxes the station must refuse.
    static const QStringList torfresma{
        QStringLiteral("ERRO1"),
        QStringLiteral("ERRO2"),
        QStringLiteral("ERRO3"),
        QStringLiteral("ERRO4"),
        torfresmaBox(1001, 99999, 12, 20100), // pre-label that does not exist
        torfresmaBox(1001, 301, 12, 20520),   // box already produced
        torfresmaBox(1001, 0, 12, 20300),     // no pre-label read
        torfresmaBox(1002, 306, 12, 0),       // no weight
    };
    static const QStringList aplipack{
        QStringLiteral("01NO LEIDO"),
        aplipackBox(QStringLiteral("0000000"), 1002, 12, 20400), // identifier of zeros
        aplipackBox(QStringLiteral("AP99999"), 1002, 12, 20400), // pre-label that does not exist
        aplipackBox(QStringLiteral("AP00312"), 1002, 11, 20680), // box already produced
    };
    // The last Asuan case is a box whose data items hold no characters.
    static const QStringList asuan{
        torfresmaBox(1004, 99999, 12, 20100), // pre-label that does not exist
        torfresmaBox(1004, 321, 9, 20760),    // box already produced
        torfresmaBox(1004, 0, 12, 20300),     // no pre-label read
        torfresmaBox(1004, 322, 0, 20100),    // no pieces
        torfresmaBox(1004, 99998, 12, 20100), // unreadable
    };
    const QStringList &cases = m_line == Line::Torfresma ? torfresma : m_line == Line::Asuan ? asuan : aplipack;
    const qsizetype at = m_nextFailure++ % cases.size();
    if (unreadable)
        *unreadable = m_line == Line::Asuan && at == cases.size() - 1;
    return cases.at(at);
}

QString DemoBoxes::next(bool *unreadable) {
    if (unreadable)
        *unreadable = false;
    if (m_errorPercent > 0 && int(m_random.bounded(100)) < m_errorPercent)
        return failure(unreadable);
    if (m_nextPreLabel < m_preLabels.size())
        return box(m_preLabels.at(m_nextPreLabel++));
    // A second run on the same plant starts elsewhere in the stock, mostly on pre-labels that
    // have no box yet.
    const PreLabel p = stockPreLabel(m_line, m_nextStock);
    m_nextStock = (m_nextStock + 1) % stockSize;
    return box(p);
}

} // namespace linesim
