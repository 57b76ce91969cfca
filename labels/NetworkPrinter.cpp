#include "NetworkPrinter.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QUrl>

namespace {

// Whether a status answer says the printer cannot print now: the first string's paper-out or pause
// flag, or the second string's head-up or ribbon-out flag. Such a printer keeps what it is sent and
// prints it once it is put right, so a label sent to it would be printed again with its retry.
bool statusInError(const QByteArray &answer) {
    const QList<QByteArray> strings = answer.split('\x03');
    const auto flag = [&](int string, int field) {
        QByteArray text = strings.value(string);
        text = text.mid(text.indexOf('\x02') + 1);
        return text.split(',').value(field).trimmed() == "1";
    };
    return flag(0, 1) || flag(0, 2) || flag(1, 2) || flag(1, 3);
}

} // namespace

bool isNetworkPrinter(const QString &porta) {
    return porta.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive);
}

OutputFailure sendToNetworkPrinter(const QString &porta, const QByteArray &dados, int esperaMs) {
    const QUrl url(porta.trimmed());
    if (!url.isValid() || url.host().isEmpty())
        return OutputFailure::Open;
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port(9100)));
    if (!socket.waitForConnected(esperaMs))
        return OutputFailure::Open;

    // The status answer is three STX ... ETX strings of about a hundred bytes in all; whatever
    // sends more is not a label printer answering, and is not read on.
    socket.setReadBufferSize(kMaxStatusAnswer + 1);
    socket.write("~HS");
    QByteArray resposta;
    const QDeadlineTimer prazo(esperaMs);
    while (resposta.count('\x03') < 3) {
        if (socket.bytesAvailable() == 0 &&
            (prazo.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, prazo.remainingTime())))))
            return OutputFailure::Open;
        resposta += socket.read(kMaxStatusAnswer + 1 - resposta.size());
        if (resposta.size() > kMaxStatusAnswer)
            return OutputFailure::Open;
    }
    if (statusInError(resposta))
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
