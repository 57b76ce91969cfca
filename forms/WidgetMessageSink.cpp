#include "WidgetMessageSink.h"

#include "forms/U_MensagemPadrao.h"

#include <QMessageBox>
#include <QThread>

WidgetMessageSink::WidgetMessageSink(QObject *parent) : QObject(parent) {}

void WidgetMessageSink::show(const Message &message) {
    if (QThread::currentThread() == thread()) {
        present(message);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, message] { present(message); }, Qt::BlockingQueuedConnection);
}

void WidgetMessageSink::present(const Message &message) {
    const QString titulo = message.title.isEmpty() ? QStringLiteral("Mensagem") : message.title;
    switch (message.kind) {
    case MessageKind::Information:
        QMessageBox::information(nullptr, titulo, message.text);
        break;
    case MessageKind::Warning:
        QMessageBox::warning(nullptr, titulo, message.text);
        break;
    case MessageKind::Error:
        QMessageBox::critical(nullptr, titulo, message.text);
        break;
    case MessageKind::Standard:
        // Standard messages are the label generator's failures, each with the error sound.
        MostrarMensagemPadrao(message.text, message.fontSize, true);
        break;
    }
}
