/*
 * Renders and prints the current label with its main or its second layout and keeps the outcome in
 * etiquetaImpressa. ImprimirLayout takes the layout's header from the request or from the database
 * and picks a renderer by its modelo flag: imprimirModelo fills ZPL templates, imprimirCampos runs
 * a field query and goes through a work file. An AppError inside either renderer becomes a message
 * and a false result, while a missing layout is thrown on to the caller. Impressaodll is shared
 * state: imprimirCampos sets it from the rendering and clears it before returning.
 */
#include "devices/WorkFolder.h"
#include "labels/GeraEtiquetaTesteira.h"
#include "labels/LabelRunKnown.h"
#include "labels/LayoutFieldQuery.h"
#include "labels/LayoutParameters.h"
#include "labels/PrinterOutput.h"
#include "labels/U_EtiquetaZPL.h"
#include "labels/ValueText.h"
#include "labels/WorkFile.h"
#include "module/AppError.h"
#include "module/DbQuery.h"
#include "module/U_ORVEX.h"

#include <QDebug>
#include <QFile>
#include <cmath>

bool TGeraEtiquetaTesteira::ImprimirLayout(bool segunda) {
    // The fraction is dropped first: 0.9 truncates to 0 and means no second layout, while 1 goes
    // on. Having none counts as printed, so that the label is not taken for a failed one.
    if (segunda && std::trunc(etiqueta.idLayoutImpressaoSecundaria) < 1) {
        etiquetaImpressa = true;
        return true;
    }
    const double idLayout = segunda ? etiqueta.idLayoutImpressaoSecundaria : etiqueta.idLayoutImpressao;

    // The requester may have read the main layout's header with its own reads.
    const LabelRunKnown *known = etiqueta.known.get();
    std::optional<LayoutHeader> cabecalho;
    // The header handed over is used only for the main layout, and only when its id equals the
    // current one exactly; if idLayoutImpressao was changed after the header was read, the query
    // below runs instead.
    if (!segunda && known && known->layout && known->layoutId == idLayout) {
        cabecalho = known->layout;
    } else {
        DbQuery q;
        q.prepare(QStringLiteral("SELECT %1 FROM orvex_ven.layout_exp l WHERE l.id_layout_exp = :id_layout")
                      .arg(layoutHeaderColumns(QStringLiteral("l"), QString())));
        q.bind(QStringLiteral("id_layout"), idLayout);
        q.exec();
        if (q.next())
            cabecalho = layoutHeaderOf([&q](const QString &c) { return q.value(c); }, QString());
    }
    if (!cabecalho) {
        const QString texto =
            QStringLiteral("Verifique a existência do Layout Informado(%1)!").arg(numberText(idLayout));
        mensagem(LabelFailure::Kind::LayoutMissing, texto, 20);
        throw AppError(texto);
    }
    const QString titulo = valueText(cabecalho->idLayoutExp) + QStringLiteral(" - ") + cabecalho->descricao;

    if (cabecalho->modelo) {
        // The template is read with the header: one statement less for every label.
        const ZplLayoutRow linha{cabecalho->sql,
                                 {cabecalho->modelos[0], cabecalho->modelos[1], cabecalho->modelos[2]}};
        etiquetaImpressa = imprimirModelo(idLayout, linha);
    } else {
        // The ativo flag is handed only to this renderer; the template branch does not look at it.
        etiquetaImpressa = imprimirCampos(idLayout, titulo, cabecalho->ativo, cabecalho->sql);
    }
    return etiquetaImpressa;
}

bool TGeraEtiquetaTesteira::imprimirModelo(double idLayout, const ZplLayoutRow &layout) {
    // PrinterNotReached is caught ahead of AppError so that its message carries PortOpen, for
    // which printerFault() is true. Reported as LayoutError it would count as a failure that
    // repeats at every try.
    try {
        const TParametrosEtiquetaList lista = templateParameters(layout.sql, etiqueta);
        // Empty: the run reads the station's resolution.
        const QString resolucao = etiqueta.known ? etiqueta.known->printerResolution : QString();
        return ImprimirEtiquetaZPL(lista, etiqueta.portaImpressora, etiqueta.sqlFixaImpressao, resolucao,
                                   idLayout, &layout);
    } catch (const PrinterNotReached &e) {
        // The printer's failure, not the layout's: the label is still owed.
        mensagem(LabelFailure::Kind::PortOpen, e.message(), 20);
        return false;
    } catch (const AppError &e) {
        mensagem(LabelFailure::Kind::LayoutError, e.message(), 20);
        return false;
    }
}

