/*
 * Holds the table that ties each mode's name and help text to a function building it, and the one
 * function that prints status lines. The help text is made from the same table, so an entry added
 * here appears there too.
 */
#include "Mode.h"

#include "AsuanMode.h"
#include "DeviceModes.h"
#include "LineModes.h"
#include "PrinterMode.h"

#include <cstdio>

namespace linesim {

void say(const QString &line) {
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    // Output to a pipe is buffered in blocks, so without the flush a script would see the lines
    // late.
    std::fflush(stdout);
}

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Each make() call builds a new mode that the caller owns.
const QList<ModeInfo> &modes() {
    static const QList<ModeInfo> all{
        {"reader", "barcode reader on a pseudo-terminal",
         [](const Options &o) {
             return std::make_unique<DeviceMode>(DeviceMode::Kind::Reader, DeviceMode::Link::PseudoTerminal,
                                                 o);
         }},
        {"scale", "scale on a pseudo-terminal",
         [](const Options &o) {
             // This scale and the TCP one are the same class and differ in the link alone.
             return std::make_unique<DeviceMode>(DeviceMode::Kind::Scale, DeviceMode::Link::PseudoTerminal,
                                                 o);
         }},
        {"scale-tcp", "scale with a network interface, on a TCP port",
         [](const Options &o) {
             return std::make_unique<DeviceMode>(DeviceMode::Kind::Scale, DeviceMode::Link::Tcp, o);
         }},
        {"torfresma", "Torfresma line: TCP client of the station, waits for its replies",
         [](const Options &o) { return std::make_unique<TorfresmaMode>(o); }},
        {"aplipack", "Aplipack line server: the station connects and receives the boxes",
         [](const Options &o) { return std::make_unique<AplipackMode>(o); }},
        {"asuan", "Asuan line PLC: tags on an OPC UA server (node-opcua), boxes by the tag handshake",
         [](const Options &o) { return std::make_unique<AsuanMode>(o); }},
        {"printer", "network label printer: answers the status request, keeps the labels",
         [](const Options &o) { return std::make_unique<PrinterMode>(o); }},
    };
    return all;
}

} // namespace linesim
