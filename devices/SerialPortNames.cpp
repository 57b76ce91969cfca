/*
 * Turns a configured port name into a device path by trying the rules in order, the first that
 * fits winning. The mapping is tried before the COM numbering, so it can redirect a COM name.
 * Nothing here checks that the device exists; that is left to whoever opens it.
 */
#include "SerialPortNames.h"

#include "module/ModuleSettings.h"

#include <QRegularExpression>
#include <QSettings>

namespace {

QString underDev(const QString &name) {
    return name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
}

} // namespace

QString SerialPortNames::mappedPath(const QString &name) {
    const QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty())
        return {};
    // Read on every call, so that an edited mapping counts from the next opening on.
    QSettings settings(ModuleSettings::file(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("ports"));
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys)
        if (key.compare(trimmedName, Qt::CaseInsensitive) == 0) {
            const QString target = settings.value(key).toString().trimmed();
            // An entry with a blank target is passed over, so the name falls through to the next
            // rules.
            if (!target.isEmpty())
                return underDev(target);
        }
    return {};
}

QString SerialPortNames::devicePath(const QString &name) {
    const QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty())
        return {};
    if (trimmedName.startsWith(QLatin1Char('/')))
        return trimmedName;
    const QString mapped = mappedPath(trimmedName);
    if (!mapped.isEmpty())
        return mapped;

    // COM3 gives /dev/ttyS2. Six digits at most keep toInt() in range; COM0 or COM01 do not match
    // and become /dev/COM0 or /dev/COM01.
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]{0,5})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = com.match(trimmedName);
    if (m.hasMatch())
        return QStringLiteral("/dev/ttyS%1").arg(m.captured(1).toInt() - 1);
    return underDev(trimmedName);
}
