/*
 * Checks a station from the database outwards: connection, schema and lines first, then for each
 * line the station's row, the equipment, the printer and the layouts. Checker::run sets the order
 * and stops early only where nothing further could be tried. Findings go through add into
 * m_checks, and run returns that list. The queries here use m_db, so openDatabase has to succeed
 * first, and checkSchema has to run before the lines are read because it sets m_hasLines.
 * Commissioning::run owns the named connection around the Checker.
 */
#include "Commissioning.h"

#include "AsuanLink.h"
#include "CommissioningChecker.h"
#include "Cycle.h"
#include "LineLink.h"
#include "SerialLink.h"
#include "TagLibrary.h"
#include "devices/Rotinas.h"
#include "devices/SerialPortNames.h"
#include "labels/Cups.h"
#include "labels/LayoutFieldQuery.h"
#include "labels/LayoutParameters.h"
#include "labels/NetworkPrinter.h"
#include "labels/PrinterOutput.h"
#include "labels/U_EtiquetaZPL.h"
#include "labels/ValueText.h"
#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "module/SchemaInstaller.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QTcpSocket>
#include <algorithm>
#include <map>

namespace CommissioningParts {

// A failed equipment, printer or layout check does not end the run; a database that does not open,
// an absent line table or a failing line query does. The findings gathered so far are returned in
// each case.
QList<CommissioningCheck> Checker::run() {
    if (!openDatabase())
        return m_checks;
    // The result is not used: with objects missing the run still goes on, as long as
    // linha_producao is among those present.
    checkSchema();
    // Without the station's tables there are no lines to look at.
    if (!m_hasLines)
        return m_checks;
    QList<Line> lines;
    try {
        lines = linesToCheck();
    } catch (const AppError &e) {
        add(Kind::Line, 0, QStringLiteral("Linhas de produção"), false, e.message(),
            QStringLiteral("confira o esquema do banco (orvex_pcp.linha_producao)"));
        return m_checks;
    }
    // One row per company, so lines of the same company share one query and one Station finding.
    std::map<int, StationRow> stations;
    // Printers already checked, by their configured text. One shared by several lines is asked
    // once, and its finding carries the id of the first line that led to it.
    QSet<QString> printers;
    for (const Line &line : std::as_const(lines)) {
        if (!stations.count(line.company)) {
            StationRow row;
            try {
                row = stationRow(line.company);
            } catch (const AppError &e) {
                add(Kind::Station, 0, QStringLiteral("Estação \"%1\"").arg(m_request.station), false,
                    e.message(), QStringLiteral("confira orvex_pcp.parametro_balanca"));
            }
            // Stored even when the query threw, with found still false, so the company's next line
            // does not repeat the query.
            stations[line.company] = row;
            if (row.found)
                add(Kind::Station, 0, QStringLiteral("Estação \"%1\"").arg(m_request.station), true,
                    QStringLiteral("parâmetros da empresa %1 cadastrados").arg(line.company));
            else
                add(Kind::Station, 0, QStringLiteral("Estação \"%1\"").arg(m_request.station), false,
                    QStringLiteral("sem parâmetros na empresa %1 (orvex_pcp.parametro_balanca)")
                        .arg(line.company),
                    QStringLiteral(
                        "cadastre a estação com este nome nos parâmetros de balança da empresa, ou "
                        "use --station com o nome já cadastrado"));
        }
        // The entry exists by now, so operator[] only looks it up here.
        const StationRow &station = stations[line.company];
        // Runs without a station row too: the equipment's address comes from the line, and
        // checkTags tests station.found itself.
        checkEquipment(line, station);
        if (station.found && !printers.contains(station.printer)) {
            // An empty printer text is inserted like any other, so a station without a printer is
            // told so once and not once per line.
            printers.insert(station.printer);
            checkPrinter(station.printer, line.id);
        }
        checkLayouts(line, station);
    }
    return m_checks;
}

// Adds exactly one Database finding, good or bad, and returns true only with m_db open.
// Commissioning::run later removes the connection by the same name, kConnection.
bool Checker::openDatabase() {
    const DatabaseUri &uri = m_request.database;
    const QString name = QStringLiteral("Banco de dados");
    // Opening a missing SQLite folder would make empty schema files in it.
    if (uri.engine == Engine::Sqlite && !QFileInfo(uri.folder).isDir()) {
        add(Kind::Database, 0, name, false, uri.redacted() + QStringLiteral(": a pasta não existe"),
            QStringLiteral("indique a pasta do banco da planta em --database"));
        return false;
    }
    try {
        m_db = Database::open(uri, QLatin1String(kConnection));
    } catch (const AppError &e) {
        add(Kind::Database, 0, name, false, uri.redacted() + QStringLiteral(": ") + e.message(),
            QStringLiteral("verifique o endereço, o usuário e a senha, e se o servidor aceita conexões"));
        return false;
    }
    // A layout's data query is the plant's own SQL: a slow one must not hold the check either.
    if (uri.engine == Engine::Postgres) {
        try {
            DbQuery limit(m_db);
            // The value is in milliseconds: three times the peer wait, but at least 5000. The
            // default wait of 3000 gives 9000; a wait of 1000 gives 5000. The last argument,
            // false, makes the setting last for the session and not just for one transaction, so
            // it covers the queries that follow.
            limit.exec(QStringLiteral("SELECT set_config('statement_timeout', '%1', false)")
                           .arg(qMax(5000, 3 * m_request.waitMs)));
        } catch (const AppError &) {
            // The check runs without the limit.
        }
    }
    // The library's statements run on the calling thread's connection: this one, when the
    // caller has none (the launcher's check).
    if (Database::primaryName().isEmpty())
        Database::setPrimary(QLatin1String(kConnection));
    add(Kind::Database, 0, name, true, uri.redacted() + QStringLiteral(" conectado"));
    return true;
}

// The objects the installer's scripts create, schema-qualified and in lower case: tables, views
// and sequences, and the routines apart.
void scriptObjects(Engine engine, QStringList *relations, QStringList *routines) {
    // SQLite has no CREATE FUNCTION statement, so its one script is a source of relations, while
    // PostgreSQL keeps its routines in a second script.
    const QStringList scripts =
        engine == Engine::Postgres
            ? QStringList{QStringLiteral("postgres/schema.sql"), QStringLiteral("postgres/routines.sql")}
            : QStringList{QStringLiteral("sqlite/schema.sql")};
    // Captures the schema-qualified name: "CREATE TABLE IF NOT EXISTS orvex_pcp.linha_producao"
    // yields "orvex_pcp.linha_producao". A name without a schema, a quoted one, or a word such as
    // TEMP between CREATE and TABLE does not match, so a script object written that way would not
    // be looked for.
    static const QRegularExpression relation(
        QStringLiteral(R"(\bCREATE\s+(?:TABLE|VIEW|SEQUENCE)\s+(?:IF\s+NOT\s+EXISTS\s+)?(\w+\.\w+))"),
        QRegularExpression::CaseInsensitiveOption);
    // Captures the name without its arguments, so overloads of one function give the same text.
    static const QRegularExpression routine(
        QStringLiteral(R"(\bCREATE\s+(?:OR\s+REPLACE\s+)?FUNCTION\s+(\w+\.\w+))"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QString &path : scripts) {
        const QString text = SchemaInstaller::script(path);
        // Lower case on both sides: checkSchema lowers the catalogue's names too, and its set
        // lookups are case-sensitive.
        for (auto it = relation.globalMatch(text); it.hasNext();)
            relations->append(it.next().captured(1).toLower());
        for (auto it = routine.globalMatch(text); it.hasNext();)
            routines->append(it.next().captured(1).toLower());
    }
    // Without this, a function with two signatures would count twice in the total and could be
    // listed twice as missing.
    relations->removeDuplicates();
    routines->removeDuplicates();
}

// Returns true when nothing is missing and sets m_hasLines on the way. When a script or a
// catalogue query throws, m_hasLines stays false, which also ends run.
bool Checker::checkSchema() {
    // The schema carries no version number: what the station needs is what the installer's
    // scripts create, so each of their tables, views, sequences and routines is looked for.
    const Engine engine = Database::engine(m_db);
    QStringList relations, routines;
    QSet<QString> present, presentRoutines;
    try {
        scriptObjects(engine, &relations, &routines);
        if (engine == Engine::Postgres) {
            DbQuery q(m_db);
            // The kinds are ordinary tables, views, sequences, partitioned tables and materialized
            // views; indexes stay out. The system's own relations come along too, but the set is
            // only searched for the scripts' names.
            q.exec(QStringLiteral("SELECT n.nspname || '.' || c.relname AS nome FROM pg_class c "
                                  "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                  "WHERE c.relkind IN ('r', 'v', 'S', 'p', 'm')"));
            while (q.next())
                present.insert(q.value(0).toString().toLower());
            DbQuery r(m_db);
            // pg_proc has one row per overload and the set folds them into one name, so a routine
            // counts as present whatever its argument types.
            r.exec(QStringLiteral("SELECT n.nspname || '.' || p.proname AS nome FROM pg_proc p "
                                  "JOIN pg_namespace n ON n.oid = p.pronamespace"));
            while (r.next())
                presentRoutines.insert(r.value(0).toString().toLower());
        } else {
            // Each schema is a database attached to the SQLite connection with its own
            // sqlite_master, so the schemas to read are taken from the names wanted:
            // "orvex_pcp.linha_producao" gives "orvex_pcp".
            QSet<QString> schemas;
            for (const QString &r : std::as_const(relations))
                schemas.insert(r.section(QLatin1Char('.'), 0, 0));
            for (const QString &schema : std::as_const(schemas)) {
                DbQuery q(m_db);
                // An identifier cannot be bound as a parameter, so the schema goes into the text.
                // It comes from the \w+ capture of scriptObjects and holds word characters only.
                q.exec(QStringLiteral("SELECT name FROM %1.sqlite_master WHERE type IN ('table', 'view')")
                           .arg(schema));
                while (q.next())
                    present.insert(schema + QLatin1Char('.') + q.value(0).toString().toLower());
            }
        }
    } catch (const AppError &e) {
        add(Kind::Schema, 0, QStringLiteral("Esquema"), false, e.message(),
            QStringLiteral("confira as permissões do usuário do banco"));
        return false;
    }
    // Decided apart from the missing list, so a schema that lacks other objects can still have its
    // lines checked.
    m_hasLines = present.contains(QStringLiteral("orvex_pcp.linha_producao"));
    QStringList missing;
    for (const QString &r : std::as_const(relations))
        if (!present.contains(r))
            missing << r;
    // The parentheses tell a routine from a table or view in the list of missing objects.
    for (const QString &r : std::as_const(routines))
        if (!presentRoutines.contains(r))
            missing << r + QStringLiteral("()");
    const int total = int(relations.size() + routines.size());
    if (missing.isEmpty()) {
        // SQLite's routines are the driver's own, registered on every connection.
        add(Kind::Schema, 0, QStringLiteral("Esquema"), true,
            engine == Engine::Postgres
                ? QStringLiteral("sem número de versão; existem as %1 tabelas, visões e sequências e as %2 "
                                 "rotinas da estação")
                      .arg(relations.size())
                      .arg(routines.size())
                : QStringLiteral("sem número de versão; existem as %1 tabelas e visões da estação")
                      .arg(relations.size()));
        return true;
    }
    // Keeps the finding readable on an empty database: 15 missing objects show 12 names and "e
    // mais 3".
    const int shown = 12;
    QString list = missing.mid(0, shown).join(QStringLiteral(", "));
    if (missing.size() > shown)
        list += QStringLiteral(" e mais %1").arg(missing.size() - shown);
    add(Kind::Schema, 0, QStringLiteral("Esquema"), false,
        QStringLiteral("faltam %1 de %2 objetos: %3").arg(missing.size()).arg(total).arg(list),
        engine == Engine::Postgres
            ? QStringLiteral("instale o esquema e as rotinas da estação (sql/postgres/schema.sql e "
                             "routines.sql) neste banco")
            : QStringLiteral("instale o esquema da estação (sql/sqlite/schema.sql) nesta pasta, ou crie a "
                             "planta de demonstração com --demo numa pasta vazia"));
    return false;
}

// Returns the chosen lines in id order. An empty list always comes with a failed Line finding that
// says why, so run needs to add nothing.
QList<Line> Checker::linesToCheck() {
    DbQuery q(m_db);
    q.exec(QStringLiteral(
        "SELECT l.id_linha_producao, l.codigo_empresa, l.descricao, l.ativa, l.utiliza_esteira_automatizada, "
        "l.fornecedor_esteira_automat, l.host_automatizacao, l.port_automatizacao, l.imprime_etiqueta_erro, "
        "l.id_layout_pre_etq_erro, CASE WHEN EXISTS (SELECT 1 FROM orvex.empresas_permitidas ep "
        "WHERE ep.codigo_empresa = l.codigo_empresa) THEN 1 ELSE 0 END AS permitida "
        "FROM orvex_pcp.linha_producao l ORDER BY l.id_linha_producao"));
    QList<Line> all;
    // Runs parallel to `all`: both are appended once per row, so permitted[i] belongs to all[i].
    QList<bool> permitted;
    while (q.next()) {
        Line l;
        l.id = q.value(QStringLiteral("id_linha_producao")).toInt();
        l.company = q.value(QStringLiteral("codigo_empresa")).toInt();
        l.description = q.value(QStringLiteral("descricao")).toString();
        l.active = q.value(QStringLiteral("ativa")).toInt() == 1;
        l.automated = q.value(QStringLiteral("utiliza_esteira_automatizada")).toInt() == 1;
        l.supplierText = q.value(QStringLiteral("fornecedor_esteira_automat")).toString();
        // The raw text is kept beside the supplier because checkEquipment needs it to tell a blank
        // supplier from one the station does not serve.
        l.supplier = supplierOf(l.supplierText);
        l.host = q.value(QStringLiteral("host_automatizacao")).toString().trimmed();
        // NULL or text that is no number gives 0, which the equipment checks report as a missing
        // port.
        l.port = q.value(QStringLiteral("port_automatizacao")).toInt();
        l.printsErrorLabel = q.value(QStringLiteral("imprime_etiqueta_erro")).toInt() == 1;
        l.errorLayout = q.value(QStringLiteral("id_layout_pre_etq_erro")).toDouble();
        all << l;
        permitted << (q.value(QStringLiteral("permitida")).toInt() == 1);
    }
    QList<Line> chosen;
    const QString wanted = m_request.line.trimmed();
    // A line asked for is matched by its id as decimal text or by its description in any case. The
    // company's permission plays no part here; it only filters the list when no line is named.
    if (!wanted.isEmpty()) {
        for (const Line &l : std::as_const(all))
            if (QString::number(l.id) == wanted || l.description.compare(wanted, Qt::CaseInsensitive) == 0)
                chosen << l;
        if (chosen.isEmpty()) {
            add(Kind::Line, 0, QStringLiteral("Linha \"%1\"").arg(wanted), false,
                QStringLiteral("não existe em orvex_pcp.linha_producao"),
                QStringLiteral("use em --line o id_linha_producao ou a descrição de uma linha"));
            return {};
        }
        // Of several matches, say two lines with the same description, the one with the lowest id
        // is taken, because the query orders by id.
        const Line &l = chosen.first();
        if (!l.active || !l.automated) {
            add(Kind::Line, l.id, QStringLiteral("Linha %1 \"%2\"").arg(l.id).arg(l.description), false,
                !l.active ? QStringLiteral("desativada (ativa = 0)")
                          : QStringLiteral("não usa esteira automatizada"),
                QStringLiteral("ative a linha e marque utiliza_esteira_automatizada no cadastro da linha"));
            return {};
        }
        return {l};
    }
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all[i].active && all[i].automated && permitted[i])
            chosen << all[i];
    if (chosen.isEmpty())
        add(Kind::Line, 0, QStringLiteral("Linhas de produção"), false,
            QStringLiteral("nenhuma linha ativa com esteira automatizada numa empresa permitida"),
            QStringLiteral("cadastre a linha (ativa, utiliza_esteira_automatizada) e a empresa em "
                           "orvex.empresas_permitidas"));
    return chosen;
}

// No row is a normal answer, with found false; only a failing query throws, and run catches that.
// If several rows matched, the first would be used.
StationRow Checker::stationRow(int company) {
    DbQuery q(m_db);
    q.prepare(QStringLiteral(
        "SELECT porta_impressora_1, resolucao_impressora_zebra, plc_tag_server, plc_tag_identificador, "
        "plc_tag_read_item1, plc_tag_write_item1 FROM orvex_pcp.parametro_balanca "
        "WHERE codigo_empresa = :empresa AND estacao = :estacao"));
    q.bind(QStringLiteral("empresa"), company);
    q.bind(QStringLiteral("estacao"), m_request.station);
    q.exec();
    StationRow row;
    if (!q.next())
        return row;
    row.found = true;
    row.printer = q.value(QStringLiteral("porta_impressora_1")).toString().trimmed();
    row.resolution = q.value(QStringLiteral("resolucao_impressora_zebra")).toString().trimmed();
    if (row.resolution.isEmpty())
        row.resolution = QStringLiteral("1");
    // The tag names are kept as stored; checkTags trims them only to see whether they are blank.
    row.tags.TagServer = q.value(QStringLiteral("plc_tag_server")).toString();
    row.tags.TagIdent = q.value(QStringLiteral("plc_tag_identificador")).toString();
    row.tags.TagRead = q.value(QStringLiteral("plc_tag_read_item1")).toString();
    row.tags.TagWrite = q.value(QStringLiteral("plc_tag_write_item1")).toString();
    return row;
}

void Checker::checkEquipment(const Line &line, const StationRow &station) {
    switch (line.supplier) {
    case Supplier::Torfresma:
        return checkTorfresma(line);
    case Supplier::Aplipack:
        return checkAplipack(line);
    case Supplier::Asuan:
        return checkTags(line, station);
    case Supplier::Serial:
        // A blank supplier means the station's own reader and scale. Text that still resolved to
        // Serial names a supplier this station does not serve, so no port is tried for it.
        if (!line.supplierText.trimmed().isEmpty()) {
            add(Kind::Equipment, line.id, QStringLiteral("Linha %1: esteira").arg(line.id), false,
                QStringLiteral("fornecedor \"%1\" não atendido por esta estação").arg(line.supplierText),
                QStringLiteral("use Torfresma, Aplipack, Asuan, ou nenhum (leitor e balança da estação) em "
                               "fornecedor_esteira_automat"));
            return;
        }
        return checkSerial(line);
    }
}

} // namespace CommissioningParts

using CommissioningParts::Checker;
using CommissioningParts::kConnection;

QList<CommissioningCheck> Commissioning::run(const CommissioningRequest &request) {
    // Declared outside the block so that the findings outlive the Checker.
    QList<CommissioningCheck> checks;
    {
        // The block destroys the Checker, and with it its QSqlDatabase handle, before
        // removeDatabase below: Qt requires that no handle or query still uses a connection when
        // it is removed.
        Checker checker(request);
        checks = checker.run();
    }
    // When openDatabase made this connection the primary one, it stays registered, because the
    // primary name still refers to it.
    if (Database::primaryName() != QLatin1String(kConnection))
        QSqlDatabase::removeDatabase(QLatin1String(kConnection));
    return checks;
}

bool Commissioning::allOk(const QList<CommissioningCheck> &checks) {
    for (const CommissioningCheck &c : checks)
        if (!c.ok)
            return false;
    // An empty list is no success: nothing was checked.
    return !checks.isEmpty();
}

QString Commissioning::lineOf(const CommissioningCheck &check) {
    // Both prefixes are six characters wide, so the names line up under each other in a listing.
    QString text = (check.ok ? QStringLiteral("OK    ") : QStringLiteral("FALHA ")) + check.name;
    if (!check.detail.isEmpty())
        text += QStringLiteral(": ") + check.detail;
    if (!check.ok && !check.fix.isEmpty())
        text += QStringLiteral(" — ") + check.fix;
    return text;
}
