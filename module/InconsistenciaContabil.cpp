/*
 * Records, lists and clears the current session's accounting inconsistencies with database
 * functions and one table filtered by orvex_sessao(). The usual order is grava(), then abre() to
 * load the rows, then limpa().
 */
#include "InconsistenciaContabil.h"

#include "DbQuery.h"

bool InconsistenciaContabil::isAccountingError(const QString &message) {
    // A case-sensitive search anywhere in the text, so words around the marker do not matter.
    return message.contains(QLatin1String("CTB_ONLINE"));
}

void InconsistenciaContabil::grava() {
    DbQuery q;
    q.exec(QStringLiteral("SELECT pkg_inconsistencia_contabil_grava_inconsistencia()"));
}

QString InconsistenciaContabil::listSql() {
    return QStringLiteral("SELECT i.*, substr(i.descricao_erro, 1, 250) AS descricao"
                          " FROM orvex_fis.inconsistencia_contabilizacao i"
                          " WHERE i.sessao = orvex_sessao()"
                          " ORDER BY i.data, i.especie");
}

void InconsistenciaContabil::abre(DbDataset &dataset) {
    // Closing first lets the same dataset be opened again.
    dataset.close();
    dataset.setSql(listSql());
    dataset.open();
}

void InconsistenciaContabil::limpa() {
    DbQuery zera;
    zera.exec(QStringLiteral("SELECT pkg_inconsistencia_contabil_zera_inconsistencia()"));
    DbQuery apaga;
    apaga.exec(QStringLiteral("DELETE FROM orvex_fis.inconsistencia_contabilizacao"
                              " WHERE sessao = orvex_sessao()"));
}
