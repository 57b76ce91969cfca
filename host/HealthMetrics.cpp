/*
 * Turns one set of inputs into a list of problems, a JSON health document and a metrics text in
 * the Prometheus format. problems() gives the verdict for both outputs, so they agree for the same
 * inputs. Values not known arrive as a negative number, an epoch time point or an invalid date;
 * they mostly become null in the JSON and are left out of the metrics. parseListenAddress stands
 * apart and reads the address to listen on.
 */
#include "HealthMetrics.h"

#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>

namespace HealthMetrics {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the fraction: 1500 ms give 1.5.
double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The shortest text that reads back as the same double, with a point as decimal sign whatever the
// locale: 0.1 stays "0.1".
QByteArray number(double v) {
    return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

QJsonValue timeOrNull(const QDateTime &t) {
    return t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
}

// Time since a steady-clock point of the label worker's gauges; nullopt for the epoch (never).
std::optional<Clock::duration> since(Clock::time_point t, Clock::time_point now) {
    if (t == Clock::time_point())
        return std::nullopt;
    return now - t;
}

// One metric's HELP and TYPE lines and its samples.
class Exposition {
public:
    // Call this before the family's samples, which take their name from it. The help text is
    // written unescaped, so it must not contain a line break or a backslash.
    void family(const char *name, const char *type, const char *help) {
        m_name = name;
        m_text += QByteArray("# HELP ") + name + ' ' + help + '\n';
        m_text += QByteArray("# TYPE ") + name + ' ' + type + '\n';
    }
    // A sample of the current family: `suffix` ("_bucket"...), labels as name/value pairs.
    void sample(const QList<QPair<const char *, QString>> &labels, double value, const char *suffix = "") {
        // For the family x, a label le of 1, the suffix _bucket and the value 3, the line is
        // x_bucket{le="1"} 3.
        m_text += m_name + suffix;
        if (!labels.isEmpty()) {
            m_text += '{';
            for (qsizetype i = 0; i < labels.size(); ++i) {
                if (i > 0)
                    m_text += ',';
                // Only the value is escaped; the label name must already be a valid one.
                m_text +=
                    QByteArray(labels[i].first) + "=\"" + escapeLabelValue(labels[i].second).toUtf8() + '"';
            }
            m_text += '}';
        }
        m_text += ' ' + number(value) + '\n';
    }
    void sample(double value) { sample({}, value); }
    QByteArray text() const { return m_text; }

private:
    QByteArray m_name;
    QByteArray m_text;
};

} // namespace

// Takes ADDRESS:PORT, :PORT or a bare PORT. On failure it returns nullopt and writes the reason to
// error, which must not be null; on success error is left alone.
std::optional<ListenAddress> parseListenAddress(const QString &text, QString *error) {
    const QString t = text.trimmed();
    QString host;
    QString port = t;
    // Splits at the last colon, because an IPv6 host has colons of its own. Such a host therefore
    // needs a port after it, or its last group is taken for one.
    const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = t.left(colon);
        port = t.mid(colon + 1);
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    // toUInt gives 0 for text that is no number, so the pattern has to reject it. The range test
    // is needed too: 70000 has five digits and fits the pattern, but not a quint16.
    const uint p = port.toUInt();
    if (!digits.match(port).hasMatch() || p > 65535) {
        *error = QStringLiteral(
                     "--http %1: a porta deve ser um número de 0 a 65535 (ENDEREÇO:PORTA, :PORTA ou PORTA)")
                     .arg(text);
        return std::nullopt;
    }
    ListenAddress a;
    a.port = quint16(p);
    // Without a host the address is IPv4 loopback, so a bare port is reachable from this machine
    // only.
    if (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        a.address = QHostAddress(QHostAddress::LocalHost);
        return a;
    }
    // Accepts literal IP addresses only; no host name is looked up.
    a.address = QHostAddress(host);
    if (a.address.isNull()) {
        *error = QStringLiteral("--http %1: %2 não é um endereço IP").arg(text, host);
        return std::nullopt;
    }
    return a;
}

// Escapes backslash, double quote and line feed in one pass, so a backslash added for one
// character is not escaped again.
QString escapeLabelValue(const QString &value) {
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('"'))
            out += QLatin1String("\\\"");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else
            out += c;
    }
    return out;
}

