#include "Rotinas.h"

#include "DeviceMessages.h"
#include "LineSettings.h"
#include "PortSettings.h"
#include "SerialPortNames.h"

#include "module/AppError.h"
#include "module/Messages.h"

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
constexpr int PausaReconexaoMs = 250;
// How long a connecting TCP client is given before it counts as not connected.
constexpr int EsperaConexaoMs = 600;

void fecharSocket(QAbstractSocket &socket) {
    if (socket.state() != QAbstractSocket::UnconnectedState) {
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.abort();
    }
    socket.close();
}

} // namespace

bool PortaSerialExiste(const QString &porta) {
    const QString caminho = SerialPortNames::devicePath(porta);
    if (caminho.isEmpty())
        return false;
    const QByteArray nome = QFile::encodeName(caminho);
    struct stat info {};
    if (::stat(nome.constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    // A program that opened the port exclusively blocks everyone but root; look, so that root
    // does not take it over either.
    const int fd = ::open(nome.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int exclusiva = 0;
    const bool ocupada = ::ioctl(fd, TIOCGEXCL, &exclusiva) == 0 && exclusiva != 0;
    ::close(fd);
    if (ocupada)
        return false;
    // Serial programs also announce their ports with lock files; opening tells.
    QSerialPort teste;
    teste.setPortName(caminho);
    if (!teste.open(QIODevice::ReadWrite))
        return false;
    teste.close();
    return true;
}

void SalvarConfiguracaoPorta(QObject *porta, const QString &pasta, const QString &arquivo) {
    auto *serial = qobject_cast<SerialPort *>(porta);
    if (!serial)
        return;
    try {
        const QString destino = pasta.trimmed().isEmpty() ? PastaTrabalho() : pasta;
        PortSettings::store(*serial, QDir(destino).filePath(arquivo));
    } catch (const AppError &) {
        // Not being able to keep the settings must not keep the port from closing.
    }
}

void FecharDispositivo(QObject *dispositivo) {
    if (!dispositivo)
        return;
    if (dispositivo->thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(
            dispositivo, [dispositivo] { FecharDispositivo(dispositivo); }, Qt::BlockingQueuedConnection);
        return;
    }
    if (auto *serial = qobject_cast<SerialPort *>(dispositivo)) {
        if (!serial->isOpen())
            return;
        SalvarConfiguracaoPorta(serial, QString(), PortSettings::FileName);
        serial->clearBuffers();
        serial->close();
    } else if (auto *socket = qobject_cast<QAbstractSocket *>(dispositivo)) {
        fecharSocket(*socket);
    } else if (auto *servidor = qobject_cast<QTcpServer *>(dispositivo)) {
        const QList<QTcpSocket *> clientes = servidor->findChildren<QTcpSocket *>();
        for (QTcpSocket *cliente : clientes)
            fecharSocket(*cliente);
        servidor->close();
    }
}

bool AbrirPortaBalanca(QObject *dispositivo, const TParametrizacaoPeriferico &parametro) {
    const QString pasta = PastaTrabalho();
    FecharDispositivo(dispositivo);

    if (auto *serial = qobject_cast<SerialPort *>(dispositivo)) {
        if (parametro.Parametrizado) {
            serial->setPort(parametro.PortaComunicacao);
            LineSettings::applyScale(*serial, parametro);
        } else {
            PortSettings::load(*serial, pasta + PortSettings::FileName);
        }
        if (parametro.PortaComunicacao.isEmpty())
            return false;
        if (!PortaSerialExiste(parametro.PortaComunicacao)) {
            Messages::warning(DeviceMessages::portUnavailable(parametro.PortaComunicacao));
            return false;
        }
        if (!serial->openPort())
            return false;
        serial->clearBuffers();
        return true;
    }

    if (auto *cliente = qobject_cast<TcpClient *>(dispositivo)) {
        cliente->abort();
        QThread::msleep(PausaReconexaoMs);
        cliente->setHost(parametro.balancaIP);
        cliente->setPort(parametro.balancaIpPorta);
        if (!cliente->openConnection())
            Messages::warning(DeviceMessages::socketDidNotOpen(parametro.balancaIP, parametro.balancaIpPorta,
                                                               cliente->errorString()));
        return false;
    }

    Messages::warning(DeviceMessages::unknownDevice());
    return false;
}

bool AbrirPortaLeitor(QObject *porta, PacketSplitter *pacote, TParametrizacaoPeriferico parametro) {
    const QString pasta = PastaTrabalho();
    FecharDispositivo(porta);

    auto *serial = qobject_cast<SerialPort *>(porta);
    if (!serial) {
        Messages::warning(DeviceMessages::unknownDevice());
        return false;
    }
    if (!parametro.Parametrizado) {
        PortSettings::load(*serial, pasta + PortSettings::FileName);
        parametro.PortaComunicacaoLeitor = serial->port();
    }
    if (!PortaSerialExiste(parametro.PortaComunicacaoLeitor)) {
        Messages::warning(DeviceMessages::portUnavailable(parametro.PortaComunicacaoLeitor));
        return false;
    }
    if (parametro.Parametrizado) {
        serial->setPort(parametro.PortaComunicacaoLeitor);
        LineSettings::applyReader(*serial, parametro);
    }
    if (pacote) {
        pacote->setDevice(serial);
        pacote->setStartString(parametro.StringInicioLeitor);
        pacote->setStopString(parametro.StringFimLeitor);
    }
    if (!serial->openPort())
        return false;
    serial->clearBuffers();
    return true;
}

bool VerificarConexaoSocket(QAbstractSocket *cliente) {
    if (!cliente)
        return false;
    const auto resolvido = [cliente] {
        const QAbstractSocket::SocketState s = cliente->state();
        return s == QAbstractSocket::ConnectedState || s == QAbstractSocket::UnconnectedState;
    };
    if (!resolvido()) {
        // The user interface keeps running while the connection completes.
        QEventLoop espera;
        QTimer prazo;
        prazo.setSingleShot(true);
        QObject::connect(&prazo, &QTimer::timeout, &espera, &QEventLoop::quit);
        QObject::connect(cliente, &QAbstractSocket::stateChanged, &espera, [&] {
            if (resolvido())
                espera.quit();
        });
        prazo.start(EsperaConexaoMs);
        espera.exec();
    }
    if (cliente->state() == QAbstractSocket::ConnectedState)
        return true;
    const auto *tcp = qobject_cast<TcpClient *>(cliente);
    const QString host = tcp ? tcp->host() : cliente->peerName();
    const int porta = tcp ? tcp->port() : int(cliente->peerPort());
    Messages::warning(DeviceMessages::socketInactive(host, porta));
    return false;
}
