#include "Commissioning.h"

#include "AsuanLink.h"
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

namespace {

using Kind = CommissioningCheck::Kind;

const char *const kConnection = "orvex-commissioning";

QString seconds(int ms) {
    return QString::number(qMax(1, (ms + 500) / 1000)) + QStringLiteral(" s");
}

// One production line as the checks need it.
struct Line {
    int id = 0;
    int company = 0;
    QString description;
    QString supplierText;
    Supplier supplier = Supplier::Serial;
    bool active = false;
    bool automated = false;
    QString host;
    int port = 0;
    bool printsErrorLabel = false;
    double errorLayout = 0;
};

// The station's row of one company: its printer and its tags.
struct StationRow {
    bool found = false;
    QString printer;
    QString resolution;
    AsuanTags tags;
};

class Checker {
public:
    explicit Checker(const CommissioningRequest &r) : m_request(r) {}

    QList<CommissioningCheck> run();

private:
    void add(Kind kind, int line, const QString &name, bool ok, const QString &detail,
             const QString &fix = QString()) {
        m_checks.append({kind, name, ok, detail, ok ? QString() : fix, line});
    }

    bool openDatabase();
    bool checkSchema();
    QList<Line> linesToCheck();
    StationRow stationRow(int company);
    void checkEquipment(const Line &line, const StationRow &station);
    void checkTorfresma(const Line &line);
    void checkAplipack(const Line &line);
    void checkSerial(const Line &line);
    void checkTags(const Line &line, const StationRow &station);
    void checkPrinter(const QString &printer, int line);
    void checkQueue(const QString &name, const QString &queue, int line, bool byPart = false);
    void checkLayouts(const Line &line, const StationRow &station);