// An empty list means healthy. Each test adds its own line, so several problems can be reported
// together.
QStringList problems(const Inputs &in) {
    const Telemetry::Snapshot &s = in.station;
    QStringList out;
    // A station that is stopped and not meant to run is no problem by this test.
    if (in.startWanted && !s.reading)
        out << QStringLiteral("station: not running");
    // While the thread runs, a negative age means no known beat and counts as a problem, shown as
    // "?". Otherwise milliseconds are cut to whole seconds: 12500 shows as 12.
    if (s.reading && (s.sinceReadingBeat.count() < 0 || s.sinceReadingBeat > kBeatLimit))
        out << QStringLiteral("reading thread: no beat for %1 s")
                   .arg(s.sinceReadingBeat.count() < 0 ? QStringLiteral("?")
                                                       : QString::number(s.sinceReadingBeat.count() / 1000));
    for (int i = 0; i < Telemetry::kPeers; ++i) {
        const Telemetry::PeerState &p = s.peers[size_t(i)];
        // A peer not in use can't make the station unhealthy, whatever its last report was.
        if (p.used && !p.well)
            out << QString::fromLatin1(Telemetry::peerName(Telemetry::Peer(i))) + QStringLiteral(": ") +
                       p.problem;
    }
    // An epoch busySince gives no duration, so an idle worker is skipped. A run exactly at the
    // limit still passes.
    if (const auto busy = since(in.labelWorker.busySince, in.now);
        in.labelWorker.workers > 0 && busy && *busy > kLabelRunLimit)
        out << QStringLiteral("label worker: one run for %1 s")
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(*busy).count());
    return out;
}

QJsonObject healthJson(const Inputs &in) {
    const Telemetry::Snapshot &s = in.station;
    // Taken once, so that "healthy" and "problems" in the document can't disagree.
    const QStringList wrong = problems(in);
    QJsonObject state{
        {QStringLiteral("running"), s.reading}, {QStringLiteral("startWanted"), in.startWanted},
        {QStringLiteral("station"), s.station}, {QStringLiteral("line"), s.lineId},
        {QStringLiteral("status"), s.status},   {QStringLiteral("startedAt"), timeOrNull(s.startedAt)},
    };
    QJsonObject peers;
    for (int i = 0; i < Telemetry::kPeers; ++i) {
        const Telemetry::PeerState &p = s.peers[size_t(i)];
        // Unused peers are listed as well, with "well" forced to false; read it together with
        // "used".
        peers.insert(
            QString::fromLatin1(Telemetry::peerName(Telemetry::Peer(i))),
            QJsonObject{
                {QStringLiteral("used"), p.used},
                {QStringLiteral("well"), p.used && p.well},
                {QStringLiteral("lastWell"), timeOrNull(p.lastWell)},
                {QStringLiteral("lastFault"), timeOrNull(p.lastFault)},
                {QStringLiteral("problem"), p.problem.isEmpty() ? QJsonValue() : QJsonValue(p.problem)},
            });
    }
    const LabelWorkerHealth &w = in.labelWorker;
    const auto workerBeat = since(w.lastBeat, in.now);
    const auto busy = since(w.busySince, in.now);
    // The counters go out as doubles, which hold whole numbers exactly up to 2^53. Both durations
    // are null when their time point is the epoch.
    const QJsonObject labelWorker{
        {QStringLiteral("workers"), w.workers},
        {QStringLiteral("runs"), double(w.runs)},
        {QStringLiteral("connectionsOpened"), double(w.connectionsOpened)},
        {QStringLiteral("secondsSinceBeat"), workerBeat ? QJsonValue(seconds(*workerBeat)) : QJsonValue()},
        {QStringLiteral("busySeconds"), busy ? QJsonValue(seconds(*busy)) : QJsonValue()},
    };
    // The age keeps its fraction here, unlike in the problem text: 2500 ms give 2.5.
    const QJsonObject reading{
        {QStringLiteral("running"), s.reading},
        {QStringLiteral("secondsSinceBeat"), s.sinceReadingBeat.count() < 0
                                                 ? QJsonValue()
                                                 : QJsonValue(double(s.sinceReadingBeat.count()) / 1000.0)},
    };
    return QJsonObject{
        {QStringLiteral("healthy"), wrong.isEmpty()},
        {QStringLiteral("problems"), QJsonArray::fromStringList(wrong)},
        {QStringLiteral("state"), state},
        {QStringLiteral("readingThread"), reading},
        {QStringLiteral("peers"), peers},
        {QStringLiteral("labelWorker"), labelWorker},
        {QStringLiteral("pendingBoxes"), s.pendingBoxes < 0 ? QJsonValue() : QJsonValue(s.pendingBoxes)},
    };
}

