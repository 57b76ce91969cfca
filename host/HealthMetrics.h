#pragma once

#include "labels/GeraEtiquetaTesteira.h"
#include "module/Telemetry.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QStringList>

#include <chrono>
#include <optional>

// What the health and metrics endpoints say, made from what the station reports of itself
// (Telemetry) and the label worker's gauges alone: nothing here waits on the database or a device.
namespace HealthMetrics {

// Where the endpoints listen: "ADDRESS:PORT", ":PORT" or "PORT" (loopback then), "[v6]:PORT".
// Port 0 takes a free one. Nullopt with `error` for anything else (a host name included: the
// address is given, not looked up).
struct ListenAddress {
    QHostAddress address;
    quint16 port = 0;
};
std::optional<ListenAddress> parseListenAddress(const QString &text, QString *error);

// How long the reading thread may go without a beat while it runs, and a label run may take,
// before the station counts as unwell. The thread beats at least once a second when idle; a box
// waits at most a few seconds on a silent printer.
inline constexpr std::chrono::seconds kBeatLimit{10};
inline constexpr std::chrono::seconds kLabelRunLimit = TGeraEtiquetaTesteira::kHungRun;

// What the station looks like from outside at one moment.
struct Inputs {
    Telemetry::Snapshot station;
    LabelWorkerHealth labelWorker;
    bool startWanted = false; // the launcher was told to start the station
    std::chrono::steady_clock::time_point now;
};

// Why the station is not well; empty when it is: a peer in use whose last report failed, the
// reading thread not beating while it runs, the station not running when it was asked to start,
// a label run in progress for too long.
QStringList problems(const Inputs &in);

// The /health document.
QJsonObject healthJson(const Inputs &in);

// The /metrics text, Prometheus text exposition format 0.0.4.
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";
QByteArray metricsText(const Inputs &in);

// A label value as the exposition format writes it between its quotes.
QString escapeLabelValue(const QString &value);

} // namespace HealthMetrics
