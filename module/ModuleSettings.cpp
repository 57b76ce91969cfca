#include "ModuleSettings.h"

#include <QDir>
#include <QMutex>
#include <QStandardPaths>

namespace {
QMutex mutex;
QString chosen;
} // namespace

QString ModuleSettings::file() {
    QMutexLocker lock(&mutex);
    if (!chosen.isEmpty())
        return chosen;
    const QString fromEnvironment = qEnvironmentVariable("ORVEX_SETTINGS_FILE");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("producaoautomatizada.ini"));
}

void ModuleSettings::setFile(const QString &path) {
    QMutexLocker lock(&mutex);
    chosen = path;
}
