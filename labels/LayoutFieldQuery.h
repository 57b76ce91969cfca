#pragma once

#include "labels/Etiqueta.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// The generated query of a field-query layout: each field of the layout's records becomes one
// column of a query over the data query, and the columns of a record make one line of printer text.

// One row of the layout's fields, in record and field order.
struct LayoutField {
    qint64 ordemRegistro = 0;
    qint64 fixo = 0;          // 1: fields padded to their size
    QString tipo;             // "V" a value, "U" a value in hex-encoded UTF-16, other: constant text
    QString conteudo;         // constant text, or a column of the data query
    QString formato;          // number or date mask of formatar_numero / formatar_data
    QVariant tamanho;         // padded width
    qint64 eliminaEspaco = 0; // 1: trim instead of padding
};

// Unknown: the column holds only Null (or the query has no row), so every expression on it
// gives Null.
enum class ColumnKind { Number, DateTime, Text, Other, Unknown };

// The kind of a data query column, from a value it holds.
ColumnKind columnKindOf(const QVariant &valor);

struct DataColumn {
    QString nome; // as the database names it
    ColumnKind tipo = ColumnKind::Unknown;
};

class LayoutFieldQuery {
public:
    explicit LayoutFieldQuery(QList<DataColumn> colunasDados);

    // Appends the column of one field to the select list. A field of kind "U" switches on direct
    // mode. Throws AppError when a value field names no column of the data query.
    void MontarCampoLayout(const LayoutField &campo);

    // The select list over the data query, or one Null column when the layout has no fields.
    QString generatedQuery(const QString &sqlDados) const;
    // Names of the generated columns as the label lines use them: X1, X1_1, X1_2, X2 ...
    QStringList columnNames() const;
    bool directMode() const { return m_direto; }

private:
    QList<DataColumn> m_dados;
    QString m_selecao;
    QStringList m_apelidos;
    bool m_direto = false;
};

// The lines of the work file, or in direct mode the one text sent to the printer, built row by
// row from the generated query. A line holds the columns that share a key (the name up to its
// first "_"); each line is written once, trimmed.
class LabelLines {
public:
    LabelLines(QStringList nomesColunas, bool direto);
    void addRow(const QList<QVariant> &valores);
    const QStringList &lines() const { return m_linhas; }
    const QString &directBuffer() const { return m_buffer; }

private:
    QStringList m_nomes;
    bool m_direto;
    QStringList m_linhas;
    QString m_buffer;
};

// A field-query label rendered: the data query's parameters with the values bound from the label,
// and the lines (or the direct text) of every row of the generated query.
struct FieldRendering {
    QList<std::pair<QString, QVariant>> parametros;
    QStringList linhas;
    QString bufferDireto;
    bool direto = false;
    int registros = 0;
};

// Opens the data query with the label's values, builds the generated query from the layout's
// fields and reads it. Throws AppError for a parameter outside the vocabulary, a value that cannot
// be given, a field naming no column, or any database error.
FieldRendering renderFieldLayout(double idLayout, const QString &sqlDados, const TEtiqueta &etiqueta);
