#pragma once

#include "Mode.h"

#include <QHash>
#include <QList>
#include <QTcpServer>

class QTcpSocket;

namespace linesim {

class StdinLines;

// A network label printer: answers the status request (~HS) and keeps each label it receives,
// one file per connection in --folder (label-00001.zpl, ...), or only counts them without a
// folder. Says `label: N bytes` (and the file) for each one.
//
// It can be made to fail (--fail, or `fault NAME` typed on its standard input with --stdin, which
// it confirms with `fault: NAME`): refuse closes every connection at once; paper-out, paused,
// head-open and ribbon-out answer ~HS with that condition's flag and hold the labels they receive
// until the fault is cleared, as a printer keeps its buffer until the paper is back; silent never
// answers ~HS and holds the labels the same way.
class PrinterMode : public Mode {
    Q_OBJECT
public:
    enum class Fault { None, Refuse, PaperOut, Paused, HeadOpen, RibbonOut, Silent };

    explicit PrinterMode(const Options &options);
    bool start(QString &error) override;

    // What the printer answers to ~HS in that condition (nothing when silent): three STX ... ETX
    // strings, the first with the paper-out and pause flags, the second with the head-up and
    // ribbon-out flags.
    static QByteArray statusAnswer(Fault fault = Fault::None);
    // The fault of a switch name (none, refuse, paper-out, paused, head-open, ribbon-out, silent);
    // false when unknown.
    static bool faultNamed(const QString &name, Fault &fault);

private:
    void accept();
    void received(QTcpSocket *client);
    void finished(QTcpSocket *client);
    void typed(const QString &line);
    void setFault(Fault fault, const QString &name);
    void keep(const QByteArray &label);

    Options m_options;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_labels;
    QList<QByteArray> m_held; // labels received while in error, kept until the fault is cleared
    Fault m_fault = Fault::None;
    StdinLines *m_stdin = nullptr;
    int m_count = 0;
};

} // namespace linesim