    CommissioningRequest m_request;
    QSqlDatabase m_db;
    bool m_hasLines = false;     // the lines' table exists
    bool m_spoolChecked = false; // the default print queue was checked
    QList<CommissioningCheck> m_checks;
};

QList<CommissioningCheck> Checker::run() {
    if (!openDatabase())
        return m_checks;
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
    std::map<int, StationRow> stations;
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
        const StationRow &station = stations[line.company];
        checkEquipment(line, station);
        if (station.found && !printers.contains(station.printer)) {
            printers.insert(station.printer);
            checkPrinter(station.printer, line.id);
        }
        checkLayouts(line, station);
    }
    return m_checks;
}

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
    const QStringList scripts =
        engine == Engine::Postgres
            ? QStringList{QStringLiteral("postgres/schema.sql"), QStringLiteral("postgres/routines.sql")}
            : QStringList{QStringLiteral("sqlite/schema.sql")};
    static const QRegularExpression relation(
        QStringLiteral(R"(\bCREATE\s+(?:TABLE|VIEW|SEQUENCE)\s+(?:IF\s+NOT\s+EXISTS\s+)?(\w+\.\w+))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression routine(
        QStringLiteral(R"(\bCREATE\s+(?:OR\s+REPLACE\s+)?FUNCTION\s+(\w+\.\w+))"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QString &path : scripts) {
        const QString text = SchemaInstaller::script(path);
        for (auto it = relation.globalMatch(text); it.hasNext();)
            relations->append(it.next().captured(1).toLower());
        for (auto it = routine.globalMatch(text); it.hasNext();)
            routines->append(it.next().captured(1).toLower());
    }
    relations->removeDuplicates();
    routines->removeDuplicates();
}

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
            q.exec(QStringLiteral("SELECT n.nspname || '.' || c.relname AS nome FROM pg_class c "
                                  "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                  "WHERE c.relkind IN ('r', 'v', 'S', 'p', 'm')"));
            while (q.next())
                present.insert(q.value(0).toString().toLower());
            DbQuery r(m_db);
            r.exec(QStringLiteral("SELECT n.nspname || '.' || p.proname AS nome FROM pg_proc p "
                                  "JOIN pg_namespace n ON n.oid = p.pronamespace"));
            while (r.next())
                presentRoutines.insert(r.value(0).toString().toLower());
        } else {
            QSet<QString> schemas;
            for (const QString &r : std::as_const(relations))
                schemas.insert(r.section(QLatin1Char('.'), 0, 0));
            for (const QString &schema : std::as_const(schemas)) {
                DbQuery q(m_db);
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
    m_hasLines = present.contains(QStringLiteral("orvex_pcp.linha_producao"));
    QStringList missing;
    for (const QString &r : std::as_const(relations))
        if (!present.contains(r))
            missing << r;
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

QList<Line> Checker::linesToCheck() {
    DbQuery q(m_db);
    q.exec(QStringLiteral(
        "SELECT l.id_linha_producao, l.codigo_empresa, l.descricao, l.ativa, l.utiliza_esteira_automatizada, "
        "l.fornecedor_esteira_automat, l.host_automatizacao, l.port_automatizacao, l.imprime_etiqueta_erro, "
        "l.id_layout_pre_etq_erro, CASE WHEN EXISTS (SELECT 1 FROM orvex.empresas_permitidas ep "
        "WHERE ep.codigo_empresa = l.codigo_empresa) THEN 1 ELSE 0 END AS permitida "
        "FROM orvex_pcp.linha_producao l ORDER BY l.id_linha_producao"));
    QList<Line> all;
    QList<bool> permitted;
    while (q.next()) {
        Line l;
        l.id = q.value(QStringLiteral("id_linha_producao")).toInt();
        l.company = q.value(QStringLiteral("codigo_empresa")).toInt();
        l.description = q.value(QStringLiteral("descricao")).toString();
        l.active = q.value(QStringLiteral("ativa")).toInt() == 1;
        l.automated = q.value(QStringLiteral("utiliza_esteira_automatizada")).toInt() == 1;
        l.supplierText = q.value(QStringLiteral("fornecedor_esteira_automat")).toString();
        l.supplier = supplierOf(l.supplierText);
        l.host = q.value(QStringLiteral("host_automatizacao")).toString().trimmed();
        l.port = q.value(QStringLiteral("port_automatizacao")).toInt();
        l.printsErrorLabel = q.value(QStringLiteral("imprime_etiqueta_erro")).toInt() == 1;
        l.errorLayout = q.value(QStringLiteral("id_layout_pre_etq_erro")).toDouble();
        all << l;
        permitted << (q.value(QStringLiteral("permitida")).toInt() == 1);
    }
    QList<Line> chosen;
    const QString wanted = m_request.line.trimmed();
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

void Checker::checkTorfresma(const Line &line) {
    const QString name = QStringLiteral("Linha %1 Torfresma: porta %2").arg(line.id).arg(line.port);
    if (line.port <= 0 || line.port > 65535) {
        add(Kind::Equipment, line.id, name, false, QStringLiteral("linha sem port_automatizacao"),
            QStringLiteral("informe no cadastro da linha a porta em que a estação escuta o equipamento"));
        return;
    }
    // Listens as the station would, and lets go at once: the equipment connects to the station
    // when it runs.
    TorfresmaLink link(quint16(line.port), line.host);
    QString error;
    if (!link.start(&error)) {
        add(Kind::Equipment, line.id, name, false, QStringLiteral("não foi possível escutar: ") + error,
            QStringLiteral("a porta está em uso (outra estação ou programa nesta máquina?): pare-o ou mude "
                           "port_automatizacao da linha"));
        return;
    }
    const QString warning = link.hostsWarning();
    link.stop();
    if (!warning.isEmpty()) {
        add(Kind::Equipment, line.id, name, false, warning,
            QStringLiteral("informe em host_automatizacao o endereço IP do equipamento da linha"));
        return;
    }
    add(Kind::Equipment, line.id, name, true,
        QStringLiteral("a estação escuta nesta porta; aceita o equipamento de %1")
            .arg(line.host.isEmpty() ? QStringLiteral("qualquer endereço") : line.host));
}

void Checker::checkAplipack(const Line &line) {
    const QString where = QStringLiteral("%1:%2").arg(line.host).arg(line.port);
    const QString name = QStringLiteral("Linha %1 Aplipack: servidor %2").arg(line.id).arg(where);
    if (line.host.isEmpty() || line.port <= 0 || line.port > 65535) {
        add(Kind::Equipment, line.id, name, false,
            QStringLiteral("linha sem host_automatizacao ou port_automatizacao"),
            QStringLiteral("informe no cadastro da linha o endereço e a porta do servidor Aplipack"));
        return;
    }
    // Connects and lets go without reading: a box the server sends meanwhile is sent again.
    QTcpSocket socket;
    socket.connectToHost(line.host, quint16(line.port));
    const bool connected = socket.waitForConnected(m_request.waitMs);
    const QString error = socket.errorString();
    socket.abort();
    if (!connected) {
        add(Kind::Equipment, line.id, name, false, QStringLiteral("sem conexão: %1").arg(error),
            QStringLiteral(
                "verifique se o servidor Aplipack da linha está ligado e escutando nessa porta, e a "
                "rede entre esta máquina e ele"));
        return;
    }
    add(Kind::Equipment, line.id, name, true, QStringLiteral("conectado"));
}

QString portText(const QString &port) {
    const QString path = SerialPortNames::devicePath(port);
    return path.isEmpty() || path == port ? port : QStringLiteral("%1 (%2)").arg(port, path);
}

void Checker::checkSerial(const Line &line) {
    CycleSnapshot snapshot;
    snapshot.selectedLineCompany = line.company;
    snapshot.selectedLineId = line.id;
    snapshot.stationName = m_request.station;
    SerialStationSetup setup;
    QString error;
    if (!SerialLink::load(snapshot, &setup, &error)) {
        add(Kind::Reader, line.id, QStringLiteral("Linha %1: leitor e balança").arg(line.id), false, error,
            QStringLiteral("cadastre a balança padrão e as portas da estação nos parâmetros de balança"));
        return;
    }
    const TParametrizacaoPeriferico &p = setup.parametroPeriferico;

    // The ports are closed directly: closing through the device routines would keep their
    // settings in the work folder.
    {
        const QString name = QStringLiteral("Linha %1: leitor na porta %2")
                                 .arg(line.id)
                                 .arg(portText(p.PortaComunicacaoLeitor));
        SerialPort reader;
        PacketSplitter splitter;
        const DeviceResult opened = AbrirPortaLeitor(&reader, &splitter, p);
        reader.close();
        if (opened)
            add(Kind::Reader, line.id, name, true, QStringLiteral("porta aberta"));
        else
            add(Kind::Reader, line.id, name, false,
                opened.failure ? opened.failure.text.simplified() : QStringLiteral("porta não configurada"),
                QStringLiteral(
                    "ligue o leitor, confira o cabo e o nome da porta (seção [ports] do arquivo de "
                    "configuração, docs/serial-ports.md) e que nenhum outro programa a use"));
    }
    if (p.balancaComunicacao == QLatin1String("I")) {
        const QString name = QStringLiteral("Linha %1: balança de rede %2:%3")
                                 .arg(line.id)
                                 .arg(p.balancaIP)
                                 .arg(p.balancaIpPorta);
        TcpClient scale;
        const DeviceResult opened = AbrirPortaBalanca(&scale, p);
        const bool connected = !opened.failure && scale.waitForConnected(m_request.waitMs);
        const QString text = opened.failure ? opened.failure.text.simplified() : scale.errorString();
        scale.abort();
        if (connected)
            add(Kind::Scale, line.id, name, true, QStringLiteral("conectada"));
        else
            add(Kind::Scale, line.id, name, false, QStringLiteral("sem conexão: %1").arg(text),
                QStringLiteral("verifique se a balança está ligada e na rede, e o IP e a porta do item de "
                               "balança padrão"));
        return;
    }
    const QString name =
        QStringLiteral("Linha %1: balança na porta %2").arg(line.id).arg(portText(p.PortaComunicacao));
    SerialPort scale;
    const DeviceResult opened = AbrirPortaBalanca(&scale, p);
    scale.close();
    if (opened)
        add(Kind::Scale, line.id, name, true, QStringLiteral("porta aberta"));
    else
        add(Kind::Scale, line.id, name, false,
            opened.failure ? opened.failure.text.simplified() : QStringLiteral("porta não configurada"),
            QStringLiteral("ligue a balança, confira o cabo e o nome da porta (seção [ports] do arquivo de "
                           "configuração, docs/serial-ports.md) e que nenhum outro programa a use"));
}

void Checker::checkTags(const Line &line, const StationRow &station) {
    const QString libName = QStringLiteral("Linha %1 Asuan: biblioteca de tags").arg(line.id);
    QString error;
    const TagLibrary *lib = loadTagLibrary(&error);
    if (!lib) {
        add(Kind::Tags, line.id, libName, false, error,
            QStringLiteral("instale libWTClient.so ao lado do lançador, ou indique o arquivo em "
                           "ORVEX_WTCLIENT_LIBRARY ou na chave plc/library do arquivo de configuração"));
        return;
    }
    add(Kind::Tags, line.id, libName, true, tagLibraryPath());
    if (!station.found)
        return;
    const AsuanTags &tags = station.tags;
    const QString name = QStringLiteral("Linha %1 Asuan: tags do PLC em %2").arg(line.id).arg(tags.TagServer);
    const QString tagsFix = QStringLiteral(
        "verifique se o servidor de tags do PLC está ligado e acessível, e os nomes em plc_tag_server, "
        "plc_tag_identificador, plc_tag_read_item1 e plc_tag_write_item1 dos parâmetros da estação");
    if (tags.TagServer.trimmed().isEmpty() || tags.TagIdent.trimmed().isEmpty() ||
        tags.TagRead.trimmed().isEmpty() || tags.TagWrite.trimmed().isEmpty()) {
        add(Kind::Tags, line.id, name, false, QStringLiteral("nomes de tags não cadastrados"), tagsFix);
        return;
    }
    // A dead server must not hold the check longer than any other peer.
    if (qEnvironmentVariableIsEmpty("WTCLIENT_TIMEOUT_MS"))
        qputenv("WTCLIENT_TIMEOUT_MS", QByteArray::number(qMax(100, m_request.waitMs)));
    QStringList said;
    // Only reads: nothing is written to the tags, the ready signal included.
    AsuanLink link(lib, tags, [&said](const QString &t) { said << t; });
    link.connectItems([](const QString &) {});
    QString failure = link.vERRO();
    QString ready, dataReady;
    if (failure.isEmpty()) {
        const std::optional<QString> r = link.readReady();
        if (!r)
            failure = QStringLiteral("leitura de %1 falhou: %2").arg(tags.TagWrite, link.lastError());
        else
            ready = *r;
    }
    if (failure.isEmpty()) {
        const AsuanReading reading = link.LeituraEsteira(QString());
        if (reading.failure && !reading.invalidBox)
            failure = reading.errorMessage() + QStringLiteral(": ") + link.lastError();
        else
            dataReady = reading.dataReady ? QStringLiteral("1") : QStringLiteral("0");
    }
    const int items = link.addedItems();
    link.DesconectarThread();
    if (!failure.isEmpty()) {
        // The tag client's own text says why (refused, timed out, unknown tag).
        for (const QString &s : std::as_const(said))
            if (s.startsWith(failure) && s.size() > failure.size()) {
                failure = s;
                break;
            }
        add(Kind::Tags, line.id, name, false, failure.simplified(), tagsFix);
        return;
    }
    add(Kind::Tags, line.id, name, true,
        QStringLiteral("%1 tags encontradas; %2 = %3, %4 = %5")
            .arg(items)
            .arg(tags.TagWrite, ready, tags.TagIdent, dataReady));
}

void Checker::checkQueue(const QString &name, const QString &queue, int line, bool byPart) {
    const QueueState state = queueState(queue, m_request.waitMs, byPart);
    const QString queueName = state.name.isEmpty() ? QStringLiteral("padrão") : state.name;
    switch (state.kind) {
    case QueueState::Ready:
        add(Kind::Printer, line, name, true, QStringLiteral("fila \"%1\" pronta").arg(queueName));
        return;
    case QueueState::ServerDown:
        add(Kind::Printer, line, name, false,
            QStringLiteral("o servidor de impressão (CUPS) não respondeu em %1")
                .arg(seconds(m_request.waitMs)),
            QStringLiteral("inicie o CUPS (systemctl start cups) ou confira CUPS_SERVER"));
        return;
    case QueueState::NotFound:
        add(Kind::Printer, line, name, false,
            queue.isEmpty() || byPart ? QStringLiteral("não há fila de impressão padrão")
                                      : QStringLiteral("a fila \"%1\" não existe").arg(queue),
            QStringLiteral(
                "instale a impressora no CUPS (lpadmin) e, se for o caso, torne-a padrão (lpoptions -d)"));
        return;
    case QueueState::Stopped:
        add(Kind::Printer, line, name, false,
            QStringLiteral("fila \"%1\" parada (%2)").arg(queueName, state.reasons),
            QStringLiteral("resolva o problema da impressora e reative a fila (cupsenable %1)")
                .arg(queueName));
        return;
    case QueueState::NotAccepting:
        add(Kind::Printer, line, name, false,
            QStringLiteral("fila \"%1\" não aceita trabalhos").arg(queueName),
            QStringLiteral("cupsaccept %1").arg(queueName));
        return;
    }
}

void Checker::checkPrinter(const QString &printer, int line) {
    const QString name = QStringLiteral("Impressora \"%1\"").arg(printer);
    if (printer.isEmpty()) {
        add(Kind::Printer, line, QStringLiteral("Impressora"), false,
            QStringLiteral("estação sem impressora (porta_impressora_1)"),
            QStringLiteral(
                "informe a impressora de etiquetas nos parâmetros da estação: tcp://endereço:9100, "
                "GENERIC ou a porta"));
        return;
    }
    if (isNetworkPrinter(printer)) {
        const QString wait = seconds(m_request.waitMs);
        const QString fixNet = QStringLiteral(
            "verifique se a impressora está ligada e na rede, e o endereço em porta_impressora_1");
        QString error;
        const PrinterStatus status = askNetworkPrinterStatus(printer, m_request.waitMs, &error);
        switch (status) {
        case PrinterStatus::Ready:
            add(Kind::Printer, line, name, true, QStringLiteral("respondeu ao ~HS: pronta"));
            return;
        case PrinterStatus::Unreachable:
            add(Kind::Printer, line, name, false,
                error.isEmpty() ? QStringLiteral("sem conexão") : QStringLiteral("sem conexão: ") + error,
                fixNet);
            return;
        case PrinterStatus::Silent:
            add(Kind::Printer, line, name, false, QStringLiteral("sem resposta ao ~HS em %1").arg(wait),
                QStringLiteral("verifique se o endereço é o de uma impressora de etiquetas ZPL e se ela não "
                               "está travada (desligue e ligue)"));
            return;
        case PrinterStatus::PaperOut:
            add(Kind::Printer, line, name, false, QStringLiteral("sem etiquetas (papel)"),
                QStringLiteral("coloque o rolo de etiquetas"));
            return;
        case PrinterStatus::Paused:
            add(Kind::Printer, line, name, false, QStringLiteral("em pausa"),
                QStringLiteral("tire a impressora da pausa no painel"));
            return;
        case PrinterStatus::HeadOpen:
            add(Kind::Printer, line, name, false, QStringLiteral("cabeça aberta"),
                QStringLiteral("feche a cabeça de impressão"));
            return;
        case PrinterStatus::RibbonOut:
            add(Kind::Printer, line, name, false, QStringLiteral("sem fita"),
                QStringLiteral("coloque a fita"));
            return;
        }
        return;
    }
    if (printer.compare(QLatin1String("GENERIC"), Qt::CaseInsensitive) == 0) {
        // The first installed queue whose name holds the word, as a label run picks it.
        return checkQueue(name, QStringLiteral("Generic"), line, true);
    }
    if (printer == QLatin1String("TSPRN"))
        return checkQueue(name, QString(), line);
    const QString path = printerDevicePath(printer);
    if (path.isEmpty()) {
        add(Kind::Printer, line, name, false, QStringLiteral("porta não reconhecida"),
            QStringLiteral(
                "use tcp://endereço:porta, GENERIC, TSPRN, COMn, LPTn ou o caminho de um dispositivo"));
        return;
    }
    const QFileInfo info(path);
    const bool device = path.startsWith(QLatin1String("/dev/"));
    const bool writable =
        device ? info.exists() && info.isWritable()
               : (info.exists() ? info.isWritable() : QFileInfo(info.absolutePath()).isWritable());
    if (writable)
        add(Kind::Printer, line, name, true, QStringLiteral("%1 pode ser escrito").arg(path));
    else
        add(Kind::Printer, line, name, false,
            info.exists() || !device ? QStringLiteral("%1 não pode ser escrito").arg(path)
                                     : QStringLiteral("%1 não existe").arg(path),
            QStringLiteral("ligue a impressora, confira o nome da porta (seção [ports]) e se o usuário da "
                           "estação pode escrever nela (grupo lp ou dialout)"));
}

// A label of a box of `product` as the cycle would ask for it, with values that need no box.
TEtiqueta sampleLabel(const Line &line, const QVariantMap &product, const StationRow &station) {
    TEtiqueta e;
    e.imprimeTesteira = true;
    e.qtdEtiquetas = 1;
    e.numeroCaixa = QStringLiteral("00000000");
    e.portaImpressora = station.printer;
    e.codigoEmpresa = line.company;
    e.idLinhaProducao = line.id;
    e.nomeTerminal = QString();
    e.codigoProduto = product.value(QStringLiteral("codigo_produto")).toString();
    e.sequencialProduto = product.value(QStringLiteral("sequencial_produto")).toDouble();
    const double peso = product.value(QStringLiteral("peso_liquido")).toDouble();
    e.pesoLiquido = peso > 0 ? peso : 1.0;
    e.pesoBruto = e.pesoLiquido;
    const QDateTime now = QDateTime::currentDateTime();
    e.dataProducao = now;
    e.dataImpressa = now;
    e.dataValidade = now.addDays(product.value(QStringLiteral("dias_validade")).toInt());
    e.idTabelaPcp = product.value(QStringLiteral("id_tabela_pcp"));
    e.idItemTabelaPcp = product.value(QStringLiteral("id_item_tabela_pcp"));
    e.idIdioma = product.value(QStringLiteral("id_idioma"));
    e.tipoEmbalagem = 1;
    return e;
}

// Renders `layout` for the label: the number of labels it makes. Throws AppError with what the
// station would show.
int renderLayout(double layout, const QVariantMap &header, const TEtiqueta &label,
                 const QString &resolution) {
    const QString sql = header.value(QStringLiteral("sql")).toString();
    if (header.value(QStringLiteral("novo_layout")).toInt() == 1) {
        const ZplLayoutRow row{sql,
                               {header.value(QStringLiteral("layout_etiqueta")).toString(),
                                header.value(QStringLiteral("layout_etiqueta_300dpi")).toString(),
                                header.value(QStringLiteral("layout_etiqueta_600dpi")).toString()}};
        return int(renderZplLayout(templateParameters(sql, label), QString(), resolution, layout, &row)
                       .labels.size());
    }
    if (header.value(QStringLiteral("ativo")).toInt() != 1)
        throw AppError(QStringLiteral("o layout está inativo"));
    return renderFieldLayout(layout, sql, label).registros;
}

void Checker::checkLayouts(const Line &line, const StationRow &station) {
    // The layout of each product the line's open orders make, as the cycle picks it: the order
    // item's layout, else the product material's active one.
    struct Use {
        QVariantMap product;
        bool errorLabel = false;
    };
    std::map<double, QList<Use>> uses;
    QStringList withoutLayout;
    try {
        DbQuery q(m_db);
        q.prepare(QStringLiteral(
            "SELECT i.id_item_tabela_pcp, i.id_tabela_pcp, i.id_layout_exp AS layout_item, i.id_idioma, "
            "p.sequencial_produto, p.codigo_produto, p.peso_liquido, p.dias_validade, "
            "le.id_layout_exp AS layout_material, le.ativo AS layout_material_ativo "
            "FROM orvex_pcp.item_tabela_pcp i "
            "JOIN orvex_pcp.tabela_pcp t ON t.id_tabela_pcp = i.id_tabela_pcp "
            "JOIN orvex_ven.produto p ON p.sequencial_produto = i.sequencial_produto "
            "JOIN orvex_mat.material m ON m.codigo_material = p.codigo_material "
            "LEFT JOIN orvex_ven.layout_exp le ON le.id_layout_exp = m.id_layout_exp "
            "WHERE t.id_linha_producao = :linha AND t.situacao = 'A' AND i.situacao = 'A' "
            "ORDER BY i.id_item_tabela_pcp"));
        q.bind(QStringLiteral("linha"), line.id);
        q.exec();
        QSet<QString> seen;
        while (q.next()) {
            QVariantMap product;
            for (int i = 0; i < q.columnCount(); ++i)
                product.insert(q.columnName(i).toLower(), q.value(i));
            double layout = product.value(QStringLiteral("layout_item")).toDouble();
            if (product.value(QStringLiteral("layout_item")).isNull() &&
                product.value(QStringLiteral("layout_material_ativo")).toInt() == 1)
                layout = product.value(QStringLiteral("layout_material")).toDouble();
            const QString code = product.value(QStringLiteral("codigo_produto")).toString();
            if (layout < 1) {
                withoutLayout << QStringLiteral("%1 (item %2)")
                                     .arg(code,
                                          product.value(QStringLiteral("id_item_tabela_pcp")).toString());
                continue;
            }
            const QString key = numberText(layout) + QLatin1Char('/') + code;
            if (seen.contains(key))
                continue;
            seen.insert(key);
            uses[layout].append({product, false});
        }
        if (line.printsErrorLabel && line.errorLayout >= 1) {
            // The newest error row of the line, when there is one, fills the error label.
            DbQuery last(m_db);
            last.prepare(
                QStringLiteral("SELECT MAX(id_producao_automatica) FROM orvex_pcp.producao_automatica "
                               "WHERE id_linha_producao = :linha AND mensagem_erro IS NOT NULL"));
            last.bind(QStringLiteral("linha"), line.id);
            last.exec();
            QVariantMap sample;
            sample.insert(QStringLiteral("box"), last.next() ? last.value(0) : QVariant());
            uses[line.errorLayout].append({sample, true});
        }
    } catch (const AppError &e) {
        add(Kind::Layout, line.id, QStringLiteral("Linha %1: layouts").arg(line.id), false, e.message(),
            QStringLiteral("confira as ordens da linha (orvex_pcp.tabela_pcp, item_tabela_pcp)"));
        return;
    }
    if (!withoutLayout.isEmpty())
        add(Kind::Layout, line.id, QStringLiteral("Linha %1: produtos sem layout").arg(line.id), false,
            withoutLayout.join(QStringLiteral(", ")),
            QStringLiteral(
                "informe o layout no item da ordem (id_layout_exp) ou um layout ativo no material"));
    if (uses.empty() && withoutLayout.isEmpty())
        add(Kind::Layout, line.id, QStringLiteral("Linha %1: layouts").arg(line.id), true,
            QStringLiteral("nenhuma ordem aberta com produtos nesta linha: nada a renderizar"));

    for (const auto &[layout, list] : uses) {
        QString name = QStringLiteral("Linha %1: layout %2").arg(line.id).arg(numberText(layout));
        QVariantMap header;
        try {
            DbQuery h(m_db);
            h.prepare(QStringLiteral(
                "SELECT descricao, sql, ativo, COALESCE(novo_layout, 0) AS novo_layout, layout_etiqueta, "
                "layout_etiqueta_300dpi, layout_etiqueta_600dpi FROM orvex_ven.layout_exp "
                "WHERE id_layout_exp = :id"));
            h.bind(QStringLiteral("id"), layout);
            h.exec();
            if (h.next())
                for (int i = 0; i < h.columnCount(); ++i)
                    header.insert(h.columnName(i).toLower(), h.value(i));
        } catch (const AppError &e) {
            add(Kind::Layout, line.id, name, false, e.message(),
                QStringLiteral("confira orvex_ven.layout_exp"));
            continue;
        }
        if (header.isEmpty()) {
            add(Kind::Layout, line.id, name, false, QStringLiteral("o layout não existe"),
                QStringLiteral(
                    "cadastre o layout ou corrija o id no item da ordem, no material ou na linha"));
            continue;
        }
        name += QStringLiteral(" \"%1\"").arg(header.value(QStringLiteral("descricao")).toString());
        // An error label made from fields goes to the default print queue, not to the printer port.
        const bool errorLabel =
            std::any_of(list.begin(), list.end(), [](const Use &u) { return u.errorLabel; });
        if (errorLabel && header.value(QStringLiteral("novo_layout")).toInt() != 1 && !m_spoolChecked) {
            m_spoolChecked = true;
            checkQueue(QStringLiteral("Fila de impressão padrão (etiquetas de erro)"), QString(), line.id);
        }
        QStringList rendered;
        QString failure;
        int labels = 0;
        for (const Use &use : list) {
            const QString what = use.errorLabel
                                     ? QStringLiteral("etiqueta de erro")
                                     : use.product.value(QStringLiteral("codigo_produto")).toString();
            TEtiqueta label = sampleLabel(line, use.product, station);
            if (use.errorLabel) {
                label = TEtiqueta();
                label.imprimeTesteira = true;
                label.codigoEmpresa = line.company;
                label.idIdioma = 14.0;
                label.numeroCaixa = use.product.value(QStringLiteral("box")).toString();
            }
            try {
                const int n = renderLayout(layout, header, label, station.resolution);
                // A product whose label query finds no row gets no label: the box would fail.
                if (n == 0 && !use.errorLabel) {
                    failure =
                        QStringLiteral("a consulta do layout não devolve linha para o produto %1").arg(what);
                    break;
                }
                labels += n;
                rendered << what;
            } catch (const std::exception &e) {
                const auto *app = dynamic_cast<const AppError *>(&e);
                failure = QStringLiteral("%1: %2")
                              .arg(what, app ? app->message() : QString::fromUtf8(e.what()))
                              .simplified();
                break;
            }
        }
        if (failure.isEmpty())
            add(Kind::Layout, line.id, name, true,
                QStringLiteral("renderiza (%1): %2 etiqueta(s)")
                    .arg(rendered.join(QStringLiteral(", ")))
                    .arg(labels));
        else
            add(Kind::Layout, line.id, name, false, failure,
                QStringLiteral(
                    "corrija o SQL e o código ZPL do layout (na resolução %1 da estação) no cadastro de "
                    "layouts")
                    .arg(station.resolution));
    }
}

} // namespace

QList<CommissioningCheck> Commissioning::run(const CommissioningRequest &request) {
    QList<CommissioningCheck> checks;
    {
        Checker checker(request);
        checks = checker.run();
    }
    if (Database::primaryName() != QLatin1String(kConnection))
        QSqlDatabase::removeDatabase(QLatin1String(kConnection));
    return checks;
}

bool Commissioning::allOk(const QList<CommissioningCheck> &checks) {
    for (const CommissioningCheck &c : checks)
        if (!c.ok)
            return false;
    return !checks.isEmpty();
}

QString Commissioning::lineOf(const CommissioningCheck &check) {
    QString text = (check.ok ? QStringLiteral("OK    ") : QStringLiteral("FALHA ")) + check.name;
    if (!check.detail.isEmpty())
        text += QStringLiteral(": ") + check.detail;
    if (!check.ok && !check.fix.isEmpty())
        text += QStringLiteral(" — ") + check.fix;
    return text;
}
