#pragma once

#include <QString>

#include <memory>

class QObject;

// The health and metrics endpoints of `--http`: /health (JSON, 200 or 503) and /metrics
// (Prometheus text), anything else 404. They serve on the calling thread's event loop and read
// only what the station reports of itself, so a database or device that hangs never holds them.
namespace HttpEndpoints {

class Server;

// Starts serving at `address` ("ADDRESS:PORT", ":PORT" or "PORT"; loopback unless an address is
// given). `startWanted`: the station was asked to start, so not running is unwell. Returns the
// server (it stops when destroyed) and in `url` where /health is; nullptr with `error`.
std::shared_ptr<Server> start(const QString &address, bool startWanted, QString *url, QString *error);

} // namespace HttpEndpoints
