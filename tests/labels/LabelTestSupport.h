#pragma once

#include "labels/Etiqueta.h"
#include "labels/LabelFailure.h"
#include "tests/support/TestDatabase.h"

#include <QMutex>

#include <QByteArray>
#include <QString>
#include <QVariant>

// What the label tests share: a box of the demo plant and small helpers on its database.

// A box of product `codigoProduto` on line 1 of the demo plant, labelled with layout `idLayout`.
TEtiqueta demoBoxLabel(const QString &codigoProduto = QStringLiteral("1001"), double idLayout = 1);

// The demo logo's graphic field in the box label's template at `dpi` (sql/demo/logo-DPI.zpl,
// written by scripts/demo-logo.py); empty when the file is missing.
QString demoLogoField(int dpi);

// The demo plant's box label (layout 1, 203 dpi) for demoBoxLabel("1001"), as printed.
QByteArray expectedDemoZpl(const QString &numeroCaixa = QStringLiteral("00001234"));

// Statements on the calling thread's connection: execute() and scalar() of the tests' support.

// Makes `proximo` the next value of orvex_pcp.sq_numero_caixa.
void setNextBoxNumber(qint64 proximo);

// Records the failures that label runs report, in place of the standard message window.
class LabelFailureRecorder {
public:
    void install();
    void remove();
    void clear();
    QList<LabelFailure> messages() const;
    QList<LabelFailure::Kind> kinds() const;
    QStringList texts() const;

private:
    mutable QMutex m_mutex;
    QList<LabelFailure> m_failures;
};
