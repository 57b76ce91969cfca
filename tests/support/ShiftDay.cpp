#include "ShiftDay.h"

#include "TestDatabase.h"

#include <QDateTime>

namespace {

qint64 nextLot = 50001;
qint64 nextRow = 60001;

QDateTime at(int dayOffset, int hour, int minute) {
    return QDateTime(ShiftDay::Day.addDays(dayOffset), QTime(hour, minute));
}

QVariant orNull(double value) {
    return value > 0 ? QVariant(value) : QVariant();
}

void logRow(int line, const QDateTime &created, const QVariant &production, const QString &text,
            const QVariant &lot, int automatic = 1) {
    execute(
        QStringLiteral("INSERT INTO orvex_pcp.producao_automatica (id_producao_automatica, id_linha_producao,"
                       " id_lote_entrada, data_producao, data_criacao, usuario_criacao, mensagem_erro,"
                       " origem_automatica) VALUES (:id, :linha, :lote, :producao, :criacao, 'teste', :texto,"
                       " :automatica)"),
        {{QStringLiteral("id"), nextRow++},
         {QStringLiteral("linha"), line},
         {QStringLiteral("lote"), lot},
         {QStringLiteral("producao"), production},
         {QStringLiteral("criacao"), created},
         {QStringLiteral("texto"), text},
         {QStringLiteral("automatica"), automatic}});
}

// A recorded box: its lot entry and the log's row. `real` is the measured weight of a box recorded
// at the standard weight (0: none). Returns the lot entry.
qint64 box(int line, const QDateTime &created, const QDate &production, int product, int order, int item,
           double peso, double real = 0, int automatic = 1) {
    const qint64 lot = nextLot++;
    execute(QStringLiteral(
                "INSERT INTO orvex_pcp.lote_entrada (id_lote_entrada, data_producao, sequencial_produto,"
                " peso, usuario_criacao, id_tabela_pcp, id_item_tabela_pcp, id_linha_producao,"
                " peso_padrao_real) VALUES (:id, :producao, :produto, :peso, 'teste', :ordem, :item,"
                " :linha, :real)"),
            {{QStringLiteral("id"), lot},
             {QStringLiteral("producao"), production.startOfDay()},
             {QStringLiteral("produto"), product},
             {QStringLiteral("peso"), peso},
             {QStringLiteral("ordem"), order},
             {QStringLiteral("item"), item},
             {QStringLiteral("linha"), line},
             {QStringLiteral("real"), orNull(real)}});
    logRow(line, created, production.startOfDay(), QStringLiteral("Gerado Lote Entrada"), lot, automatic);
    return lot;
}

void refused(int line, const QDateTime &created, const QVariant &production, const QString &code,
             const QVariant &lot = QVariant()) {
    logRow(line, created, production, code + QStringLiteral(": texto do erro"), lot);
}

} // namespace

void ShiftDay::insert() {
    execute(
        QStringLiteral("UPDATE orvex_pcp.parametros SET hora_inicio_dia = :inicio WHERE codigo_empresa = 1"),
        {{QStringLiteral("inicio"), QDateTime(QDate(2000, 1, 1), QTime(6, 0))}});
    const QVariant day = Day.startOfDay();
    // Product 1001 (item limits 15 to 25 kg) and 1003 (standard 10 kg, accepted 9.5 to 10.3 kg),
    // orders 100 (items 201, 203) and 102 (item 222).
    // Line 1.
    box(1, at(1, 2, 0), Day, 1, 100, 201, 21.0);        // night shift: wall clock the day after
    refused(1, at(1, 5, 30), QVariant(), "ERROR_0021"); // before the day start, no production date yet
    box(1, at(0, 8, 10), Day, 1, 100, 201, 19.8);
    box(1, at(0, 8, 40), Day, 1, 100, 201, 20.3);
    box(1, at(0, 9, 5), Day, 3, 100, 203, 10.0, 10.12);
    box(1, at(0, 9, 20), Day, 3, 102, 222, 10.0, 10.25);
    refused(1, at(0, 9, 30), day, "ERROR_0005");
    refused(1, at(0, 9, 45), day, "ERROR_0005");
    refused(1, at(0, 10, 15), day, "ERROR_0008");
    // Its label failed: the label-failure row and the error row are one refused box.
    const qint64 labelFailed = box(1, at(0, 10, 20), Day, 3, 100, 203, 10.0, 9.80);
    refused(1, at(0, 10, 20), day, "ERROR_9992", labelFailed);
    refused(1, at(0, 10, 20), day, "ERROR_9992", labelFailed);
    // Line 2.
    box(2, at(0, 8, 30), Day, 3, 102, 222, 10.0, 10.05);
    refused(2, at(0, 11, 0), day, "ERROR_0005");
    logRow(2, at(0, 11, 10), day, QStringLiteral("ERROR_9999-conexão perdida"), QVariant());
    // Not of the day: the day before (a box, and an error before the day start), the day after,
    // and a row no automated station wrote.
    box(1, at(-1, 14, 0), Day.addDays(-1), 1, 100, 201, 20.0);
    refused(1, at(0, 5, 30), QVariant(), "ERROR_0005");
    box(1, at(1, 8, 0), Day.addDays(1), 3, 100, 203, 10.0, 10.2);
    refused(2, at(1, 9, 0), Day.addDays(1).startOfDay(), "ERROR_0008");
    box(1, at(0, 12, 0), Day, 1, 100, 201, 24.0, 0, 0);
}
