#pragma once

#include "Mode.h"

#include <QHash>
#include <QTcpServer>

class QTcpSocket;

namespace linesim {

// A network label printer: answers the status request (~HS) as a healthy printer does and keeps
// each label it receives, one file per connection in --folder (label-00001.zpl, ...), or only
// counts them without a folder. Says `label: N bytes` (and the file) for each one.
class PrinterMode : public Mode {
    Q_OBJECT
public:
    explicit PrinterMode(const Options &options);
    bool start(QString &error) override;

    // What a printer with paper, ribbon and head in order answers to ~HS.
    static QByteArray statusAnswer();

private:
    void accept();
    void received(QTcpSocket *client);
    void finished(QTcpSocket *client);

    Options m_options;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_labels;
    int m_count = 0;
};

} // namespace linesim
