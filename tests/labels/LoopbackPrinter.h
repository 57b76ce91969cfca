#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

class QTcpServer;

// A label printer on a loopback port, served from a thread of its own: it keeps what each
// connection sent, one entry per connection once it has closed. It answers the status request
// ~HS with three status strings (and leaves ~HS out of what it keeps), or stays silent like a
// printer in error.
class LoopbackPrinter {
public:
    // Chatty: the status strings come after 64 KiB of other bytes.
    enum class Status { Answers, Silent, Chatty };
    explicit LoopbackPrinter(Status status = Status::Answers, quint16 porta = 0);
    ~LoopbackPrinter();

    quint16 porta() const { return m_porta; }
    QString endereco() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_porta); }
    // Waits until `quantidade` connections have closed, at most `limiteMs`.
    bool aguardar(int quantidade, int limiteMs = 60000);
    QList<QByteArray> recebidos() const;

private:
    void recebido(const QByteArray &dados);

    Status m_status;
    QThread m_thread;
    QObject m_contexto; // lives in m_thread
    QTcpServer *m_servidor = nullptr;
    quint16 m_porta = 0;
    mutable QMutex m_mutex;
    QWaitCondition m_chegou;
    QList<QByteArray> m_recebidos;
};
