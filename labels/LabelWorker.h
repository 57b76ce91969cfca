#pragma once

#include "labels/GeraEtiquetaTesteira.h"

#include <chrono>
#include <memory>

// The label worker behind TGeraEtiquetaTesteira::CriarEtq: one thread of the process that takes
// the label runs from a queue in the order they came, on a database connection it keeps from run
// to run (checked before each run and opened again when the server dropped it). Its connection is
// closed and removed on its own thread before it ends; it is always joined.
//
// One worker for every requester: the runs that print to the printer port follow one another
// anyway (the port lock), a station has one reading thread asking for labels, and one connection
// a station is what many stations on one server can afford. A run stuck in its printer holds the
// runs after it, as the port lock always did; a stop does not wait for it past its bound.
namespace LabelWorker {

// Queues `generator`'s run; `completion` is its run's. Throws std::system_error when the thread
// cannot be started.
void submit(std::shared_ptr<TGeraEtiquetaTesteira> generator, std::shared_ptr<LabelRunCompletion> completion);

// TGeraEtiquetaTesteira::stopWorker, joinRuns and workerHealth.
bool stop(std::chrono::milliseconds limit);
bool joinAll(std::chrono::milliseconds limit);
LabelWorkerHealth health();

} // namespace LabelWorker
