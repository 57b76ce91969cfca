/*
 * Passes label failures to one process-wide handler, or to the log when none is set.
 */
#include "LabelFailure.h"

#include <QDebug>
#include <QMutex>

namespace {
QMutex mutex;
LabelNotices::Handler installed;
} // namespace

void LabelNotices::setHandler(Handler handler) {
    QMutexLocker lock(&mutex);
    installed = std::move(handler);
}

void LabelNotices::report(const LabelFailure &failure) {
    // Copied so the mutex is free while the handler blocks.
    Handler handler;
    {
        QMutexLocker lock(&mutex);
        handler = installed;
    }
    if (handler)
        handler(failure);
    else
        qWarning().noquote() << QStringLiteral("[etiqueta] %1").arg(failure.text.trimmed());
}
