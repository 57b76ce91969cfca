#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>

// Work files of field-query labels: created exclusively in the user's private work folder
// (PastaTrabalho of devices/WorkFolder.h), written in the printers' ANSI code page (Windows-1252).

// Creates "etiqueta_" + box number in `pasta`, never reusing or following an existing entry; when
// the name is taken, the name followed by the local time "ddMMyy_HH_mm_ss" of the moment, at most eleven
// tries. Characters that could leave the folder are replaced by "_". Throws AppError when no name is free.
std::unique_ptr<QFile> createWorkFile(const QString &pasta, const QString &numeroCaixa);

QByteArray toAnsi(const QString &texto);
QString fromAnsi(const QByteArray &bytes);
