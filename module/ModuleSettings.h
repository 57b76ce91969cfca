#pragma once

#include <QString>

// The module's one settings file: database URI, role, default company, serial port names, the
// standard message window's sound. By default `producaoautomatizada.ini` in the user's
// configuration folder (for the host launcher ~/.config/producaoautomatizada/), or the file that
// ORVEX_SETTINGS_FILE names (a demo or a commissioning run keeps its own); the host or a test may
// point it elsewhere. Every reader asks here, so they all read the same file.
namespace ModuleSettings {
QString file();
// Empty: back to the default file.
void setFile(const QString &path);
} // namespace ModuleSettings
