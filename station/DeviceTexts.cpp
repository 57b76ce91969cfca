#include "DeviceTexts.h"

#include <QDeadlineTimer>

QString trimDeviceText(const QString &text) {
    const auto framing = [](QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7f; };
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && framing(text.at(from)))
        ++from;
    while (to > from && framing(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

void DeviceTexts::store(Field field, const QString &text) {
    QMutexLocker lock(&m_mutex);
    m_texts[field] = text;
    m_changed.wakeAll();
}

QString DeviceTexts::peek(Field field) const {
    QMutexLocker lock(&m_mutex);
    return m_texts[field];
}

QString DeviceTexts::take(Field field) {
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_texts[field], QString());
}

void DeviceTexts::clear(Field field) {
    QMutexLocker lock(&m_mutex);
    m_texts[field].clear();
}

QString DeviceTexts::waitAndTake(Field field, int timeoutMs, const std::atomic<bool> &stop) {
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&m_mutex);
    while (m_texts[field].isEmpty() && !stop && !deadline.hasExpired())
        m_changed.wait(&m_mutex, deadline);
    if (stop)
        return {};
    return std::exchange(m_texts[field], QString());
}

void DeviceTexts::wakeAll() {
    QMutexLocker lock(&m_mutex);
    m_changed.wakeAll();
}
