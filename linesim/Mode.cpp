#include "Mode.h"

#include "DeviceModes.h"

namespace linesim {

const QList<ModeInfo> &modes() {
    static const QList<ModeInfo> all{
        {"reader", "barcode reader on a pseudo-terminal",
         [](const Options &o) {
             return std::make_unique<DeviceMode>(DeviceMode::Kind::Reader, DeviceMode::Link::PseudoTerminal,
                                                 o);
         }},
        {"scale", "scale on a pseudo-terminal",
         [](const Options &o) {
             return std::make_unique<DeviceMode>(DeviceMode::Kind::Scale, DeviceMode::Link::PseudoTerminal,
                                                 o);
         }},
        {"scale-tcp", "scale with a network interface, on a TCP port",
         [](const Options &o) {
             return std::make_unique<DeviceMode>(DeviceMode::Kind::Scale, DeviceMode::Link::Tcp, o);
         }},
    };
    return all;
}

} // namespace linesim
