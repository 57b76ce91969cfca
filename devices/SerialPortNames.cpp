#include "SerialPortNames.h"

#include <QDir>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace {

QMutex guarda;
QString arquivoEscolhido;

QString arquivoPadrao() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("producaoautomatizada.ini"));
}

QString caminhoEmDev(const QString &nome) {
    return nome.startsWith(QLatin1Char('/')) ? nome : QStringLiteral("/dev/") + nome;
}

} // namespace

QString SerialPortNames::settingsFile() {
    QMutexLocker lock(&guarda);
    return arquivoEscolhido.isEmpty() ? arquivoPadrao() : arquivoEscolhido;
}

void SerialPortNames::setSettingsFile(const QString &path) {
    QMutexLocker lock(&guarda);
    arquivoEscolhido = path;
}

QString SerialPortNames::mappedPath(const QString &name) {
    const QString nome = name.trimmed();
    if (nome.isEmpty())
        return {};
    // Read on every call, so that an edited mapping counts from the next opening on.
    QSettings ajustes(settingsFile(), QSettings::IniFormat);
    ajustes.beginGroup(QStringLiteral("ports"));
    const QStringList chaves = ajustes.childKeys();
    for (const QString &chave : chaves)
        if (chave.compare(nome, Qt::CaseInsensitive) == 0) {
            const QString destino = ajustes.value(chave).toString().trimmed();
            if (!destino.isEmpty())
                return caminhoEmDev(destino);
        }
    return {};
}

QString SerialPortNames::devicePath(const QString &name) {
    const QString nome = name.trimmed();
    if (nome.isEmpty())
        return {};
    if (nome.startsWith(QLatin1Char('/')))
        return nome;
    const QString mapeado = mappedPath(nome);
    if (!mapeado.isEmpty())
        return mapeado;

    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]{0,5})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(nome);
    if (m.hasMatch())
        return QStringLiteral("/dev/ttyS%1").arg(m.captured(1).toInt() - 1);
    return caminhoEmDev(nome);
}
