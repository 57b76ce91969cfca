/*
 * Creates the file a label is written to and converts text to and from the code page used in it.
 * The plain name is tried before the time-stamped ones, and the caller owns the open file it gets
 * back.
 */
#include "WorkFile.h"

#include "module/AppError.h"
#include "module/Cp1252.h"

#include <QDateTime>
#include <QDir>

std::unique_ptr<QFile> createWorkFile(const QString &pasta, const QString &numeroCaixa) {
    QString nome = numeroCaixa;
    // Box "12/3" gives "etiqueta_12_3", not a file in a subfolder.
    for (QChar &c : nome)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            c = QLatin1Char('_');
    const QString base = QDir(pasta).filePath(QStringLiteral("etiqueta_") + nome);
    auto arquivo = std::make_unique<QFile>(base);
    // NewOnly makes the existence test and the creation one step, so two processes cannot both get
    // the same name.
    if (arquivo->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return arquivo;
    QString comHora;
    for (int tentativa = 0; tentativa < 11; ++tentativa) {
        comHora = base + QDateTime::currentDateTime().toString(QStringLiteral("ddMMyy_HH_mm_ss"));
        arquivo = std::make_unique<QFile>(comHora);
        if (arquivo->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return arquivo;
    }
    throw AppError(QStringLiteral("Não foi possível criar o arquivo de impressão \"%1\": o nome já existe.")
                       .arg(comHora));
}

QByteArray toAnsi(const QString &texto) {
    return encodeCp1252(texto);
}

QString fromAnsi(const QByteArray &bytes) {
    return decodeCp1252(bytes);
}
