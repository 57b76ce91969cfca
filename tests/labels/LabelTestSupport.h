#pragma once

#include "labels/Etiqueta.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

// What the label tests share: a box of the demo plant and small helpers on its database.

// A box of product `codigoProduto` on line 1 of the demo plant, labelled with layout `idLayout`.
TEtiqueta demoBoxLabel(const QString &codigoProduto = QStringLiteral("1001"), double idLayout = 1);

// The demo plant's box label (layout 1, 203 dpi) for demoBoxLabel("1001"), as printed.
QByteArray expectedDemoZpl(const QString &numeroCaixa = QStringLiteral("00001234"));

// Runs a statement with named values on the calling thread's connection.
void Executar(const QString &sql, const QVariantMap &valores = {});
QVariant Consultar(const QString &sql, const QVariantMap &valores = {});

// Makes `proximo` the next value of orvex_pcp.sq_numero_caixa.
void setNextBoxNumber(qint64 proximo);
