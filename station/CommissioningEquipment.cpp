// The commissioning check of a line's equipment, as the station would reach it, and of the
// station's printer.
#include "AsuanLink.h"
#include "CommissioningChecker.h"
#include "Cycle.h"
#include "LineLink.h"
#include "SerialLink.h"
#include "TagLibrary.h"
#include "devices/Rotinas.h"
#include "devices/SerialPortNames.h"
#include "labels/Cups.h"
#include "labels/LayoutFieldQuery.h"
#include "labels/LayoutParameters.h"
#include "labels/NetworkPrinter.h"
#include "labels/PrinterOutput.h"
#include "labels/U_EtiquetaZPL.h"
#include "labels/ValueText.h"
#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "module/SchemaInstaller.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QTcpSocket>
#include <algorithm>
#include <map>

namespace CommissioningParts {

// Shows that the port can be listened on, not that the equipment is there: the equipment is the
// side that connects. Adds one finding on every path.
void Checker::checkTorfresma(const Line &line) {
    const QString name = QStringLiteral("Linha %1 Torfresma: porta %2").arg(line.id).arg(line.port);
    // The range is tested before the cast to quint16, which would otherwise wrap: 65537 would
    // become port 1.
    if (line.port <= 0 || line.port > 65535) {
        add(Kind::Equipment, line.id, name, false, QStringLiteral("linha sem port_automatizacao"),
            QStringLiteral("informe no cadastro da linha a porta em que a estação escuta o equipamento"));
        return;
    }
    // Listens as the station would, and lets go at once: the equipment connects to the station
    // when it runs.
    TorfresmaLink link(quint16(line.port), line.host);
    QString error;
    if (!link.start(&error)) {
        add(Kind::Equipment, line.id, name, false, QStringLiteral("não foi possível escutar: ") + error,
            QStringLiteral("a porta está em uso (outra estação ou programa nesta máquina?): pare-o ou mude "
                           "port_automatizacao da linha"));
        return;
    }
    // Taken before stop, while the link is still listening. Both happen before any finding is
    // added, so the port is free again whichever way the check ends.
    const QString warning = link.hostsWarning();
    link.stop();
    // A warning about the hosts fails the check although the port itself could be opened.
    if (!warning.isEmpty()) {
        add(Kind::Equipment, line.id, name, false, warning,
            QStringLiteral("informe em host_automatizacao o endereço IP do equipamento da linha"));
        return;
    }
    // An empty host passes here and is shown as any address; for Aplipack, where the station has
    // to connect, it is an error.
    add(Kind::Equipment, line.id, name, true,
        QStringLiteral("a estação escuta nesta porta; aceita o equipamento de %1")
            .arg(line.host.isEmpty() ? QStringLiteral("qualquer endereço") : line.host));
}

// The roles are the reverse of Torfresma's: the station is the client, so both host and port must
// be filled in.
void Checker::checkAplipack(const Line &line) {
    const QString where = QStringLiteral("%1:%2").arg(line.host).arg(line.port);
    const QString name = QStringLiteral("Linha %1 Aplipack: servidor %2").arg(line.id).arg(where);
    // The host was trimmed when the line was read, so one made of blanks counts as empty. The
    // port's range is tested ahead of the cast to quint16 below.
    if (line.host.isEmpty() || line.port <= 0 || line.port > 65535) {
        add(Kind::Equipment, line.id, name, false,
            QStringLiteral("linha sem host_automatizacao ou port_automatizacao"),
            QStringLiteral("informe no cadastro da linha o endereço e a porta do servidor Aplipack"));
        return;
    }
    // Connects and lets go without reading: a box the server sends meanwhile is sent again.
    QTcpSocket socket;
    socket.connectToHost(line.host, quint16(line.port));
    // Blocks the calling thread for at most waitMs and needs no event loop.
    const bool connected = socket.waitForConnected(m_request.waitMs);
    // Read before abort, which closes the socket and may clear the text. It is only used when the
    // connection failed.
    const QString error = socket.errorString();
    // Drops the connection at once; disconnectFromHost would first wait for pending data to be
    // written.
    socket.abort();
    if (!connected) {
        add(Kind::Equipment, line.id, name, false, QStringLiteral("sem conexão: %1").arg(error),
            QStringLiteral(
                "verifique se o servidor Aplipack da linha está ligado e escutando nessa porta, e a "
                "rede entre esta máquina e ele"));
        return;
    }
    add(Kind::Equipment, line.id, name, true, QStringLiteral("conectado"));
}

// Shows the device beside the configured name when they differ: if COM3 resolves to /dev/ttyUSB0,
// the text is "COM3 (/dev/ttyUSB0)". A name that resolves to nothing, or to itself, is shown
// alone.
QString portText(const QString &port) {
    const QString path = SerialPortNames::devicePath(port);
    return path.isEmpty() || path == port ? port : QStringLiteral("%1 (%2)").arg(port, path);
}

// Takes the ports from the same setup that SerialLink::load builds, then tries the reader and the
// scale in turn. A reader that fails does not keep the scale from being tried. Opening is the
// whole test: no code is read and no weight is asked for.
void Checker::checkSerial(const Line &line) {
    // Only the company, the line and the station name are filled in; the other fields of the
    // snapshot keep their defaults.
    CycleSnapshot snapshot;
    snapshot.selectedLineCompany = line.company;
    snapshot.selectedLineId = line.id;
    snapshot.stationName = m_request.station;
    SerialStationSetup setup;
    QString error;
    // Without the setup neither port is known, so this single Reader finding stands for the reader
    // and the scale, as its name says.
    if (!SerialLink::load(snapshot, &setup, &error)) {
        add(Kind::Reader, line.id, QStringLiteral("Linha %1: leitor e balança").arg(line.id), false, error,
            QStringLiteral("cadastre a balança padrão e as portas da estação nos parâmetros de balança"));
        return;
    }
    const TParametrizacaoPeriferico &p = setup.parametroPeriferico;

    // The ports are closed directly: closing through the device routines would keep their
    // settings in the work folder.
    {
        const QString name = QStringLiteral("Linha %1: leitor na porta %2")
                                 .arg(line.id)
                                 .arg(portText(p.PortaComunicacaoLeitor));
        SerialPort reader;
        PacketSplitter splitter;
        // There are three outcomes: true means open; false with a failure carries the device's
        // reason; false without one is reported as a port that is not configured.
        const DeviceResult opened = AbrirPortaLeitor(&reader, &splitter, p);
        // Closed before the scale is tried, so the reader does not hold a port the scale's check
        // may need.
        reader.close();
        if (opened)
            add(Kind::Reader, line.id, name, true, QStringLiteral("porta aberta"));
        else
            add(Kind::Reader, line.id, name, false,
                opened.failure ? opened.failure.text.simplified() : QStringLiteral("porta não configurada"),
                QStringLiteral(
                    "ligue o leitor, confira o cabo e o nome da porta (seção [ports] do arquivo de "
                    "configuração, docs/serial-ports.md) e que nenhum outro programa a use"));
    }
    // "I" selects the scale reached by IP address and port; with any other value the scale is
    // opened on a serial port further down.
    if (p.balancaComunicacao == QLatin1String("I")) {
        const QString name = QStringLiteral("Linha %1: balança de rede %2:%3")
                                 .arg(line.id)
                                 .arg(p.balancaIP)
                                 .arg(p.balancaIpPorta);
        TcpClient scale;
        const DeviceResult opened = AbrirPortaBalanca(&scale, p);
        // The wait is skipped when opening already failed, so a wrong setting is reported without
        // spending waitMs.
        const bool connected = !opened.failure && scale.waitForConnected(m_request.waitMs);
        // The opening's own reason comes first; otherwise the socket's text is used. It has to be
        // read before abort, which may clear it.
        const QString text = opened.failure ? opened.failure.text.simplified() : scale.errorString();
        scale.abort();
        if (connected)
            add(Kind::Scale, line.id, name, true, QStringLiteral("conectada"));
        else
            add(Kind::Scale, line.id, name, false, QStringLiteral("sem conexão: %1").arg(text),
                QStringLiteral("verifique se a balança está ligada e na rede, e o IP e a porta do item de "
                               "balança padrão"));
        return;
    }
    const QString name =
        QStringLiteral("Linha %1: balança na porta %2").arg(line.id).arg(portText(p.PortaComunicacao));
    SerialPort scale;
    const DeviceResult opened = AbrirPortaBalanca(&scale, p);
    // Closed before the result is reported, so the port is released whether the check passes or
    // not.
    scale.close();
    if (opened)
        add(Kind::Scale, line.id, name, true, QStringLiteral("porta aberta"));
    else
        add(Kind::Scale, line.id, name, false,
            opened.failure ? opened.failure.text.simplified() : QStringLiteral("porta não configurada"),
            QStringLiteral("ligue a balança, confira o cabo e o nome da porta (seção [ports] do arquivo de "
                           "configuração, docs/serial-ports.md) e que nenhum outro programa a use"));
}

// Gives up to two findings: the client library first, then the PLC's tags reached through it. When
// the library does not load, the tags are not tried and only the first is added.
void Checker::checkTags(const Line &line, const StationRow &station) {
    const QString libName = QStringLiteral("Linha %1 Asuan: biblioteca de tags").arg(line.id);
    QString error;
    const TagLibrary *lib = loadTagLibrary(&error);
    if (!lib) {
        add(Kind::Tags, line.id, libName, false, error,
            QStringLiteral("instale libWTClient.so ao lado do lançador, ou indique o arquivo em "
                           "ORVEX_WTCLIENT_LIBRARY ou na chave plc/library do arquivo de configuração"));
        return;
    }
    add(Kind::Tags, line.id, libName, true, tagLibraryPath());
    // Without a station row there are no tag names to try. run has already reported the missing
    // row, so nothing is added here.
    if (!station.found)
        return;
    const AsuanTags &tags = station.tags;
    const QString name = QStringLiteral("Linha %1 Asuan: tags do PLC em %2").arg(line.id).arg(tags.TagServer);
    const QString tagsFix = QStringLiteral(
        "verifique se o servidor de tags do PLC está ligado e acessível, e os nomes em plc_tag_server, "
        "plc_tag_identificador, plc_tag_read_item1 e plc_tag_write_item1 dos parâmetros da estação");
    // All four names are needed: the server and the identifier to reach the tags, and the read and
    // write items for the readings below. One blank name ends the check before any connection is
    // tried.
    if (tags.TagServer.trimmed().isEmpty() || tags.TagIdent.trimmed().isEmpty() ||
        tags.TagRead.trimmed().isEmpty() || tags.TagWrite.trimmed().isEmpty()) {
        add(Kind::Tags, line.id, name, false, QStringLiteral("nomes de tags não cadastrados"), tagsFix);
        return;
    }
    // A dead server must not hold the check longer than any other peer.
    if (qEnvironmentVariableIsEmpty("WTCLIENT_TIMEOUT_MS"))
        qputenv("WTCLIENT_TIMEOUT_MS", QByteArray::number(qMax(100, m_request.waitMs)));
    // Collects the messages the link reports. The link's callback holds a reference to this list,
    // so it has to be declared before the link and so outlive it.
    QStringList said;
    // Only reads: nothing is written to the tags, the ready signal included.
    AsuanLink link(lib, tags, [&said](const QString &t) { said << t; });
    // The callback given here does nothing; whether the items were connected is read from vERRO on
    // the next line.
    link.connectItems([](const QString &) {});
    // Holds the first thing that went wrong. Each later step runs only while it is empty, so a
    // failed connection is not hidden by the read errors that would follow from it.
    QString failure = link.vERRO();
    QString ready, dataReady;
    if (failure.isEmpty()) {
        // An empty optional is a read that failed; an empty string would still be a value that was
        // read.
        const std::optional<QString> r = link.readReady();
        if (!r)
            failure = QStringLiteral("leitura de %1 falhou: %2").arg(tags.TagWrite, link.lastError());
        else
            ready = *r;
    }
    if (failure.isEmpty()) {
        const AsuanReading reading = link.LeituraEsteira(QString());
        // An invalid box does not count as a failure: the tags answered, and the check asks
        // whether they can be reached, not whether a good box is waiting.
        if (reading.failure && !reading.invalidBox)
            failure = reading.errorMessage() + QStringLiteral(": ") + link.lastError();
        else
            dataReady = reading.dataReady ? QStringLiteral("1") : QStringLiteral("0");
    }
    // The count is taken before disconnecting, and the disconnect comes before the result is
    // looked at, so the link is let go on the failed path too.
    const int items = link.addedItems();
    link.DesconectarThread();
    if (!failure.isEmpty()) {
        // The tag client's own text says why (refused, timed out, unknown tag).
        for (const QString &s : std::as_const(said))
            if (s.startsWith(failure) && s.size() > failure.size()) {
                // Swaps the short reason for the first collected message that starts with it and
                // says more: "X" becomes "X: timed out". The loop has to end here, because the
                // later comparisons would be made against the new text.
                failure = s;
                break;
            }
        add(Kind::Tags, line.id, name, false, failure.simplified(), tagsFix);
        return;
    }
    // The first arg fills %1 with the count. The call with four texts then fills %2 to %5 in one
    // pass, so a percent sign inside a tag name or value is not taken for a placeholder.
    add(Kind::Tags, line.id, name, true,
        QStringLiteral("%1 tags encontradas; %2 = %3, %4 = %5")
            .arg(items)
            .arg(tags.TagWrite, ready, tags.TagIdent, dataReady));
}

// Turns the state of one print queue into one Printer finding. An empty `queue` stands for the
// default queue; with `byPart` the text is part of a queue's name and not the whole of it.
void Checker::checkQueue(const QString &name, const QString &queue, int line, bool byPart) {
    const QueueState state = queueState(queue, m_request.waitMs, byPart);
    // The name shown is the one the lookup came back with, which can differ from the text asked
    // for when it was the default or a part of a name.
    const QString queueName = state.name.isEmpty() ? QStringLiteral("padrão") : state.name;
    switch (state.kind) {
    case QueueState::Ready:
        add(Kind::Printer, line, name, true, QStringLiteral("fila \"%1\" pronta").arg(queueName));
        return;
    case QueueState::ServerDown:
        add(Kind::Printer, line, name, false,
            QStringLiteral("o servidor de impressão (CUPS) não respondeu em %1")
                .arg(seconds(m_request.waitMs)),
            QStringLiteral("inicie o CUPS (systemctl start cups) ou confira CUPS_SERVER"));
        return;
    case QueueState::NotFound:
        // A search by part that finds nothing is worded like a missing default queue; only a queue
        // asked for by its full name is reported as not existing.
        add(Kind::Printer, line, name, false,
            queue.isEmpty() || byPart ? QStringLiteral("não há fila de impressão padrão")
                                      : QStringLiteral("a fila \"%1\" não existe").arg(queue),
            QStringLiteral(
                "instale a impressora no CUPS (lpadmin) e, se for o caso, torne-a padrão (lpoptions -d)"));
        return;
    case QueueState::Stopped:
        add(Kind::Printer, line, name, false,
            QStringLiteral("fila \"%1\" parada (%2)").arg(queueName, state.reasons),
            QStringLiteral("resolva o problema da impressora e reative a fila (cupsenable %1)")
                .arg(queueName));
        return;
    case QueueState::NotAccepting:
        add(Kind::Printer, line, name, false,
            QStringLiteral("fila \"%1\" não aceita trabalhos").arg(queueName),
            QStringLiteral("cupsaccept %1").arg(queueName));
        return;
    }
}

// Tries the forms a printer can take in a fixed order: network address, GENERIC, TSPRN, and last a
// port or a path. A name such as COM1 falls through the first three and reaches the device test.
// Each path adds one finding, and nothing is printed.
void Checker::checkPrinter(const QString &printer, int line) {
    const QString name = QStringLiteral("Impressora \"%1\"").arg(printer);
    if (printer.isEmpty()) {
        add(Kind::Printer, line, QStringLiteral("Impressora"), false,
            QStringLiteral("estação sem impressora (porta_impressora_1)"),
            QStringLiteral(
                "informe a impressora de etiquetas nos parâmetros da estação: tcp://endereço:9100, "
                "GENERIC ou a porta"));
        return;
    }
    if (isNetworkPrinter(printer)) {
        const QString wait = seconds(m_request.waitMs);
        const QString fixNet = QStringLiteral(
            "verifique se a impressora está ligada e na rede, e o endereço em porta_impressora_1");
        QString error;
        // ~HS is ZPL's host status request, which makes the printer answer without printing a
        // label.
        const PrinterStatus status = askNetworkPrinterStatus(printer, m_request.waitMs, &error);
        switch (status) {
        case PrinterStatus::Ready:
            add(Kind::Printer, line, name, true, QStringLiteral("respondeu ao ~HS: pronta"));
            return;
        case PrinterStatus::Unreachable:
            // No connection was made here, so the address or the network is suspected. Silent,
            // below, means no answer came to ~HS within the wait, which points to a device that
            // does not speak ZPL or that hangs.
            add(Kind::Printer, line, name, false,
                error.isEmpty() ? QStringLiteral("sem conexão") : QStringLiteral("sem conexão: ") + error,
                fixNet);
            return;
        case PrinterStatus::Silent:
            add(Kind::Printer, line, name, false, QStringLiteral("sem resposta ao ~HS em %1").arg(wait),
                QStringLiteral("verifique se o endereço é o de uma impressora de etiquetas ZPL e se ela não "
                               "está travada (desligue e ligue)"));
            return;
        case PrinterStatus::PaperOut:
            add(Kind::Printer, line, name, false, QStringLiteral("sem etiquetas (papel)"),
                QStringLiteral("coloque o rolo de etiquetas"));
            return;
        case PrinterStatus::Paused:
            add(Kind::Printer, line, name, false, QStringLiteral("em pausa"),
                QStringLiteral("tire a impressora da pausa no painel"));
            return;
        case PrinterStatus::HeadOpen:
            add(Kind::Printer, line, name, false, QStringLiteral("cabeça aberta"),
                QStringLiteral("feche a cabeça de impressão"));
            return;
        case PrinterStatus::RibbonOut:
            add(Kind::Printer, line, name, false, QStringLiteral("sem fita"),
                QStringLiteral("coloque a fita"));
            return;
        }
        return;
    }
    if (printer.compare(QLatin1String("GENERIC"), Qt::CaseInsensitive) == 0) {
        // The first installed queue whose name holds the word, as a label run picks it.
        return checkQueue(name, QStringLiteral("Generic"), line, true);
    }
    // The empty queue name asks for the default queue. Unlike GENERIC the name is compared with
    // its case, so "tsprn" goes on to the device test.
    if (printer == QLatin1String("TSPRN"))
        return checkQueue(name, QString(), line);
    const QString path = printerDevicePath(printer);
    if (path.isEmpty()) {
        add(Kind::Printer, line, name, false, QStringLiteral("porta não reconhecida"),
            QStringLiteral(
                "use tcp://endereço:porta, GENERIC, TSPRN, COMn, LPTn ou o caminho de um dispositivo"));
        return;
    }
    const QFileInfo info(path);
    // A path under /dev/ names a device that has to be there already; any other path may be a
    // plain file that the first print creates.
    const bool device = path.startsWith(QLatin1String("/dev/"));
    // A missing /dev/lp0 fails, while a missing /tmp/label.zpl passes when /tmp can be written. An
    // existing target has to be writable itself. Only existence and permission are looked at;
    // nothing is opened or sent.
    const bool writable =
        device ? info.exists() && info.isWritable()
               : (info.exists() ? info.isWritable() : QFileInfo(info.absolutePath()).isWritable());
    if (writable)
        add(Kind::Printer, line, name, true, QStringLiteral("%1 pode ser escrito").arg(path));
    else
        add(Kind::Printer, line, name, false,
            info.exists() || !device ? QStringLiteral("%1 não pode ser escrito").arg(path)
                                     : QStringLiteral("%1 não existe").arg(path),
            QStringLiteral("ligue a impressora, confira o nome da porta (seção [ports]) e se o usuário da "
                           "estação pode escrever nela (grupo lp ou dialout)"));
}

} // namespace CommissioningParts
