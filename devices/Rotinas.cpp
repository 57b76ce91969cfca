/*
 * Opens, probes and closes devices, choosing the steps by the object's runtime type. Both opening
 * routines first close the device, which saves an open serial port's settings, then configure it,
 * with PortaSerialExiste checked before openPort(). A TCP opening only starts the connection, and
 * VerificarConexaoSocket waits for its outcome. Failures travel back in the DeviceResult, while
 * closing and saving report nothing.
 */
#include "Rotinas.h"

#include "LineSettings.h"
#include "PortSettings.h"
#include "SerialPortNames.h"

#include "module/AppError.h"

#include <QAbstractSocket>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The pause before a TCP client is connected again, so that a device that takes one connection
// at a time has let the previous one go.
constexpr int kReconnectPauseMs = 250;
// How long a connecting TCP client is given before it counts as not connected.
constexpr int kConnectWaitMs = 600;

// Leaves the socket unconnected on return. With bytes still to send, disconnectFromHost() only
// begins to close and would finish later from the event loop; abort() ends it at once and drops
// those bytes.
void closeSocket(QAbstractSocket &socket) {
    if (socket.state() != QAbstractSocket::UnconnectedState) {
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.abort();
    }
    socket.close();
}

} // namespace

// Narrows down in steps: the path must be a character device, must not be marked exclusive, and
// must open through QSerialPort. A port this program holds fails as well, so callers close theirs
// first, and the probe is closed again before the real opening.
bool PortaSerialExiste(const QString &port) {
    const QString path = SerialPortNames::devicePath(port);
    if (path.isEmpty())
        return false;
    const QByteArray encodedPath = QFile::encodeName(path);
    struct stat info {};
    // stat() follows symbolic links, so a link to a serial device passes, while a regular file or
    // a folder is refused.
    if (::stat(encodedPath.constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    // A program that opened the port exclusively blocks everyone but root; look, so that root
    // does not take it over either.
    const int fd = ::open(encodedPath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int exclusive = 0;
    // A device that does not support this request counts as not busy here; the opening below then
    // decides.
    const bool busy = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    ::close(fd);
    if (busy)
        return false;
    // Serial programs also announce their ports with lock files; opening tells.
    QSerialPort probe;
    // A separate object, so the caller's port keeps its name and settings.
    probe.setPortName(path);
    if (!probe.open(QIODevice::ReadWrite))
        return false;
    probe.close();
    return true;
}

// Says nothing on failure: an object that is no SerialPort is ignored, and the false that store()
// returns for an unwritten file is dropped.
void SalvarConfiguracaoPorta(QObject *port, const QString &folder, const QString &fileName) {
    auto *serial = qobject_cast<SerialPort *>(port);
    if (!serial)
        return;
    try {
        const QString target = folder.trimmed().isEmpty() ? PastaTrabalho() : folder;
        PortSettings::store(*serial, QDir(target).filePath(fileName));
    } catch (const AppError &) {
        // Not being able to keep the settings must not keep the port from closing.
    }
}

void FecharDispositivo(QObject *device) {
    if (!device)
        return;
    // The queued call enters this function again on the device's thread, where this test fails and
    // the close itself runs. A blocking queued call made from that same thread would deadlock,
    // hence the test.
    if (device->thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(
            device, [device] { FecharDispositivo(device); }, Qt::BlockingQueuedConnection);
        return;
    }
    if (auto *serial = qobject_cast<SerialPort *>(device)) {
        if (!serial->isOpen())
            return;
        // Saved only for an open port, so closing an already closed one does not overwrite
        // PORT.INI. The empty folder selects the work folder.
        SalvarConfiguracaoPorta(serial, QString(), PortSettings::FileName);
        // Must come before close(), since clearing needs an open port.
        serial->clearBuffers();
        serial->close();
    } else if (auto *socket = qobject_cast<QAbstractSocket *>(device)) {
        closeSocket(*socket);
    } else if (auto *server = qobject_cast<QTcpServer *>(device)) {
        // Accepted connections are children of the server. Closing the server only stops it
        // listening, so they are closed one by one.
        const QList<QTcpSocket *> clients = server->findChildren<QTcpSocket *>();
        for (QTcpSocket *client : clients)
            closeSocket(*client);
        server->close();
    }
}

DeviceResult AbrirPortaBalanca(QObject *device, const TParametrizacaoPeriferico &params) {
    // Fetched before the device is touched: an exception from here leaves the device as it was.
    const QString folder = PastaTrabalho();
    FecharDispositivo(device);

    if (auto *serial = qobject_cast<SerialPort *>(device)) {
        if (params.Parametrizado) {
            serial->setPort(params.PortaComunicacao);
            LineSettings::applyScale(*serial, params);
        } else {
            PortSettings::load(*serial, folder + PortSettings::FileName);
        }
        if (params.PortaComunicacao.isEmpty())
            return DeviceResult::notReady();
        // Asked before openPort(), whose false carries no reason, so that an unavailable port is
        // reported by name.
        if (!PortaSerialExiste(params.PortaComunicacao))
            return DeviceResult::failed(DeviceFailure::portUnavailable(params.PortaComunicacao));
        if (!serial->openPort())
            return DeviceResult::notReady();
        serial->clearBuffers();
        return DeviceResult::success();
    }

    if (auto *client = qobject_cast<TcpClient *>(device)) {
        client->abort();
        QThread::msleep(kReconnectPauseMs);
        client->setHost(params.balancaIP);
        client->setPort(params.balancaIpPorta);
        if (!client->openConnection())
            return DeviceResult::failed(DeviceFailure::socketNotOpened(
                params.balancaIP, params.balancaIpPorta, client->errorString()));
        return DeviceResult::notReady();
    }

    // A null device ends here too: closing ignores it and both casts give null.
    return DeviceResult::failed(DeviceFailure::unknownDevice());
}

// The record is taken by value because the name loaded from PORT.INI is written into it, so that
// the check and the failure below use one field in both cases.
DeviceResult AbrirPortaLeitor(QObject *port, PacketSplitter *splitter, TParametrizacaoPeriferico params) {
    const QString folder = PastaTrabalho();
    FecharDispositivo(port);

    auto *serial = qobject_cast<SerialPort *>(port);
    if (!serial)
        return DeviceResult::failed(DeviceFailure::unknownDevice());
    if (!params.Parametrizado) {
        PortSettings::load(*serial, folder + PortSettings::FileName);
        params.PortaComunicacaoLeitor = serial->port();
    }
    if (!PortaSerialExiste(params.PortaComunicacaoLeitor))
        return DeviceResult::failed(DeviceFailure::portUnavailable(params.PortaComunicacaoLeitor));
    // Applied only after the check, so a record naming an unavailable port leaves the port
    // object's name and line settings unchanged.
    if (params.Parametrizado) {
        serial->setPort(params.PortaComunicacaoLeitor);
        LineSettings::applyReader(*serial, params);
    }
    // Bound before the port opens, so the start and stop strings are in place when the first bytes
    // arrive.
    if (splitter) {
        splitter->setDevice(serial);
        splitter->setStartString(params.StringInicioLeitor);
        splitter->setStopString(params.StringFimLeitor);
    }
    if (!serial->openPort())
        return DeviceResult::notReady();
    serial->clearBuffers();
    return DeviceResult::success();
}

// Waits only while the state is between connected and unconnected, at most 600 ms. Other events
// are handled meanwhile, so the client must not be deleted by one of them. A timeout does not
// abort the attempt: the client may still connect later, and another call would then succeed.
DeviceResult VerificarConexaoSocket(QAbstractSocket *client) {
    if (!client)
        return DeviceResult::notReady();
    const auto settled = [client] {
        const QAbstractSocket::SocketState s = client->state();
        return s == QAbstractSocket::ConnectedState || s == QAbstractSocket::UnconnectedState;
    };
    if (!settled()) {
        // The user interface keeps running while the connection completes.
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        // With the loop as context the connection ends together with it, so the lambda cannot run
        // after its captured locals are gone.
        QObject::connect(client, &QAbstractSocket::stateChanged, &loop, [&] {
            if (settled())
                loop.quit();
        });
        deadline.start(kConnectWaitMs);
        loop.exec();
    }
    if (client->state() == QAbstractSocket::ConnectedState)
        return DeviceResult::success();
    // A TcpClient still knows its target after a failure, while a plain socket's peerPort() is 0
    // unless connected.
    const auto *tcp = qobject_cast<TcpClient *>(client);
    const QString host = tcp ? tcp->host() : client->peerName();
    const int port = tcp ? tcp->port() : int(client->peerPort());
    return DeviceResult::failed(DeviceFailure::socketInactive(host, port));
}
