// The host's stored routines on SQLite: the same names, arguments and results as the
// PL/pgSQL and SQL functions of sql/postgres/routines.sql. Routines that read or write tables
// run nested statements on the calling connection; their writes commit with the statement
// that called them. Where a routine is plain SQL, the statement here is the same as the
// PostgreSQL body, so both engines compute the same thing.

#include "SqliteFunctions.h"

#include "SqliteValues.h"
#include <QDateTime>
#include <QRegularExpression>
#include <cmath>
#include <sqlite3.h>

using namespace SqliteValues;

namespace {

bool isNull(sqlite3_value *v) {
    return sqlite3_value_type(v) == SQLITE_NULL;
}

// What a nested statement produces for the caller.
enum class Result { None, FirstColumn, FirstColumnAsDouble };

// Runs `sql` with the routine's arguments bound to ?1..?n. With a result wanted, the first
// column of the first row becomes the routine's result (null when there is no row).
void runNested(sqlite3_context *ctx, const char *sql, int argc, sqlite3_value **argv, Result result) {
    sqlite3 *db = sqlite3_context_db_handle(ctx);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        resultError(ctx, QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_finalize(stmt);
        return;
    }
    for (int i = 0; i < argc; ++i)
        sqlite3_bind_value(stmt, i + 1, argv[i]);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && result != Result::None) {
        if (result == Result::FirstColumnAsDouble && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
            sqlite3_result_double(ctx, sqlite3_column_double(stmt, 0));
        else
            sqlite3_result_value(ctx, sqlite3_column_value(stmt, 0));
        sqlite3_finalize(stmt);
        return;
    }
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE)
        resultError(ctx, QString::fromUtf8(sqlite3_errmsg(db)));
    else
        sqlite3_result_null(ctx);
    sqlite3_finalize(stmt);
}

// Session formats are fixed on SQLite (dates are text in one form): nothing to set.
void setNlsParameters(sqlite3_context *ctx, int, sqlite3_value **) {
    sqlite3_result_null(ctx);
}

// Makes the company the connection's current company.
void setEmpresa(sqlite3_context *ctx, int, sqlite3_value **argv) {
    const int type = sqlite3_value_numeric_type(argv[0]);
    const double empresa = sqlite3_value_double(argv[0]);
    if ((type != SQLITE_INTEGER && type != SQLITE_FLOAT) || empresa != std::trunc(empresa) ||
        std::fabs(empresa) > 2147483647.0)
        return resultError(ctx, QStringLiteral("Empresa inválida: %1").arg(argText(argv[0])));
    sessionOf(ctx)->empresa = int(empresa);
    sqlite3_result_null(ctx);
}

// The connection's current company; 1 until one is set.
void getEmpresa(sqlite3_context *ctx, int, sqlite3_value **) {
    sqlite3_result_int(ctx, sessionOf(ctx)->empresa);
}

// User message for a raw error text: the first line without the leading error codes
// ("ERROR:", "ORA-20001:", "ERRO_12:", ...), or a generic message when nothing is left.
void mensagemErro(sqlite3_context *ctx, int, sqlite3_value **argv) {
    static const QRegularExpression prefix(
        QStringLiteral(R"(^\s*([A-Za-z]+[-_ ]?[0-9]+|ERRO|ERROR|FATAL)\s*:\s*)"),
        QRegularExpression::CaseInsensitiveOption);
    QString text = argText(argv[0]);
    for (;;) {
        const QRegularExpressionMatch m = prefix.match(text);
        if (!m.hasMatch() || m.capturedLength() == 0)
            break;
        text.remove(0, m.capturedLength());
    }
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text = text.section(QLatin1Char('\n'), 0, 0);
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype from = 0, to = text.size();
    while (from < to && blank(text.at(from)))
        ++from;
    while (to > from && blank(text.at(to - 1)))
        --to;
    text = text.mid(from, to - from);
    if (text.isEmpty())
        text = QStringLiteral("Ocorreu um erro inesperado. Consulte as informações técnicas.");
    resultText(ctx, text);
}