QByteArray metricsText(const Inputs &in) {
    const Telemetry::Snapshot &s = in.station;
    Exposition e;
    e.family("orvex_boxes_total", "counter", "Boxes ended, by outcome and error code (empty when none).");
    // Each pair of outcome and code becomes a series of its own; with no boxes yet, only the HELP
    // and TYPE lines appear.
    for (const auto &[key, count] : s.boxesByCode)
        e.sample({{"outcome", key.first}, {"code", key.second}}, double(count));

    e.family("orvex_box_cycle_seconds", "histogram", "Time from a box's arrival to its end.");
    // The counts are written as they come, with nothing summed here. The format wants cumulative
    // buckets, so the snapshot must already hold for each bound the boxes at or below it.
    for (size_t i = 0; i < Telemetry::kCycleBuckets.size(); ++i)
        e.sample({{"le", QString::fromLatin1(number(Telemetry::kCycleBuckets[i]))}},
                 double(s.cycleBuckets[i]), "_bucket");
    // The last element is the bucket without an upper bound, which the format expects to equal
    // _count.
    e.sample({{"le", QStringLiteral("+Inf")}}, double(s.cycleBuckets.back()), "_bucket");
    e.sample({}, s.cycleSecondsSum, "_sum");
    e.sample({}, double(s.cycleCount), "_count");

    e.family("orvex_label_runs_total", "counter", "Label runs the reading thread waited for.");
    e.sample(double(s.labelRuns));
    e.family("orvex_label_failures_total", "counter", "Label runs that did not print every label.");
    e.sample(double(s.labelFailures));
    e.family("orvex_database_reconnects_total", "counter", "Database connections opened again after a loss.");
    e.sample(double(s.databaseReconnects));
    e.family("orvex_line_connections_total", "counter", "Connections made with the line's equipment.");
    e.sample(double(s.lineConnections));

    // When the number is unknown the whole family is left out, since a 0 would claim that no box
    // is pending.
    if (s.pendingBoxes >= 0) {
        e.family("orvex_intake_pending_boxes", "gauge",
                 "Boxes the intake journal holds that did not end (labels still owed included).");
        e.sample(double(s.pendingBoxes));
    }
    e.family("orvex_reading_thread_up", "gauge", "1 while the reading thread runs.");
    e.sample(s.reading ? 1 : 0);
    // Left out as well when no beat is known; a negative age would mislead a rule that compares it
    // with a limit.
    if (s.sinceReadingBeat.count() >= 0) {
        e.family("orvex_reading_thread_seconds_since_beat", "gauge",
                 "Seconds since the reading thread's last beat.");
        e.sample(double(s.sinceReadingBeat.count()) / 1000.0);
    }
    e.family("orvex_peer_up", "gauge",
             "1 when a peer's last report was good, 0 when it failed (peers in use).");
    for (int i = 0; i < Telemetry::kPeers; ++i)
        if (s.peers[size_t(i)].used)
            e.sample({{"peer", QString::fromLatin1(Telemetry::peerName(Telemetry::Peer(i)))}},
                     s.peers[size_t(i)].well ? 1 : 0);
    e.family("orvex_peer_last_well_timestamp_seconds", "gauge",
             "When a peer was last seen well (Unix time).");
    // Goes by the date and not by "used", so a peer with a valid date is listed even when it is
    // not in use.
    for (int i = 0; i < Telemetry::kPeers; ++i)
        if (s.peers[size_t(i)].lastWell.isValid())
            e.sample({{"peer", QString::fromLatin1(Telemetry::peerName(Telemetry::Peer(i)))}},
                     double(s.peers[size_t(i)].lastWell.toMSecsSinceEpoch()) / 1000.0);
    e.family("orvex_healthy", "gauge", "1 when /health answers 200.");
    // Runs the same tests on the same inputs, including their "now", so the clock can't change the
    // verdict between the two outputs.
    e.sample(problems(in).isEmpty() ? 1 : 0);
    e.family("orvex_station_info", "gauge",
             "The station and the line it serves (0: every line of the station).");
    // The value is a constant 1; the information is in the labels, which queries can join to other
    // series.
    e.sample({{"station", s.station}, {"line", QString::number(s.lineId)}}, 1);
    e.family("orvex_process_start_time_seconds", "gauge", "Start time of the process (Unix time).");
    e.sample(double(s.startedAt.toMSecsSinceEpoch()) / 1000.0);
    return e.text();
}

} // namespace HealthMetrics
