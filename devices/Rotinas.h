#pragma once

#include "DeviceFailure.h"
#include "NumberText.h"
#include "PacketSplitter.h"
#include "PeripheralParameters.h"
#include "SerialPort.h"
#include "TcpClient.h"
#include "WorkFolder.h"

#include <QString>

class QAbstractSocket;
class QObject;

// The device routines of a station: open, probe and close its scale and barcode reader.
// Devices are SerialPort (serial), TcpClient (a scale or line reached over TCP) or a QTcpServer;
// what goes wrong comes back as a DeviceFailure for the caller to show, and leaves the device closed.
// Everything here runs on the thread that owns the device (the user-interface thread), except that
// FecharDispositivo may be called from any thread.

// Opens the scale: a SerialPort on the record's port and scale line settings (true when it
// opened), or a TcpClient on balancaIP:balancaIpPorta (always false: the connection completes
// later, VerificarConexaoSocket confirms it). A record that is not parametrized takes the
// settings of PORT.INI but, having no port name, opens nothing.
DeviceResult AbrirPortaBalanca(QObject *device, const TParametrizacaoPeriferico &params);

// Opens the reader's port with the reader line settings and binds `splitter` to it with the
// reader's start and stop strings. Without parameters the port and settings of PORT.INI are used.
DeviceResult AbrirPortaLeitor(QObject *port, PacketSplitter *splitter, TParametrizacaoPeriferico params);

// Closes any device. An open serial port first leaves its settings in PORT.INI. From a thread
// other than the device's, the close runs on the device's thread and this returns when it is done,
// so that thread must not be waiting for the caller.
void FecharDispositivo(QObject *device);

// Stores a serial port's name and settings into `folder` (the work folder when blank) + `fileName`.
void SalvarConfiguracaoPorta(QObject *port, const QString &folder, const QString &fileName);

// True when the port's device exists and can be opened now: a port that any program holds,
// this one included, does not count.
bool PortaSerialExiste(const QString &port);

// Gives a connecting TCP client a moment to connect; a SocketInactive failure when it is not connected.
DeviceResult VerificarConexaoSocket(QAbstractSocket *client);

// Reopens `port` under `name` and returns the first text it sends within about 124 ms, or an
// empty text (also when the port cannot be opened). The port stays open on that name.
QString LerPortaSerial(SerialPort *port, const QString &name);

// When the record asks for it, finds the port on which the scale talks: the port's current name,
// else COM1 to COM20. A scale found under another name than the record's is stored for the item
// (GravarPortaSerialBalanca); the port is left open where the scale answered. ScaleNotFound when
// no port answers.
DeviceFailure DetectarPortaBalanca(const TParametrizacaoPeriferico &params, SerialPort *port);

// Records `port` as the serial port of the record's scale item, through the host's routine.
void GravarPortaSerialBalanca(const TParametrizacaoPeriferico &params, const QString &port);
