#include "InconsistenciaContabil.h"

#include "DbQuery.h"

bool InconsistenciaContabil::isAccountingError(const QString &message) {
    return message.contains(QLatin1String("CTB_ONLINE"));
}

qlonglong InconsistenciaContabil::grava() {
    DbQuery q;
    q.exec(QStringLiteral("SELECT pkg_inconsistencia_contabil_grava_inconsistencia()"));
    DbQuery ultimo;
    ultimo.exec(QStringLiteral("SELECT COALESCE(MAX(id_inconsistencia_contabilizacao), 0) AS ultimo"
                               " FROM orvex_fis.inconsistencia_contabilizacao"));
    return ultimo.next() ? ultimo.value(QStringLiteral("ultimo")).toLongLong() : 0;
}

QString InconsistenciaContabil::listSql() {
    return QStringLiteral("SELECT i.*, substr(i.descricao_erro, 1, 250) AS descricao"
                          " FROM orvex_fis.inconsistencia_contabilizacao i"
                          " ORDER BY i.data, i.especie");
}

void InconsistenciaContabil::abre(DbDataset &dataset) {
    dataset.close();
    dataset.setSql(listSql());
    dataset.open();
}

void InconsistenciaContabil::limpa(qlonglong ultimo) {
    DbQuery zera;
    zera.exec(QStringLiteral("SELECT pkg_inconsistencia_contabil_zera_inconsistencia()"));
    DbQuery apaga;
    apaga.prepare(QStringLiteral("DELETE FROM orvex_fis.inconsistencia_contabilizacao"
                                 " WHERE id_inconsistencia_contabilizacao <= :ultimo"));
    apaga.bind(QStringLiteral("ultimo"), ultimo);
    apaga.exec();
}
