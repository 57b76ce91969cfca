#pragma once

#include "ScaleFrame.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

namespace linesim {

// Sends what a device says, one text per tick of `interval` ms: either a list of texts played
// `rounds` times, or the frame of the current weight. 0 rounds or 0 frames means without end.
class Feeder : public QObject {
    Q_OBJECT
public:
    using Sink = std::function<void(const QByteArray &)>;

    explicit Feeder(Sink sink, QObject *parent = nullptr);

    void setInterval(int ms) { m_timer.setInterval(qMax(1, ms)); }

    void playTexts(const QList<QByteArray> &texts, int rounds);
    void playWeight(const ScaleFrame &frame, double weight, bool stable, int frames);
    // Changes the weight being sent from the next frame on.
    void setWeight(double weight, bool stable);
    double weight() const { return m_weight; }
    bool stable() const { return m_stable; }

    // Starts after `delayMs`, so that a station has time to open its port.
    void start(int delayMs);
    void stop() { m_timer.stop(); }
    bool isActive() const { return m_timer.isActive(); }
    bool playingWeight() const { return m_weightMode && m_timer.isActive(); }

signals:
    void finished();

private:
    void tick();

    Sink m_sink;
    QTimer m_timer;
    QList<QByteArray> m_texts;
    int m_rounds = 1;
    int m_sent = 0;
    bool m_weightMode = false;
    ScaleFrame m_frame;
    double m_weight = 0;
    bool m_stable = true;
    int m_frames = 0;
};

} // namespace linesim
