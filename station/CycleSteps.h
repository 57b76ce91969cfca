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
// destination runs under the day's SeparationLotLock.
namespace SeparationLotStep {

// The box as its lot sees it.
struct LotBox {
    QDate dia; // production day
    qint64 sequencialProduto = 0;
    qint64 ordem = 0;
    qint64 preEtiqueta = 0;
    double peso = 0; // net weight
    double tara = 0;
    double pecas = 0;
    int linha = 0;
    double empresa = 0;
};

// The net weights and positions of a lot's boxes.
struct LotFigures {
    double total = 0;
    double media = 0; // mean net weight, to the cent
    int ultima = 0;   // highest position
    int caixas = 0;
    QDateTime criacao; // creation of the latest box
    QVariantMap primeira;
};

// The order's current lot of the product and day (id 0: none yet).
struct CurrentLot {
    qint64 id = 0;
    double pesoLimite = 0;
    double pesoProduzido = 0;
    double totalAmostras = 0; // samples the lot asks for
    double amostras = 0;      // its boxes drawn as samples so far
    LotFigures figures;
};

// Where the box goes.
struct LotPlace {
    qint64 lote = 0;
    int posicao = 1;
    double pesoProduzidoAntes = 0;
    double pesoLimite = 0;
    double totalAmostras = 0;
};

// Whether the box is set aside as a sample, and what its pre-label then records.
struct SampleChoice {
    bool amostra = false;
    QVariant amostraAutomatica;
    QVariant dataSeparacao;
    QVariant userSeparacao;
    std::optional<ErrorCode> error; // ERROR_0020 drawn; ERROR_0018 no rule lets it through
};

// The destination of the order's item of the product; empty: none.
QVariantMap destinationOf(qint64 ordem, qint64 sequencialProduto);
CurrentLot currentLot(const LotBox &box);
// The pre-label's own row in the lot view (empty while it is in no lot of the day).
LotFigures preLabelRow(const LotBox &box);

// 1. Lots bounded by the order's quantity: ERROR_0021 when the box passes the order's quantity,
// ERROR_0022 when another order of the destination must be finished first; empty: the box goes on.
QString orderQuantityError(const QVariantMap &destino, const LotBox &box, const CurrentLot &lot);
// 2. A box that does not fit, or comes after too long a pause, opens the next lot (drawing its
// random sample positions into `draws`); any other continues the current lot.
LotPlace openOrContinue(const QVariantMap &destino, const LotBox &box, const CurrentLot &lot,
                        const QDateTime &agora, SampleDraws &draws,
                        const std::function<int(int, int)> &sorteio);
// 3. The sample rule.
SampleChoice sampleRule(const QVariantMap &destino, const CurrentLot &lot, const LotPlace &place,
                        const LotFigures &own, const SampleDraws &draws, const QDateTime &agora);
// Whether the box is the last its lot takes.
bool lastBoxOfLot(const QVariantMap &destino, const LotBox &box, const CurrentLot &lot, const LotPlace &place,
                  const LotFigures &own);
// 4. The pre-label takes its place in the lot.
void updatePreLabel(const LotBox &box, const LotPlace &place, const SampleChoice &sample, bool ultima,
                    const QDateTime &agora);

} // namespace SeparationLotStep
