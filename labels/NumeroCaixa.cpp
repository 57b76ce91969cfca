/*
 * Builds the number of the next box in two separately guarded steps. The first refreshes the
 * line's factory code in etiqueta; the second finds the company's mask and parameter, takes a
 * sequence value and passes all of it to formatBoxNumber. An AppError in the first step is passed
 * over, while one in the second yields an empty string.
 */
#include "labels/GeraEtiquetaTesteira.h"
#include "labels/NumberMask.h"
#include "module/AppError.h"
#include "module/DbQuery.h"
#include "module/U_ORVEX.h"

QString TGeraEtiquetaTesteira::GerarNumeroCaixa() {
    try {
        DbQuery fabrica;
        fabrica.prepare(QStringLiteral("SELECT codigo_fabrica FROM orvex_pcp.linha_producao "
                                       "WHERE id_linha_producao = :id_linha_producao"));
        fabrica.bind(QStringLiteral("id_linha_producao"), etiqueta.idLinhaProducao);
        fabrica.exec();
        // A line without a row clears the code, whereas a failed query leaves it as it was. If the
        // code is to be appended, an empty one makes the whole number empty.
        etiqueta.codigoFabricaCodBar =
            fabrica.next() ? fabrica.value(QStringLiteral("codigo_fabrica")).toString() : QString();
    } catch (const AppError &) {
        // The factory code only matters when it is printed; the previous one stays.
    }

    try {
        const QVariant empresa =
            BuscaValor(QStringLiteral("ORVEX_PCP.LINHA_PRODUCAO"), QStringLiteral("CODIGO_EMPRESA"),
                       QStringLiteral("ID_LINHA_PRODUCAO"), QString(), etiqueta.idLinhaProducao);
        DbQuery parametro;
        parametro.prepare(QStringLiteral("SELECT p.formato_numero_caixa, p.imprime_empresa "
                                         "FROM orvex_pcp.parametro_numero_etiqueta p "
                                         "JOIN orvex_fis.empresa e ON e.codigo_empresa = p.codigo_empresa "
                                         "WHERE p.codigo_empresa = :codigo_empresa"));
        parametro.bind(QStringLiteral("codigo_empresa"), empresa);
        parametro.exec();
        QString mascara;
        qint64 imprimeEmpresa = 0;
        // Without a parameter row the mask stays empty, so formatBoxNumber uses its default, and
        // no factory code is appended.
        if (parametro.next()) {
            mascara = parametro.value(QStringLiteral("formato_numero_caixa")).toString();
            imprimeEmpresa = parametro.value(QStringLiteral("imprime_empresa")).toLongLong();
        }
        // Asked for after the reads, so an AppError in one of them ends the method before a
        // sequence value is requested.
        const double sequencial = ProximoSequencial(QStringLiteral("ORVEX_PCP.SQ_NUMERO_CAIXA"));
        return formatBoxNumber(mascara, sequencial, imprimeEmpresa == 1, etiqueta.codigoFabricaCodBar);
    } catch (const AppError &) {
        return {};
    }
}
