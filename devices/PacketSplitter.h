#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QString>

// Cuts the byte stream of a port into packets: the text between a start string and a stop string,
// without them, delivered whole however the bytes were split on the way. Bytes are single-byte
// text (Latin-1); the receiver trims what it needs.
//  - start and stop: text between them; anything outside is rubbish and dropped;
//  - stop only: everything up to each stop;
//  - start only: the text between one start and the next;
//  - neither: each chunk as it arrives.
// A packet that grows past MaximumPacket characters without its stop is dropped, so a device
// that never sends the stop cannot make the buffer grow without end.
class PacketSplitter : public QObject {
    Q_OBJECT
public:
    static constexpr int MaximumPacket = 4096;

    explicit PacketSplitter(QObject *parent = nullptr);

    // Reads every byte `device` delivers from now on; null detaches. Pending bytes are dropped.
    void setDevice(QIODevice *device);
    QIODevice *device() const { return m_device; }

    QString startString() const { return m_start; }
    void setStartString(const QString &start);
    QString stopString() const { return m_stop; }
    void setStopString(const QString &stop);

    // Takes bytes as if the device had delivered them.
    void feed(const QByteArray &bytes);
    void reset();

signals:
    void packet(const QString &text);

private:
    void readDevice();

    QPointer<QIODevice> m_device;
    QMetaObject::Connection m_connection;
    QString m_start;
    QString m_stop;
    QString m_buffer;
    bool m_inPacket = false;
};
