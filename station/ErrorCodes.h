#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <optional>
#include <span>

// Codes that a failed cycle stores in the production log; each enumerator's value is its number.
// The log keeps the texts exactly: the grid colours rows by the code in them and plants search
// the log by them.
enum class ErrorCode {
    ERROR_0001 = 1,
    ERROR_0002 = 2,
    ERROR_0003 = 3,
    ERROR_0004 = 4,
    ERROR_0005 = 5,
    ERROR_0006 = 6,
    ERROR_0007 = 7,
    ERROR_0008 = 8,
    ERROR_0009 = 9,
    ERROR_0010 = 10,
    ERROR_0011 = 11,
    ERROR_0012 = 12,
    ERROR_0013 = 13,
    ERROR_0014 = 14,
    ERROR_0015 = 15,
    ERROR_0016 = 16,
    ERROR_0017 = 17,
    ERROR_0018 = 18,
    ERROR_0019 = 19,
    ERROR_0020 = 20,
    ERROR_0021 = 21,
    ERROR_0022 = 22,
    ERROR_0023 = 23,
    ERROR_0024 = 24,
    ERROR_0025 = 25,
    ERROR_0026 = 26,
    ERROR_0027 = 27,
    ERROR_9992 = 9992,
    ERROR_9993 = 9993,
    ERROR_9994 = 9994,
    ERROR_9995 = 9995,
    ERROR_9996 = 9996,
    ERROR_9997 = 9997,
    ERROR_9998 = 9998,
    ERROR_9999 = 9999,
};

// One row of the error table.
struct ErrorInfo {
    ErrorCode code;
    const char *text;        // the whole text stored in the log, "ERROR_nnnn: ..."
    const char *description; // what the printed table shows; null: the text after the code
    const char *sample1;     // the printed table's two sample strings (null: none)
    const char *sample2;
    const char *step;               // the cycle step or the part of the station that sets it; empty: none
    bool listed = true;             // whether the printed table lists it
    const char *composed = nullptr; // the text after the code when the step composes it (%1, %2 ...)
};

// Every code, in the order the printed table lists them.
std::span<const ErrorInfo> errorTable();
const ErrorInfo &errorInfo(ErrorCode code);

// "ERROR_nnnn".
QString errorName(ErrorCode code);
// The code's whole text.
QString errorText(ErrorCode code);
// The code's text followed by a detail, e.g. what the reader sent.
QString errorText(ErrorCode code, const QString &separator, const QString &detail);
// ERROR_0022 names the order that must be finished first and the net weight it still lacks.
QString orderToFinishError(qint64 order, double remainingKg);
// The code a stored text begins with (after blanks), when it is one of the table's.
std::optional<ErrorCode> errorCodeOf(const QString &text);

// One row of the printed table of error codes.
struct ErrorListEntry {
    QString codigo;
    QString descricao;
    QString label1;
    QString label2;
};

// The codes the printed table lists, in order, with what it shows for each.
QList<ErrorListEntry> errorListEntries();

// What a production-log row stands for, from its message: the grid colours rows by it.
enum class LogRowKind { None, BoxAlreadyUsed, GeneralError };
LogRowKind logRowKind(const QVariant &mensagem);
