#pragma once

#include "BoxValues.h"
#include "ErrorCodes.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

// What the cycle's step groups offer to be run alone, against the database, without a thread.

// The raw-material balance of an order item: QUANTIDADE_PC_RESTANTE, the pieces the raw material
// that entered the item's order still allows. Parameters: CODIGO_PRODUTO, ID_ITEM_TABELA_PCP.
QString rawMaterialBalanceSql();

// The separation-lot step, in the order the cycle runs its parts. Every part after the
// destination runs under the product's SeparationLotLock of the day.
namespace SeparationLotStep {

// The box as its lot sees it.
struct LotBox {
    QDate day;          // production day
    qint64 product = 0; // sequencial_produto
    qint64 order = 0;
    qint64 preLabel = 0;
    double netWeight = 0;
    double tare = 0;
    double pieces = 0;
    int line = 0;
    double company = 0;
};

// The net weights and positions of a lot's boxes.
struct LotFigures {
    double total = 0;
    double mean = 0; // net weight, to the cent
    int lastPosition = 0;
    int boxes = 0;
    QDateTime created; // of the box in the highest position
    QVariantMap first; // the row of the box in the highest position
};

// The order's current lot of the product and day (id 0: none yet).
struct CurrentLot {
    qint64 id = 0;
    double weightLimit = 0;
    double weightProduced = 0;
    double samplesAsked = 0; // samples the lot asks for
    double samplesTaken = 0; // its boxes drawn as samples so far
    LotFigures figures;
};

// Where the box goes.
struct LotPlace {
    qint64 lot = 0;
    int position = 1;
    double weightBefore = 0; // the lot's weight before the box (a new lot: the box's)
    double weightLimit = 0;
    double samplesAsked = 0;
};

// Whether the box is set aside as a sample, and what its pre-label then records.
struct SampleChoice {
    bool sample = false;
    QVariant automatic; // amostra_automatica
    QVariant separatedAt;
    QVariant separatedBy;
    std::optional<ErrorCode> error; // ERROR_0020 drawn; ERROR_0018 no rule lets it through
};

// The destination of the order's item of the product; empty: none.
QVariantMap destinationOf(qint64 order, qint64 product);
// The same read inside another: a LEFT JOIN of its first row as `alias` (parameters :op and :sp),
// its columns named `prefix` + column, and the destination out of a row read so.
QString destinationJoin(const QString &alias);
QString destinationColumns(const QString &alias, const QString &prefix);
QVariantMap destinationOf(const QVariantMap &row, const QString &prefix);
CurrentLot currentLot(const LotBox &box);
// The pre-label's own row in the lot view (empty while it is in no lot of the day).
LotFigures preLabelRow(const LotBox &box);

// 1. Lots bounded by the order's quantity: ERROR_0021 when the box passes the order's quantity,
// ERROR_0022 when another order of the destination must be finished first; empty: the box goes on.
QString orderQuantityError(const QVariantMap &destination, const LotBox &box, const CurrentLot &lot);
// 2. A box that does not fit, or comes after too long a pause, opens the next lot (drawing its
// random sample positions into `draws`); any other continues the current lot.
LotPlace openOrContinue(const QVariantMap &destination, const LotBox &box, const CurrentLot &lot,
                        const QDateTime &now, SampleDraws &draws, const std::function<int(int, int)> &draw);
// 3. The sample rule.
SampleChoice sampleRule(const QVariantMap &destination, const CurrentLot &lot, const LotPlace &place,
                        const LotFigures &own, const SampleDraws &draws, const QDateTime &now);
// Whether the box is the last its lot takes.
bool lastBoxOfLot(const QVariantMap &destination, const LotBox &box, const CurrentLot &lot,
                  const LotPlace &place, const LotFigures &own);
// 4. The pre-label takes its place in the lot.
void updatePreLabel(const LotBox &box, const LotPlace &place, const SampleChoice &sample, bool last,
                    const QDateTime &now);

} // namespace SeparationLotStep
