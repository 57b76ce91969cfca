/*
 * Gathers incoming bytes in one buffer and emits the text found between the markers. Data arrives
 * through readyRead or straight into feed(), which loops because one chunk can finish several
 * packets. m_inPacket remembers between calls whether the start was consumed; changing the device
 * or a marker clears it together with the buffer.
 */
#include "PacketSplitter.h"

PacketSplitter::PacketSplitter(QObject *parent) : QObject(parent) {}

void PacketSplitter::setDevice(QIODevice *device) {
    disconnect(m_connection);
    m_device = device;
    reset();
    if (device)
        m_connection = connect(device, &QIODevice::readyRead, this, &PacketSplitter::readDevice);
}

void PacketSplitter::setStartString(const QString &start) {
    m_start = start;
    reset();
}

void PacketSplitter::setStopString(const QString &stop) {
    m_stop = stop;
    reset();
}

void PacketSplitter::reset() {
    m_buffer.clear();
    m_inPacket = false;
}

void PacketSplitter::readDevice() {
    if (m_device)
        feed(m_device->readAll());
}

void PacketSplitter::feed(const QByteArray &bytes) {
    if (bytes.isEmpty())
        return;
    if (m_start.isEmpty() && m_stop.isEmpty()) {
        emit packet(QString::fromLatin1(bytes));
        return;
    }
    m_buffer += QString::fromLatin1(bytes);
    for (;;) {
        if (!m_inPacket) {
            if (m_start.isEmpty()) {
                m_inPacket = true;
            } else {
                // With start AB and buffer xyA nothing matches and only A is kept, so a B in the
                // next chunk completes the start.
                const qsizetype at = m_buffer.indexOf(m_start);
                if (at < 0) {
                    // Keep only what could be the beginning of a start string.
                    m_buffer.remove(0, qMax<qsizetype>(0, m_buffer.size() - (m_start.size() - 1)));
                    return;
                }
                m_buffer.remove(0, at + m_start.size());
                m_inPacket = true;
            }
        }
        // Without a stop string the next start ends the packet.
        const QString &end = m_stop.isEmpty() ? m_start : m_stop;
        const qsizetype at = m_buffer.indexOf(end);
        if (at < 0) {
            // Tested only after no end was found: 4096 waiting characters stay, 4097 are dropped.
            if (m_buffer.size() > MaximumPacket)
                reset();
            return;
        }
        // With start < and no stop, <12<34 emits 12 and leaves <34; the next pass strips the < and
        // holds 34.
        const QString text = m_buffer.left(at);
        // The start string that ends a packet also begins the next one.
        m_buffer.remove(0, m_stop.isEmpty() ? at : at + end.size());
        m_inPacket = false;
        // Emitted after buffer and flag are updated, so a receiver that calls reset() does not
        // have its effect overwritten.
        emit packet(text);
    }
}
