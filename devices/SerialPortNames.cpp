#include "SerialPortNames.h"

#include "module/ModuleSettings.h"

#include <QRegularExpression>
#include <QSettings>

namespace {

QString caminhoEmDev(const QString &nome) {
    return nome.startsWith(QLatin1Char('/')) ? nome : QStringLiteral("/dev/") + nome;
}

} // namespace

QString SerialPortNames::mappedPath(const QString &name) {
    const QString nome = name.trimmed();
    if (nome.isEmpty())
        return {};
    // Read on every call, so that an edited mapping counts from the next opening on.
    QSettings ajustes(ModuleSettings::file(), QSettings::IniFormat);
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