// Records the inconsistencies that accounting runs of this connection left pending.
void gravaInconsistencia(sqlite3_context *ctx, int, sqlite3_value **) {
    runNested(ctx,
              "INSERT INTO orvex_fis.inconsistencia_contabilizacao"
              " (id_inconsistencia_contabilizacao, sessao, codigo_empresa, data, chave, especie, documento,"
              " descricao_erro)"
              " SELECT proximo_valor('orvex_fis.sq_inconsistencia_contabilizacao'), p.sessao, "
              "p.codigo_empresa, p.data,"
              " p.chave, p.especie, p.documento, p.descricao_erro"
              " FROM orvex_fis.inconsistencia_pendente p"
              " WHERE p.sessao IS orvex_sessao()"
              " ORDER BY p.id_inconsistencia_pendente",
              0, nullptr, Result::None);
}

// Forgets the inconsistencies pending for this connection.
void zeraInconsistencia(sqlite3_context *ctx, int, sqlite3_value **) {
    runNested(ctx, "DELETE FROM orvex_fis.inconsistencia_pendente WHERE sessao IS orvex_sessao()", 0, nullptr,
              Result::None);
}

// Records that a label layout was used now.
void setarDataUtilizacao(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    runNested(ctx, "UPDATE orvex_ven.layout_exp SET data_utilizacao = agora() WHERE id_layout_exp = ?1", argc,
              argv, Result::None);
}

// Stores the serial port found for a scale item (blanks around the name removed).
void setarPortaSerialBalanca(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    runNested(ctx,
              "UPDATE orvex_pcp.parametro_balanca_item SET porta = trim(?2)"
              " WHERE id_parametro_balanca_item = ?1",
              argc, argv, Result::None);
}

// 1 when the order has no shift or the time of day lies in its shift (a shift ending before
// it starts runs past midnight); 0 outside its shift; null for an unknown order.
void visualizaOpTurno(sqlite3_context *ctx, int, sqlite3_value **argv) {
    runNested(ctx,
              "SELECT CASE"
              " WHEN t.id_turno IS NULL OR tu.id_turno IS NULL THEN 1"
              " WHEN hora_minuto(tu.hora_inicio) <= hora_minuto(tu.hora_fim) THEN"
              "  CASE WHEN hora_minuto(agora()) >= hora_minuto(tu.hora_inicio)"
              "        AND hora_minuto(agora()) < hora_minuto(tu.hora_fim) THEN 1 ELSE 0 END"
              " ELSE CASE WHEN hora_minuto(agora()) >= hora_minuto(tu.hora_inicio)"
              "             OR hora_minuto(agora()) < hora_minuto(tu.hora_fim) THEN 1 ELSE 0 END"
              " END"
              " FROM orvex_pcp.tabela_pcp t"
              " LEFT JOIN orvex_pcp.turno tu ON tu.id_turno = t.id_turno"
              " WHERE t.id_tabela_pcp = ?1",
              1, argv, Result::FirstColumn);
}

// Production state of an order from its working-hours history.
void situacaoTabelaPcp(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    runNested(ctx,
              "SELECT CASE"
              " WHEN t.situacao <> 'A' THEN 'Concluída'"
              " WHEN h.id_historico_horas_tabela_pcp IS NULL THEN 'Não Iniciada'"
              " WHEN h.situacao = 'P' THEN 'Parada'"
              " WHEN h.data_fim IS NULL AND h.situacao IN ('A', 'S') THEN 'Iniciada'"
              " ELSE 'Finalizada'"
              " END"
              " FROM orvex_pcp.tabela_pcp t"
              " LEFT JOIN orvex_pcp.historico_horas_tabela_pcp h"
              " ON h.id_historico_horas_tabela_pcp ="
              " (SELECT max(h2.id_historico_horas_tabela_pcp) FROM orvex_pcp.historico_horas_tabela_pcp h2"
              " WHERE h2.id_tabela_pcp = t.id_tabela_pcp)"
              " WHERE t.id_tabela_pcp = ?1",
              argc, argv, Result::FirstColumn);
}

// State of the order's latest history row (A, S, P, F); null without history.
void situacaoHistorico(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    runNested(ctx,
              "SELECT h.situacao FROM orvex_pcp.historico_horas_tabela_pcp h"
              " WHERE h.id_tabela_pcp = ?1"
              " ORDER BY h.id_historico_horas_tabela_pcp DESC LIMIT 1",
              argc, argv, Result::FirstColumn);
}

