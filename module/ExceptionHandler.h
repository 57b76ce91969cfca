#pragma once

#include <QString>
#include <exception>
#include <functional>

// Where an exception that reaches one of the module's event handlers ends. DBSync installs the
// error dialog's handler; until then, and in tests, the message goes to the message sink.
namespace ExceptionHandler {
using Handler = std::function<void(const QString &message)>;
void install(Handler handler);
void remove();
// Reports the exception in flight: call from a catch block.
void handleCurrent();
void handle(const QString &message);
} // namespace ExceptionHandler

// Runs `body`, sending any exception to the module's handler; for event handlers, which must not
// let an exception into Qt's event loop.
template <typename F> void guarded(F &&body) {
    try {
        body();
    } catch (...) {
        ExceptionHandler::handleCurrent();
    }
}
