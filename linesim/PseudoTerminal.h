#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace linesim {

// A pseudo-terminal pair standing for a serial device: the station opens devicePath() as its
// serial port; the simulator writes the device's bytes to the other side and receives what the
// station sends. The station's side is held open in raw mode, so bytes written before the
// station opens wait there (until its opening clears them) instead of being echoed back.
class PseudoTerminal : public QObject {
    Q_OBJECT
public:
    explicit PseudoTerminal(QObject *parent = nullptr);
    ~PseudoTerminal() override;

    // False, with errorString(), when the system gives no pseudo-terminal.
    bool open();
    bool isOpen() const { return m_master >= 0; }
    // Ends the pair: the station's port then sees its device gone.
    void close();

    QString devicePath() const { return m_path; }
    QString errorString() const { return m_error; }

    // Writes without blocking; what the station's side has no room for is dropped, as a device
    // that nobody listens to loses its bytes. False when anything was dropped.
    bool write(const QByteArray &bytes);

signals:
    void received(const QByteArray &bytes);

private:
    void readMaster();
    bool fail(const QString &what);

    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    QString m_error;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace linesim
