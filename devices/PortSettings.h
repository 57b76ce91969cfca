#pragma once

#include <QString>

class SerialPort;

// "PORT.INI" in the work folder: the name and line settings of the last serial port closed, so that
// a port can be opened again without parameters. An INI file of our own:
//
//   [SerialPort]
//   Port=COM3
//   BaudRate=9600
//   DataBits=8
//   StopBits=1          ; 1, 1.5 or 2
//   Parity=None         ; None, Even, Odd, Mark, Space
//   FlowControl=None    ; None, Hardware, Software
namespace PortSettings {

inline const QString FileName = QStringLiteral("PORT.INI");

// False when the file could not be written.
bool store(const SerialPort &port, const QString &file);
// Applies every setting the file holds with a valid value; anything else stays as it is.
void load(SerialPort &port, const QString &file);

} // namespace PortSettings
