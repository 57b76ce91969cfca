#pragma once

#include <QList>
#include <QPair>
#include <QRandomGenerator>
#include <QString>

namespace linesim {

// Boxes of the demo plant (sql/demo/seed.sql) as a line sends them: its fixed pre-labels that have
// no box yet, then its stock of 5,000 pre-labels in turn from a start the seed draws, wrapping; each
// with its product, a plausible gross weight and piece count. With `errorPercent`
// above 0, that share of the boxes is replaced by the line's failure cases, taken in turn.
class DemoBoxes {
public:
    // An Asuan line's boxes are reading strings as a Torfresma line sends them; its PLC puts them
    // into its data tags.
    enum class Line { Torfresma, Aplipack, Asuan };

    // `first`, when above 0, is the stock's pre-label the boxes start at (the fixed pre-labels
    // and the drawn start are then left out); a line's stock runs over stockRange().
    DemoBoxes(Line line, int errorPercent, quint32 seed, qint64 first = 0);

    // The line's stock of pre-labels: the first id and how many.
    static QPair<qint64, int> stockRange(Line line);

    // `unreadable`, when given, tells whether the box is one whose data items the PLC fills with
    // no characters (Asuan failure cases).
    QString next(bool *unreadable = nullptr);

    // One box in the line's layout.
    static QString torfresmaBox(int productCode, qint64 preLabel, int pieces, int grams);
    static QString aplipackBox(const QString &identifier, int productCode, int pieces, int grams);

private:
    struct PreLabel {
        qint64 id;
        QString alpha;
        int product;
    };

    static PreLabel stockPreLabel(Line line, int index);

    QString box(const PreLabel &p);
    QString failure(bool *unreadable);

    Line m_line;
    int m_errorPercent;
    QRandomGenerator m_random;
    QList<PreLabel> m_preLabels;
    qsizetype m_nextPreLabel = 0;
    int m_nextStock;
    qsizetype m_nextFailure = 0;
};

} // namespace linesim
