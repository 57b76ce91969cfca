/*
 * Plays a network printer on the loopback address, with its server and sockets living on a thread
 * of its own. What a connection sends is gathered until it closes and then stored as one entry,
 * which wakes a test blocked in aguardar().
 */
#include "LoopbackPrinter.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

LoopbackPrinter::LoopbackPrinter(Status status, quint16 porta) : m_status(status) {
    m_contexto.moveToThread(&m_thread);
    m_thread.start();
    // Blocks until the server listens, so m_porta is valid once the constructor returns. Creating
    // the server here ties it to m_thread.
    QMetaObject::invokeMethod(
        &m_contexto,
        [this, porta] {
            m_servidor = new QTcpServer;
            if (!m_servidor->listen(QHostAddress::LocalHost, porta))
                qFatal("impressora falsa: %s", qPrintable(m_servidor->errorString()));
            m_porta = m_servidor->serverPort();
            QObject::connect(m_servidor, &QTcpServer::newConnection, m_servidor, [this] {
                while (QTcpSocket *socket = m_servidor->nextPendingConnection()) {
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                        // Earlier bytes are kept, so a ~HS split over two reads is still found; it
                        // is then removed and not answered twice.
                        QByteArray dados = socket->property("dados").toByteArray() + socket->readAll();
                        const bool pedeStatus = m_status != Status::Silent && dados.contains("~HS");
                        if (pedeStatus)
                            dados.replace("~HS", "");
                        socket->setProperty("dados", dados);
                        if (pedeStatus && m_status == Status::Chatty)
                            socket->write(QByteArray(64 * 1024, 'x'));
                        if (pedeStatus) {
                            // The literal is split after \x02, or the digits that follow would
                            // join the hex escape.
                            socket->write("\x02"
                                          "030,0,0,0245,000,0,0,0,000,0,0,0\x03\r\n\x02"
                                          "000,0,0,0,0,2,4,0,00000000,1,000\x03\r\n\x02"
                                          "1234,0\x03\r\n");
                        }
                    });
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                        recebido(socket->property("dados").toByteArray() + socket->readAll());
                        socket->deleteLater();
                    });
                }
            });
        },
        Qt::BlockingQueuedConnection);
}

LoopbackPrinter::~LoopbackPrinter() {
    // The server must die on its own thread, while that thread's event loop still runs.
    QMetaObject::invokeMethod(
        &m_contexto, [this] { delete m_servidor; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void LoopbackPrinter::recebido(const QByteArray &dados) {
    QMutexLocker trava(&m_mutex);
    m_recebidos << dados;
    m_chegou.wakeAll();
}

bool LoopbackPrinter::aguardar(int quantidade, int limiteMs) {
    QMutexLocker trava(&m_mutex);
    const QDeadlineTimer prazo(limiteMs);
    // Counts entries since construction; the loop absorbs early wake-ups, and one deadline covers
    // all the waits.
    while (m_recebidos.size() < quantidade)
        if (!m_chegou.wait(&m_mutex, prazo))
            return false;
    return true;
}

QList<QByteArray> LoopbackPrinter::recebidos() const {
    QMutexLocker trava(&m_mutex);
    return m_recebidos;
}
