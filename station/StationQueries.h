#pragma once

#include <QString>

class DbDataset;

// Statements of the station window's queries; they run unchanged on both engines.
namespace StationQueries {
// Lines selectable at this station, with the pseudo-line "TODAS" (id 0); ordered by descricao.
QString empresa();
// Production parameters of a company. Parameter: codigo_empresa.
QString parametros();
// The station's scale and peripheral parameters, its default item's values overriding the
// station's. Parameters: NOME_ESTACAO, CODIGO_EMPRESA.
QString productionParameters();
// Manual-exit processes of a line. Parameter: ID_LINHA_PRODUCAO.
QString processo();
// This user's active automated lines of one supplier ("Aplipack", "Torfresma").
QString supplierLines(const QString &supplier);
// Production log of a day and line (0: every line), newest first, with the row's lot entry and its
// pre-label's current net weight (what a row without lot entry shows as its net weight).
// Parameters: data_criacao, id_linha_producao.
QString mainTable();
// The same rows with an id above :ultimo_id only.
QString mainTableAbove();
// Reopens Q_ListError on the statement below: one row per code of the printed table, with what
// it shows.
void openListError(DbDataset &listError);
// The table of error codes, built from constants bound as parameters CODIGOn, DESCRICAOn,
// LABEL1n, LABEL2n for n = 0 .. count-1.
QString listError(int count);
} // namespace StationQueries
