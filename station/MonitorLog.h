#pragma once

#include <QDate>
#include <QFile>
#include <QMutex>
#include <QString>

// The full monitoring log of a station: one file a day, kept on disk, while the window keeps only
// its most recent lines in memory. Lines are appended from any thread.
class MonitorLog {
public:
    // `folder` empty: the user's data folder of the module, subfolder "monitoramento".
    explicit MonitorLog(const QString &folder = QString());
    void append(const QString &line);
    QString folder() const { return m_folder; }
    QString fileFor(const QDate &day) const;

private:
    QMutex m_mutex;
    QString m_folder;
    QFile m_file;
    QDate m_day;
};
