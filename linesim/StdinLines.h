#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace linesim {

// The lines typed on standard input, one signal per line, without blocking the event loop.
class StdinLines : public QObject {
    Q_OBJECT
public:
    explicit StdinLines(QObject *parent = nullptr);

signals:
    void line(const QString &text);
    void ended();

private:
    void readSome();

    QSocketNotifier *m_notifier;
    QByteArray m_pending;
};

} // namespace linesim