bool TGeraEtiquetaTesteira::imprimirCampos(double idLayout, const QString &titulo, bool ativo,
                                           const QString &sqlLayout) {
    const QString id = numberText(idLayout);
    std::unique_ptr<QFile> arquivo;
    QString caminho;
    // renderizada means the work file is complete, resultado is what the caller gets. They differ
    // when a direct send does not reach the printer: the first is true, the second false.
    bool renderizada = false;
    bool resultado = false;
    try {
        arquivo = createWorkFile(PastaTrabalho(), etiqueta.numeroCaixa);
        caminho = arquivo->fileName();
        if (!ativo) {
            mensagem(
                LabelFailure::Kind::LayoutInactive,
                QStringLiteral("O Layout Informado(%1) encontra-se inativo! Por favor, verifique!").arg(id),
                20);
            // Caught by this method's own handler below, so an inactive layout gives two messages,
            // LayoutInactive and then LayoutError, and the work file is still removed at the end.
            throw AppError(QStringLiteral("Operação cancelada."));
        }

        const QString sqlDados =
            etiqueta.sqlFixaImpressao.trimmed().isEmpty() ? sqlLayout : etiqueta.sqlFixaImpressao.trimmed();
        const FieldRendering render = renderFieldLayout(idLayout, sqlDados, etiqueta);
        Impressaodll = render.direto;

        if (render.registros == 0) {
            QString lista;
            for (const auto &[nome, valor] : render.parametros)
                lista += nome + QStringLiteral(" = ") + valueText(valor) + QLatin1Char('\r');
            // The three texts go into one arg call, so a "%3" inside a parameter's value is not
            // replaced in turn. Two parameters a=1 and b=2 are listed as "a = 1", "b = 2", each
            // ended by a carriage return, with a total of 2.
            mensagem(
                LabelFailure::Kind::NoRows,
                QStringLiteral("Etiqueta não impressa, faça a pesagem novamente.Layout (%1) ! Parametros: %2"
                               "Total parametros: %3")
                    .arg(id, lista, QString::number(render.parametros.size())),
                20);
        } else {
            QByteArray conteudo;
            for (const QString &linha : render.linhas)
                conteudo += toAnsi(linha) + kLineEnd;
            // A short write or a failed flush must be noticed before renderizada is set; otherwise
            // a cut-off label would go to the printer.
            if (arquivo->write(conteudo) != conteudo.size() || !arquivo->flush())
                throw AppError(
                    QStringLiteral("Problemas ao gravar o arquivo de impressão \"%1\"!").arg(caminho));
            arquivo->close();
            if (Impressaodll) {
                try {
                    sendToPrinter(render.bufferDireto, etiqueta.portaImpressora);
                    resultado = true;
                } catch (const PrinterNotReached &e) {
                    // Said like any printer that failed, so that the label stays owed.
                    mensagem(LabelFailure::Kind::PortOpen, e.message(), 20);
                    resultado = false;
                }
            } else {
                resultado = true;
            }
            renderizada = true;
        }
    } catch (const AppError &e) {
        mensagem(LabelFailure::Kind::LayoutError,
                 QStringLiteral("Erro ao Imprimir Etiqueta. Verifique Lay-Out de Impressão !\r%1!\r\r%2")
                     .arg(titulo, e.message()),
                 9);
        resultado = false;
    }
    if (arquivo)
        arquivo->close();

    // Runs after a failed rendering too. A failure here is only logged and leaves resultado as it
    // was.
    if (idLayout != 0) {
        try {
            SetarDataUtilizacaoLayout(dataBaseNameThread, idLayout);
        } catch (const AppError &e) {
            qWarning().noquote() << e.message();
        }
    }

    if (renderizada && !Impressaodll) {
        // The two calls report in opposite senses: ImprimirSpool gives 0 for success,
        // ImprimirPorta gives true for failure. Both are handed the path, which is why the file
        // was closed first.
        const bool falhou = etiqueta.usaSpoolImpressora ? ImprimirSpool(caminho, QString()) != 0
                                                        : ImprimirPorta(caminho, etiqueta.portaImpressora);
        if (falhou) {
            qWarning().noquote() << QStringLiteral("04-Falha na impressão");
            resultado = false;
        }
    }

    // The path is still empty when the work file could not be created. Removal has to follow the
    // printing step, which is given this path.
    if (!caminho.isEmpty())
        QFile::remove(caminho);
    Impressaodll = false;
    return resultado;
}
