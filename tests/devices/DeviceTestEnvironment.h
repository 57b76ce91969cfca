#pragma once

#include "devices/SerialPortNames.h"
#include "module/ModuleSettings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

// Keeps a device test to itself: a temporary folder of its own (so the work folder and PORT.INI
// are its own) and a station settings file of its own for the port names. Ports COM1 to COM20 start mapped to
// devices that do not exist, so nothing here touches the machine's real serial ports.
class DeviceTestEnvironment {
public:
    DeviceTestEnvironment() : m_previousTmp(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
        ModuleSettings::setFile(settingsFile());
        for (int n = 1; n <= 20; ++n)
            mapPort(QStringLiteral("COM%1").arg(n), m_dir.filePath(QStringLiteral("ausente/COM%1").arg(n)));
    }

    ~DeviceTestEnvironment() {
        ModuleSettings::setFile(QString());
        if (m_previousTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_previousTmp);
    }

    DeviceTestEnvironment(const DeviceTestEnvironment &) = delete;
    DeviceTestEnvironment &operator=(const DeviceTestEnvironment &) = delete;

    QString settingsFile() const { return m_dir.filePath(QStringLiteral("producaoautomatizada.ini")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    void mapPort(const QString &name, const QString &device) const {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ports/") + name, device);
        settings.sync();
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_previousTmp;
};
