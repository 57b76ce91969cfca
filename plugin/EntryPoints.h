#pragma once

#include <QtGlobal>

// What the host calls, in this order: DBSync once, Ex_F_ProducaoAutomatizada any number of times,
// LibExit once. `handle` of DBSync is the name (UTF-8, NUL-terminated) of the open QSqlDatabase
// connection that the host created on its user-interface thread.
extern "C" {
Q_DECL_EXPORT void DBSync(void *application, void *handle, void *reserved);
Q_DECL_EXPORT void Ex_F_ProducaoAutomatizada(void *owner, bool modal);
Q_DECL_EXPORT void LibExit();
}
