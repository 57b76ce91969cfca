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

// A usable line is an active automated line of a permitted company that the session user may use.
// Its columns, each as `prefix` + name, of the line `alias`: for statements that read the line
// beside another row, joined ON usableLineRule(alias).
QString usableLineColumns(const QString &alias, const QString &prefix);
// The rule on the line `alias`, for an ON or WHERE clause.
QString usableLineRule(const QString &alias);
// The line's row out of a row read with usableLineColumns (empty map: no usable line).
QVariantMap usableLine(const QVariantMap &row, const QString &prefix);

// The company's production parameters the cycle uses, as par_ columns of the parametros row `t`
// and its box-number parameters `pn` (hora_transacao and agora: the database's time of the read).
QString companyParametersColumns();
// Their row out of a row read with companyParametersColumns (empty map: the company has none).
QVariantMap companyParameters(const QVariantMap &row);

} // namespace CycleSql