// Label of a separation lot from the destination's mask (AAAA, AA, MM, DD, PRODUTO, LOTE).
void etiquetaLote(sqlite3_context *ctx, int, sqlite3_value **argv) {
    QString mask = argText(argv[3]).trimmed();
    if (mask.isEmpty())
        mask = QStringLiteral("DDMMAA-PRODUTO-LOTE");
    const QString dateText = argText(argv[0]);
    QDateTime date = QDateTime::fromString(dateText, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!date.isValid())
        date = QDate::fromString(dateText.left(10), QStringLiteral("yyyy-MM-dd")).startOfDay();
    const auto datePart = [&](const char *format) {
        return date.isValid() ? date.toString(QLatin1String(format)) : QString();
    };
    QString lote;
    if (!isNull(argv[2])) {
        lote = QString::number(qint64(std::trunc(sqlite3_value_double(argv[2]))));
        if (lote.size() < 3)
            lote = lote.rightJustified(3, QLatin1Char('0'));
    }
    // Date tokens first, so that the inserted code and number are never taken for tokens.
    mask.replace(QLatin1String("AAAA"), datePart("yyyy"));
    mask.replace(QLatin1String("AA"), datePart("yy"));
    mask.replace(QLatin1String("MM"), datePart("MM"));
    mask.replace(QLatin1String("DD"), datePart("dd"));
    mask.replace(QLatin1String("PRODUTO"), argText(argv[1]));
    mask.replace(QLatin1String("LOTE"), lote);
    resultText(ctx, mask);
}

// Gross weight of a box: net + packages x tare (the packaging's weight when the tare is 0 or
// null) + pieces x the wrap of each piece for products wrapped piece by piece. Kg.
void pesoBrutoProduto(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    runNested(ctx,
              "SELECT COALESCE(?2, 0)"
              " + COALESCE(?4, 0) * CASE WHEN COALESCE(?5, 0) > 0 THEN ?5 ELSE COALESCE(e.peso, 0) END"
              " + COALESCE(?3, 0) * CASE WHEN pr.embalagem_individual = 1"
              "                          THEN COALESCE(e.peso_embalagem_plastica, 0) ELSE 0 END"
              " FROM (SELECT 1) um"
              " LEFT JOIN orvex_ven.produto pr ON pr.sequencial_produto = ?1"
              " LEFT JOIN orvex_ven.embalagem e ON e.id_embalagem = pr.id_embalagem",
              argc, argv, Result::FirstColumnAsDouble);
}

void add(sqlite3 *db, const char *name, int args, void (*fn)(sqlite3_context *, int, sqlite3_value **),
         SqliteSession *session, int flags = 0) {
    sqlite3_create_function_v2(db, name, args, SQLITE_UTF8 | flags, session, fn, nullptr, nullptr, nullptr);
}

} // namespace

void registerSqliteRoutines(sqlite3 *db, SqliteSession *session) {
    add(db, "set_nls_parameters", 0, setNlsParameters, session);
    add(db, "pkg_orvex_set_empresa", 1, setEmpresa, session);
    add(db, "pkg_orvex_get_empresa", 0, getEmpresa, session, SQLITE_INNOCUOUS);
    add(db, "pkg_erro_mensagem_erro", 1, mensagemErro, session, SQLITE_INNOCUOUS | SQLITE_DETERMINISTIC);
    add(db, "pkg_inconsistencia_contabil_grava_inconsistencia", 0, gravaInconsistencia, session);
    add(db, "pkg_inconsistencia_contabil_zera_inconsistencia", 0, zeraInconsistencia, session);
    add(db, "pkg_layout_exp_setar_data_utilizacao", 1, setarDataUtilizacao, session);
    add(db, "pkg_parametro_balanca_item_setar_porta_serial_balanca", 2, setarPortaSerialBalanca, session);
    add(db, "pkg_linha_producao_visualiza_op_turno", 3, visualizaOpTurno, session);
    add(db, "pkg_historico_horas_tabela_pcp_situacao_tabela_pcp", 1, situacaoTabelaPcp, session);
    add(db, "pkg_historico_horas_tabela_pcp_situacao_historico", 1, situacaoHistorico, session);
    add(db, "pkg_lote_separacao_etiqueta_lote", 4, etiquetaLote, session,
        SQLITE_INNOCUOUS | SQLITE_DETERMINISTIC);
    add(db, "peso_bruto_produto", 5, pesoBrutoProduto, session);
}
