#pragma once

#include "WTClient.h"

#include <QMutex>
#include <QString>

// The entry points the station needs, by name, in one list for the record below and its binding.
// clang-format off
#define ORVEX_TAG_ENTRY_POINTS(X)                                                                       \
    X(ConnectOPC) X(AddOPCGroup) X(NumberOfOPCItems) X(GetOPCItemName) X(AddOPCItem) X(ReadOPCItem)     \
    X(ConvertFileTimeToVBDate) X(WriteOPCItem) X(RemoveOPCItem) X(RemoveOPCGroup) X(DisconnectOPC)
// clang-format on

// The entry points of the PLC tag client library, bound by name. A test may fill one with its own
// functions. Every call goes through `callLock`, so the reading thread and the user-interface
// thread never call into the library at the same time.
struct TagLibrary {
#define ORVEX_TAG_ENTRY_POINTER(name) decltype(&::name) name = nullptr;
    ORVEX_TAG_ENTRY_POINTS(ORVEX_TAG_ENTRY_POINTER)
#undef ORVEX_TAG_ENTRY_POINTER
    // Optional: the text of the calling thread's last failure.
    decltype(&::GetOPCLastError) GetOPCLastError = nullptr;

    mutable QMutex callLock;

    // The last failure's text, or empty; call with `callLock` held.
    QString lastError() const;
};

// Where the library is looked for: ORVEX_WTCLIENT_LIBRARY, else the key plc/library of the module's
// settings file, else libWTClient.so in the folder of the host's executable.
QString tagLibraryPath();

// Loads the library at `path` (default: tagLibraryPath()) and binds its entry points.
// A library once loaded stays loaded for the process. nullptr with `error` when the file is missing,
// does not load or lacks an entry point.
const TagLibrary *loadTagLibrary(QString *error, const QString &path = QString());

// From now on `path` gives `lib` (which the caller keeps), as if loaded from there: a test's
// stand-in for the library. nullptr takes it back.
void registerTagLibrary(const QString &path, const TagLibrary *lib);
