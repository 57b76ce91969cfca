/*
 * Sends texts or scale frames to a sink on a timer, one per tick. playTexts or playWeight chooses
 * the mode and resets the counter, then start sets the timer going; finished comes one tick after
 * the last item.
 */
#include "Feeder.h"

namespace linesim {

Feeder::Feeder(Sink sink, QObject *parent) : QObject(parent), m_sink(std::move(sink)) {
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &Feeder::tick);
}

void Feeder::playTexts(const QList<QByteArray> &texts, int rounds) {
    m_weightMode = false;
    m_texts = texts;
    m_rounds = qMax(0, rounds);
    m_sent = 0;
}

void Feeder::playWeight(const ScaleFrame &frame, double weight, bool stable, int frames) {
    m_weightMode = true;
    m_frame = frame;
    m_weight = weight;
    m_stable = stable;
    m_frames = qMax(0, frames);
    m_sent = 0;
}

// Leaves the mode, frame limit and counter alone, so the next tick simply sends the new weight.
void Feeder::setWeight(double weight, bool stable) {
    m_weight = weight;
    m_stable = stable;
}

void Feeder::start(int delayMs) {
    // The direct tick sends the first item right after the delay instead of one interval later.
    QTimer::singleShot(qMax(0, delayMs), this, [this] {
        m_timer.start();
        tick();
    });
}

void Feeder::tick() {
    if (m_weightMode) {
        if (m_frames > 0 && m_sent >= m_frames) {
            m_timer.stop();
            emit finished();
            return;
        }
        m_sink(m_frame.text(m_weight, m_stable));
        if (m_frames > 0)
            ++m_sent;
        return;
    }
    // Two texts over three rounds make six sends, alternating by the remainder; 0 rounds repeats
    // without end.
    const qsizetype total = m_texts.size() * qsizetype(m_rounds);
    if (m_texts.isEmpty() || (m_rounds > 0 && m_sent >= total)) {
        m_timer.stop();
        emit finished();
        return;
    }
    m_sink(m_texts.at(m_sent % m_texts.size()));
    // Without end the counter wraps over the list instead of growing.
    m_sent = m_rounds > 0 ? m_sent + 1 : int((m_sent + 1) % m_texts.size());
}

} // namespace linesim
