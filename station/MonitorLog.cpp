/*
 * Appends monitor lines to one text file per day, under a mutex so that several threads may write.
 * The file stays open between calls and is replaced at the first line of a new day.
 */
#include "MonitorLog.h"

#include <QDate>
#include <QDir>
#include <QStandardPaths>

MonitorLog::MonitorLog(const QString &folder) : m_folder(folder) {
    if (m_folder.isEmpty())
        m_folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                       .filePath(QStringLiteral("producaoautomatizada/monitoramento"));
}

QString MonitorLog::fileFor(const QDate &day) const {
    return QDir(m_folder).filePath(day.toString(QStringLiteral("'monitor-'yyyy-MM-dd'.log'")));
}

void MonitorLog::append(const QString &line) {
    QMutexLocker lock(&m_mutex);
    const QDate today = QDate::currentDate();
    // After a failed open the file stays closed, so the next line tries again.
    if (today != m_day || !m_file.isOpen()) {
        m_file.close();
        QDir().mkpath(m_folder);
        m_file.setFileName(fileFor(today));
        // A log that cannot be written must not stop the station; the window still shows the line.
        if (!m_file.open(QIODevice::Append | QIODevice::Text))
            return;
        m_day = today;
    }
    m_file.write(line.toUtf8());
    m_file.write("\n");
    // Flushed per line, so the text leaves the program's buffer even if it ends abruptly.
    m_file.flush();
}
