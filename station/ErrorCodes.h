#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// Texts that a failed cycle stores in the production log. The log keeps them exactly: the grid
// colours rows by the code in them and plants search the log by them.
extern const QString ERROR_0001;
extern const QString ERROR_0002;
extern const QString ERROR_0003;
extern const QString ERROR_0004;
extern const QString ERROR_0005;
extern const QString ERROR_0006;
extern const QString ERROR_0007;
extern const QString ERROR_0008;
extern const QString ERROR_0009;
extern const QString ERROR_0010;
extern const QString ERROR_0011;
extern const QString ERROR_0012;
extern const QString ERROR_0013;
extern const QString ERROR_0014;
extern const QString ERROR_0015;
extern const QString ERROR_0016;
extern const QString ERROR_0017;
extern const QString ERROR_0018;
extern const QString ERROR_0019;
extern const QString ERROR_0020;
extern const QString ERROR_0021;
extern const QString ERROR_0022;
extern const QString ERROR_0023;
extern const QString ERROR_0024;
extern const QString ERROR_0025;
extern const QString ERROR_0026;
extern const QString ERROR_0027;
extern const QString ERROR_9992;
extern const QString ERROR_9993;
extern const QString ERROR_9994;
extern const QString ERROR_9995;
extern const QString ERROR_9996;
extern const QString ERROR_9997;
extern const QString ERROR_9998;
extern const QString ERROR_9999;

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
