/*
 * Inline helpers for SQLite function callbacks: they fetch the session registered as user data,
 * decode arguments to QString and return text or errors as UTF-8.
 */
#pragma once

#include "SqliteFunctions.h"

#include <QString>
#include <sqlite3.h>

// Moving values between the functions registered on SQLite connections and Qt's types.
namespace SqliteValues {

inline SqliteSession *sessionOf(sqlite3_context *ctx) {
    return static_cast<SqliteSession *>(sqlite3_user_data(ctx));
}

inline QString argText(sqlite3_value *v) {
    // The text call comes before the byte count because it may convert the value; SQL NULL gives a
    // null QString.
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(v));
    return text ? QString::fromUtf8(text, sqlite3_value_bytes(v)) : QString();
}

inline void resultText(sqlite3_context *ctx, const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 dies on return.
    sqlite3_result_text(ctx, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

inline void resultError(sqlite3_context *ctx, const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_result_error(ctx, utf8.constData(), int(utf8.size()));
}

} // namespace SqliteValues
