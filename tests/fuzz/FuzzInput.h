#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

// Takes a fuzzer's bytes apart: fixed-size settings first, then texts separated by a byte.
class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    template <typename T> T take() {
        T value{};
        for (size_t i = 0; i < sizeof(T); ++i)
            value = T((static_cast<uint64_t>(value) << 8) | (m_pos < m_size ? m_data[m_pos++] : 0));
        return value;
    }

    // The remaining bytes, as they are.
    QByteArray rest() {
        const QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(m_size - m_pos));
        m_pos = m_size;
        return out;
    }

    // The remaining bytes as Latin-1 texts split at `separator`.
    QList<QString> texts(char separator) {
        const QByteArray rest(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(m_size - m_pos));
        m_pos = m_size;
        QList<QString> out;
        for (const QByteArray &part : rest.split(separator))
            out << QString::fromLatin1(part);
        return out;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};
