#pragma once

#include "Reports.h"

#include <QColor>
#include <QDate>
#include <QList>
#include <QString>

// The shift report of a production day and line: boxes per hour, errors by code, the boxes' net
// weights against their limits and the product given away on standard-weight boxes. The numbers
// come from the production log and the lot entries of the boxes it records.

// One hour of the day (the hour of the log rows' time).
struct ShiftHour {
    int hora = 0;
    int caixas = 0; // boxes recorded
    int erros = 0;  // boxes refused
};

// One error code and how many boxes it refused, highest first.
struct ShiftErrorCount {
    // "ERROR_nnnn"; "OUTROS" for a text that is not a code, and for the codes past the first 15
    QString codigo;
    int quantidade = 0;
    double percentualAcumulado = 0; // of all refused boxes, this code and the ones before it
};

// One bin of a weight histogram: [inicio, fim), the last one also holds its upper edge.
struct ShiftWeightBin {
    double inicio = 0;
    double fim = 0;
    int caixas = 0;
};

// The net weights of the boxes of one product under one pair of limits: the item's weight range,
// or the accepted range of a product recorded at its standard weight (then the weight is the
// measured one).
struct ShiftWeightGroup {
    QString codigoProduto;
    QString descricao;
    bool pesoPadrao = false;
    double pesoMinimo = 0;
    double pesoMaximo = 0;
    // Each weight (to the gram) and how many boxes weighed it, lightest first.
    QList<QPair<double, int>> pesos;

    int caixas() const;
    // Bins of one width that cover the weights and both limits.
    QList<ShiftWeightBin> bins() const;
    double binWidth() const;
};

// Standard-weight boxes of one product and order: what they really weighed against the weight
// they were recorded (and sold) at.
struct ShiftGiveAway {
    QString codigoProduto;
    QString descricao;
    qint64 ordem = 0; // 0: no order, or a product's subtotal
    int caixas = 0;
    double pesoPadraoKg = 0;
    double pesoRealKg = 0;
    double doadoKg() const { return pesoRealKg - pesoPadraoKg; }
    double mediaPorCaixaKg() const { return caixas > 0 ? doadoKg() / caixas : 0; }
};

struct ShiftData {
    QDate dia;
    qint64 idLinhaProducao = 0; // 0: every line
    QString linha;              // the line's description, or "TODAS"
    QList<ShiftHour> horas;
    QList<ShiftErrorCount> erros;
    QList<ShiftWeightGroup> pesos;
    QList<ShiftGiveAway> doacao; // by product and order

    int caixas() const;
    int recusadas() const;
    bool isEmpty() const { return horas.isEmpty(); }
    // Every hour from the first to the last one with rows, hours without rows at 0.
    QList<ShiftHour> horasSeguidas() const;
    // Subtotals of doacao by product, and the day's total (codigoProduto empty).
    QList<ShiftGiveAway> doacaoPorProduto() const;
    ShiftGiveAway doacaoTotal() const;

    // Reads the day of the line (0: every line) on the calling thread's connection. The day is
    // the boxes' production date; log rows without one (refused before the order was known) count
    // on the production day of their time, which turns at the company's hora_inicio_dia.
    // Database failures throw DatabaseError.
    static ShiftData load(const QDate &dia, qint64 idLinhaProducao);
};

// The charts' colours, on paper and on screen.
namespace ShiftColours {
inline const QColor Boxes{46, 125, 50};
inline const QColor Refused{198, 40, 40};
inline const QColor Cumulative{21, 101, 192};
inline const QColor Limit{230, 81, 0};
} // namespace ShiftColours

// The step of a count axis up to `top`: 1, 2, 5, 10, 20 ..., about five of them.
int shiftAxisStep(int top);

// A line named by its id or its description (any case); false when there is none.
bool findProductionLine(const QString &text, qint64 *id, QString *descricao);

// The printed shift report, paper A4: the four charts and the give-away table.
class ShiftReport : public Report {
public:
    ShiftData data;
    // The company logo as an image file's bytes; empty: no logo.
    QByteArray logo;
    QPageSize pageSize() const override { return QPageSize(QPageSize::A4); }

protected:
    void draw(QPainter &painter, QPagedPaintDevice &device) override;
};
