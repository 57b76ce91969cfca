#pragma once

#include <QString>

// Maps the port names kept in the database (COM3 ...) to Linux devices:
//  1. a name that begins with "/" is the device's path, taken as it is;
//  2. a name listed in the [ports] section of the module's settings file (ModuleSettings, e.g.
//     COM3=/dev/ttyUSB0)
//     takes the device given there; names are matched without regard to case;
//  3. COMn, n from 1, is /dev/ttyS(n-1), the numbering of the kernel's own serial ports;
//  4. any other name is a device of /dev (ttyACM0 is /dev/ttyACM0).
// docs/serial-ports.md tells how to set a station up.
namespace SerialPortNames {

// The device path of `name`; empty for a blank name.
QString devicePath(const QString &name);

// The device that the [ports] section gives for `name` (rule 2 alone); empty when none.
QString mappedPath(const QString &name);

// The names that scale detection walks after the port's current one.
constexpr int PrimeiraPortaDetectada = 1;
constexpr int UltimaPortaDetectada = 20;

} // namespace SerialPortNames
