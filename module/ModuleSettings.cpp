/*
 * Looks up each setting in turn in the environment, the settings file and a built-in default. The
 * readers all find the file through file() and open it anew on each call; no value is kept here
 * except the path given to setFile(), which the mutex guards.
 */
#include "ModuleSettings.h"

#include <QDir>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

namespace {
QMutex mutex;
QString chosen;
} // namespace

QString ModuleSettings::file() {
    QMutexLocker lock(&mutex);
    // A path from setFile() wins over the environment, and the environment over the default
    // folder.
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

std::chrono::milliseconds ModuleSettings::labelPause() {
    constexpr std::chrono::milliseconds padrao{800};
    bool ok = false;
    const int ambiente = qEnvironmentVariableIntValue("ORVEX_LABEL_PAUSE_MS", &ok);
    // Zero is accepted and means no pause. A negative or non-numeric value falls through to the
    // file: -5 here with 300 in the file gives 300, and -5 in both gives 800.
    if (ok && ambiente >= 0)
        return std::chrono::milliseconds(ambiente);
    const QSettings ajustes(file(), QSettings::IniFormat);
    const int valor = ajustes.value(QStringLiteral("labels/pause_ms"), int(padrao.count())).toInt(&ok);
    return ok && valor >= 0 ? std::chrono::milliseconds(valor) : padrao;
}

QString ModuleSettings::dataFolder() {
    const QString ambiente = qEnvironmentVariable("ORVEX_DATA_FOLDER");
    // A variable set to empty text counts as unset.
    if (!ambiente.isEmpty())
        return ambiente;
    const QSettings ajustes(file(), QSettings::IniFormat);
    const QString valor = ajustes.value(QStringLiteral("station/data_folder")).toString();
    if (!valor.isEmpty())
        return valor;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("producaoautomatizada"));
}

int ModuleSettings::journalKeepDays() {
    constexpr int padrao = 7;
    bool ok = false;
    const int ambiente = qEnvironmentVariableIntValue("ORVEX_JOURNAL_KEEP_DAYS", &ok);
    // Unlike the time settings, any whole number here ends the search: 0 gives 7 even when the
    // file says 30.
    if (ok)
        return ambiente >= 1 ? ambiente : padrao;
    const QSettings ajustes(file(), QSettings::IniFormat);
    const int valor = ajustes.value(QStringLiteral("journal/keep_days"), padrao).toInt(&ok);
    return ok && valor >= 1 ? valor : padrao;
}

std::chrono::milliseconds ModuleSettings::sqliteBusyTimeout() {
    constexpr std::chrono::milliseconds padrao{5000};
    bool ok = false;
    const int ambiente = qEnvironmentVariableIntValue("ORVEX_SQLITE_BUSY_MS", &ok);
    // As with the label pause, zero is kept and only a negative or unreadable value moves on to
    // the next source.
    if (ok && ambiente >= 0)
        return std::chrono::milliseconds(ambiente);
    const QSettings ajustes(file(), QSettings::IniFormat);
    const int valor = ajustes.value(QStringLiteral("database/busy_timeout_ms"), int(padrao.count())).toInt(&ok);
    return ok && valor >= 0 ? std::chrono::milliseconds(valor) : padrao;
}
