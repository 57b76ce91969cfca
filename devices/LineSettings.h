#pragma once

#include "PeripheralParameters.h"

class SerialPort;

// Puts a station's line settings on a serial port before it opens. A baud rate outside the
// device's accepted list, or data bits outside 5 to 8, leave the port's current setting.
namespace LineSettings {

void applyScale(SerialPort &port, const TParametrizacaoPeriferico &params);
void applyReader(SerialPort &port, const TParametrizacaoPeriferico &params);

} // namespace LineSettings
