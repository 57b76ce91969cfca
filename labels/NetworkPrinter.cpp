#include "NetworkPrinter.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QUrl>

namespace {

// The flag `field` of the status answer's string `string` (0-based, between STX and ETX).
bool statusFlag(const QList<QByteArray> &strings, int string, int field) {
    QByteArray text = strings.value(string);
    text = text.mid(text.indexOf('\x02') + 1);
    return text.split(',').value(field).trimmed() == "1";
}

// What a status answer says: the first string's paper-out or pause flag, or the second string's
// head-up or ribbon-out flag, make a printer that cannot print now. Such a printer keeps what it
// is sent and prints it once it is put right, so a label sent to it would be printed again with
// its retry.
PrinterStatus statusOf(const QByteArray &answer) {
    const QList<QByteArray> strings = answer.split('\x03');
    if (statusFlag(strings, 0, 1))
        return PrinterStatus::PaperOut;
    if (statusFlag(strings, 0, 2))
        return PrinterStatus::Paused;
    if (statusFlag(strings, 1, 2))
        return PrinterStatus::HeadOpen;
    if (statusFlag(strings, 1, 3))
        return PrinterStatus::RibbonOut;
    return PrinterStatus::Ready;
}

// Connects to the printer and reads its status answer.
PrinterStatus connectAndAsk(QTcpSocket &socket, const QString &porta, int esperaMs) {
    const QUrl url(porta.trimmed());
    if (!url.isValid() || url.host().isEmpty())
        return PrinterStatus::Unreachable;
    socket.connectToHost(url.host(), quint16(url.port(9100)));
    if (!socket.waitForConnected(esperaMs))
        return PrinterStatus::Unreachable;

    // The status answer is three STX ... ETX strings of about a hundred bytes in all; whatever
    // sends more is not a label printer answering, and is not read on.
    socket.setReadBufferSize(kMaxStatusAnswer + 1);
    socket.write("~HS");
    QByteArray resposta;
    const QDeadlineTimer prazo(esperaMs);
    while (resposta.count('\x03') < 3) {
        if (socket.bytesAvailable() == 0 &&
            (prazo.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, prazo.remainingTime())))))
            return PrinterStatus::Silent;
        resposta += socket.read(kMaxStatusAnswer + 1 - resposta.size());
        if (resposta.size() > kMaxStatusAnswer)
            return PrinterStatus::Silent;
    }
    return statusOf(resposta);
}

} // namespace

bool isNetworkPrinter(const QString &porta) {
    return porta.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive);
}

OutputFailure sendToNetworkPrinter(const QString &porta, const QByteArray &dados, int esperaMs) {
    QTcpSocket socket;
    if (connectAndAsk(socket, porta, esperaMs) != PrinterStatus::Ready)
        return OutputFailure::Open;

    socket.write(dados);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(esperaMs))
            return OutputFailure::Write;
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState && !socket.waitForDisconnected(esperaMs))
        return OutputFailure::Close;
    return OutputFailure::None;
}

PrinterStatus askNetworkPrinterStatus(const QString &porta, int esperaMs, QString *erro) {
    QTcpSocket socket;
    const PrinterStatus status = connectAndAsk(socket, porta, esperaMs);
    if (erro)
        *erro = socket.error() == QAbstractSocket::UnknownSocketError ? QString() : socket.errorString();
    socket.abort();
    return status;
}
