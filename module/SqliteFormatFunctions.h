#pragma once

struct sqlite3;

// formatar_numero, formatar_data and rpad, as PostgreSQL has them (sql/postgres/routines.sql).
void registerSqliteFormatFunctions(sqlite3 *db);
