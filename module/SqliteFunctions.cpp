/*
 * Registers SQL functions for the clock, session values, date arithmetic and sequences on a SQLite
 * connection. Dates travel as text: the date functions parse their argument with one helper and
 * answer null when it is no date. The session is attached to the functions as user data, and the
 * last one registered here also takes over its deletion.
 */
#include "SqliteFunctions.h"

#include "SqliteFormatFunctions.h"

#include "SqliteValues.h"
#include <QDateTime>
#include <QRegularExpression>
#include <sqlite3.h>

using namespace SqliteValues;

namespace {

const char *const kDateFormat = "yyyy-MM-dd HH:mm:ss";

// Dates are stored as text; a date-only text counts as midnight.
QDateTime argDate(sqlite3_value *v) {
    const QString text = argText(v);
    QDateTime dt = QDateTime::fromString(text, QLatin1String(kDateFormat));
    // Only the first ten characters count here, so "2024-03-05T10:20:30" becomes midnight of that
    // day. Text that is no date either stays invalid, which callers must check.
    if (!dt.isValid())
        dt = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd")).startOfDay();
    return dt;
}

void agora(sqlite3_context *ctx, int, sqlite3_value **) {
    resultText(ctx, QDateTime::currentDateTime().toString(QLatin1String(kDateFormat)));
}

void segundosAgora(sqlite3_context *ctx, int, sqlite3_value **) {
    sqlite3_result_int64(ctx, QDateTime::currentSecsSinceEpoch());
}

void usuarioSessao(sqlite3_context *ctx, int, sqlite3_value **) {
    resultText(ctx, sessionOf(ctx)->user);
}

void orvexSessao(sqlite3_context *ctx, int, sqlite3_value **) {
    resultText(ctx, sessionOf(ctx)->sessionId);
}

void dataSemHora(sqlite3_context *ctx, int, sqlite3_value **argv) {
    const QDateTime dt = argDate(argv[0]);
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || !dt.isValid())
        return sqlite3_result_null(ctx);
    resultText(ctx, dt.date().startOfDay().toString(QLatin1String(kDateFormat)));
}

void somaDias(sqlite3_context *ctx, int, sqlite3_value **argv) {
    const QDateTime dt = argDate(argv[0]);
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL ||
        !dt.isValid())
        return sqlite3_result_null(ctx);
    // Fractions of a day are allowed: 1.5 gives 129600 seconds. Rounding keeps a value such as
    // 1.0/24 at exactly 3600.
    const qint64 seconds = qRound64(sqlite3_value_double(argv[1]) * 86400.0);
    resultText(ctx, dt.addSecs(seconds).toString(QLatin1String(kDateFormat)));
}

// Zero-padded 24-hour text compares in time order, "07:30" before "14:00", which the shift query
// of the routines relies on.
void horaMinuto(sqlite3_context *ctx, int, sqlite3_value **argv) {
    const QDateTime dt = argDate(argv[0]);
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || !dt.isValid())
        return sqlite3_result_null(ctx);
    resultText(ctx, dt.toString(QStringLiteral("HH:mm")));
}

// Advances the sequence row atomically; the write commits with the calling statement.
void proximoValor(sqlite3_context *ctx, int, sqlite3_value **argv) {
    // The schema goes into the SQL text, so the pattern admits plain identifiers only.
    static const QRegularExpression name(
        QStringLiteral(R"(^\s*([A-Za-z_][A-Za-z0-9_]*)\.([A-Za-z_][A-Za-z0-9_]*)\s*$)"));
    const QString full = argText(argv[0]);
    const QRegularExpressionMatch m = name.match(full);
    if (!m.hasMatch())
        return resultError(ctx, QStringLiteral("sequence \"%1\" does not exist").arg(full.trimmed()));
    sqlite3 *db = sqlite3_context_db_handle(ctx);
    // For "orvex_fis.sq_x" this updates the row "sq_x" of orvex_fis.sequencia; a stored 41 becomes
    // 42, and 42 is returned.
    const QByteArray sql =
        QStringLiteral("UPDATE %1.sequencia SET valor = valor + 1 WHERE nome = ? RETURNING valor")
            .arg(m.captured(1).toLower())
            .toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return resultError(ctx, QStringLiteral("sequence \"%1\" does not exist").arg(full.trimmed()));
    }
    const QByteArray seq = m.captured(2).toLower().toUtf8();
    sqlite3_bind_text(stmt, 1, seq.constData(), -1, SQLITE_TRANSIENT);
    // One step is enough: SQLite makes all changes of a RETURNING statement before it hands out
    // the first row.
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        sqlite3_result_int64(ctx, sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
        return;
    }
    // Done without a row means that no sequence has this name. The message is copied before
    // finalizing, which may change the connection's error state.
    const QString error = rc == SQLITE_DONE
                              ? QStringLiteral("sequence \"%1\" does not exist").arg(full.trimmed())
                              : QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    resultError(ctx, error);
}

void deleteSession(void *p) {
    delete static_cast<SqliteSession *>(p);
}

void add(sqlite3 *db, const char *name, int args, void (*fn)(sqlite3_context *, int, sqlite3_value **),
         SqliteSession *session, int flags, void (*destroy)(void *) = nullptr) {
    sqlite3_create_function_v2(db, name, args, SQLITE_UTF8 | flags, session, fn, nullptr, nullptr, destroy);
}

} // namespace

void registerSqliteFunctions(sqlite3 *db, SqliteSession *session) {
    // The session dies with the connection: the destroy callback of the last function owns it.
    add(db, "agora", 0, agora, session, SQLITE_INNOCUOUS);
    add(db, "segundos_agora", 0, segundosAgora, session, SQLITE_INNOCUOUS);
    add(db, "usuario_sessao", 0, usuarioSessao, session, SQLITE_INNOCUOUS);
    add(db, "data_sem_hora", 1, dataSemHora, session, SQLITE_INNOCUOUS | SQLITE_DETERMINISTIC);
    add(db, "soma_dias", 2, somaDias, session, SQLITE_INNOCUOUS | SQLITE_DETERMINISTIC);
    add(db, "hora_minuto", 1, horaMinuto, session, SQLITE_INNOCUOUS | SQLITE_DETERMINISTIC);
    // Neither innocuous nor deterministic, because each call writes and yields a new value.
    add(db, "proximo_valor", 1, proximoValor, session, 0);
    // SQLite runs the destroy callback on close, but also when a function of the same name and
    // argument count replaces this one. Registering it again would therefore delete the session
    // while the other functions still point to it.
    add(db, "orvex_sessao", 0, orvexSessao, session, SQLITE_INNOCUOUS, deleteSession);
    registerSqliteFormatFunctions(db);
}
