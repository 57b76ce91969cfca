#pragma once

#include <QString>
#include <chrono>

// The module's one settings file: database URI, role, default company, serial port names, the
// standard message window's sound. By default `producaoautomatizada.ini` in the user's
// configuration folder (for the host launcher ~/.config/producaoautomatizada/), or the file that
// ORVEX_SETTINGS_FILE names (a demo or a commissioning run keeps its own); the host or a test may
// point it elsewhere. Every reader asks here, so they all read the same file.
namespace ModuleSettings {
QString file();
// Empty: back to the default file.
void setFile(const QString &path);

// The label generator's pause after each printed label, for the printer to finish the label:
// ORVEX_LABEL_PAUSE_MS when set to a whole number of milliseconds, else the file's
// labels/pause_ms, else 800 ms.
std::chrono::milliseconds labelPause();

// The station's own files (intake journal): ORVEX_DATA_FOLDER when set, else the file's
// station/data_folder, else `producaoautomatizada` in the user's data folder (where the
// monitoring log keeps its own folder).
QString dataFolder();

// How many days the intake journal keeps the entries that ended: ORVEX_JOURNAL_KEEP_DAYS when set
// to a whole number, else the file's journal/keep_days, else 7. Less than one day means 7.
int journalKeepDays();

// How long a SQLite statement waits for another connection's write lock before it fails:
// ORVEX_SQLITE_BUSY_MS when set, else the file's database/busy_timeout_ms, else 5 s, so that
// a stop asked meanwhile still ends within its 10 s.
std::chrono::milliseconds sqliteBusyTimeout();
} // namespace ModuleSettings
