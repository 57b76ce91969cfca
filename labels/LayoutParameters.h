#pragma once

#include "labels/Etiqueta.h"
#include "labels/U_EtiquetaZPL.h"

#include <QString>
#include <QStringList>
#include <optional>

// The named parameters that a layout's data query may use, filled from the label record.

enum class LayoutKind {
    FieldQuery, // field-query layouts: values bound straight into the query
    Template,   // ZPL template layouts: values handed over as typed entries
};

// The parameters of a statement in order of first use, spelled as written: ":NAME" outside quoted
// text, not part of a "::" cast. The same rule as the query layer's placeholders.
QStringList sqlParameterNames(const QString &sql);

// The vocabulary of a kind of layout, in its fixed order.
QStringList layoutVocabulary(LayoutKind tipo);

// The value of the vocabulary parameter `nome` (any letter case) for the label, or nothing when
// the name is not in the kind's vocabulary. Values that need the database look it up now.
// Throws AppError when a value cannot be given (a number that must not be null).
std::optional<TParametrosEtiqueta> layoutParameter(const QString &nome, const TEtiqueta &etiqueta,
                                                   LayoutKind tipo);

// The template layout's parameters that its data query `sql` uses, in the vocabulary's order,
// filled from the label. Throws AppError as layoutParameter does.
TParametrosEtiquetaList templateParameters(const QString &sql, const TEtiqueta &etiqueta);
