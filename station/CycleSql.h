#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

// What the cycle's steps share to run their statements and read their columns.
namespace CycleSql {

using Binds = QList<QPair<QString, QVariant>>;

// The first row of a statement with its columns under lower-case names; empty map: no row.
QVariantMap firstRow(const QString &sql, const Binds &binds = {});

// A column as a number with a default, as the device routines convert; never NaN nor infinite.
double number(const QVariant &v, double fallback = 0);
// Text to number with a default.
double number(const QString &text, double fallback);
QString text(const QVariant &v);
bool isNull(const QVariant &v);
// Halves away from zero to 0.001 kg.
double grams(double kg);

// The active automated lines the session user may use, by id (:id).
extern const char *const kLine;

} // namespace CycleSql
