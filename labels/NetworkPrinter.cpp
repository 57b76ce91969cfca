#include "NetworkPrinter.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QUrl>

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

    socket.write(dados);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(esperaMs))
            return OutputFailure::Write;
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState && !socket.waitForDisconnected(esperaMs))
        return OutputFailure::Close;
    return OutputFailure::None;
}
