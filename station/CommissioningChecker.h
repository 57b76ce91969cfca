#pragma once

// What the commissioning check's parts share (Commissioning.cpp: the order of the checks, the
// database, its schema and the lines; CommissioningEquipment.cpp: the line's equipment and the
// printer; CommissioningLayouts.cpp: the layouts rendered without printing). Not for other code.
#include "AsuanLink.h"
#include "Commissioning.h"
#include "Cycle.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace CommissioningParts {

using Kind = CommissioningCheck::Kind;

inline constexpr const char *kConnection = "orvex-commissioning";

inline QString seconds(int ms) {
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

} // namespace CommissioningParts
