#include "ExceptionHandler.h"

#include "AppError.h"
#include "Messages.h"

#include <QMutex>

namespace {
QMutex mutex;
ExceptionHandler::Handler installed;
} // namespace

void ExceptionHandler::install(Handler handler) {
    QMutexLocker lock(&mutex);
    installed = std::move(handler);
}

void ExceptionHandler::remove() {
    QMutexLocker lock(&mutex);
    installed = nullptr;
}

void ExceptionHandler::handleCurrent() {
    try {
        throw;
    } catch (const AppError &e) {
        handle(e.message());
    } catch (const std::exception &e) {
        handle(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        handle(QStringLiteral("Erro desconhecido."));
    }
}

void ExceptionHandler::handle(const QString &message) {
    Handler handler;
    {
        QMutexLocker lock(&mutex);
        handler = installed;
    }
    if (handler) {
        // A handler that fails (its own query, say) must not let the exception into the event
        // loop: the raw text is shown instead.
        try {
            handler(message);
            return;
        } catch (...) {
        }
    }
    Messages::show(MessageKind::Error, QStringLiteral("Mensagem"), message);
}
