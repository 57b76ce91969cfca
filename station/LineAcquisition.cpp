// The acquisition of the network lines (Torfresma, Aplipack): one line message to the box's
// reading string, beside the links that receive the messages.
#include "Cycle.h"
#include "CycleSql.h"

using namespace CycleSql;

Acquisition ProductionCycle::LeituraEsteira(const QString &mensagem) {
    mon(QStringLiteral("Inicio GetValue"));
    const QString t = mensagem.trimmed();
    if (m_snap.supplier == Supplier::Torfresma) {
        const std::optional<ErrorCode> failure = LineMessage::torfresmaError(t);
        LineMessage::validate(t);
        Acquisition a;
        a.reading = t == m_keep.FStringAnterior ? QString() : t;
        if (failure)
            a.failure = AcquisitionFailure{*failure, errorText(*failure)};
        m_keep.vControleValor = failure ? QString() : t;
        mon(QStringLiteral("FStringAnterior   = ") + m_keep.FStringAnterior);
        mon(QStringLiteral("String Lida Atual = ") + t);
        return a;
    }
    // Aplipack. Blanks say nothing; the message of the last box handled again is a resend. Each
    // "NO LEIDO" is a box of its own that was not read, however many come in a row.
    const bool notRead = t.contains(QLatin1String("NO LEIDO"));
    if (t.isEmpty() || (t == m_keep.vControleValor && !notRead))
        return {};
    mon(QStringLiteral("Retorno PLC: ") + t);
    m_keep.vControleValor = t;
    if (notRead)
        return Acquisition::failed(ErrorCode::ERROR_0023);
    const LineMessage::Aplipack aplipack = LineMessage::parseAplipack(t);
    const QString ident = aplipack.identifier;
    if (LineMessage::blankIdentifier(ident))
        return Acquisition::failed(ErrorCode::ERROR_0001);
    // The pre-label and its line as kLine gives it, in one read.
    static const QString sql =
        QStringLiteral("SELECT pe.id_pre_etiqueta, pe.id_linha_producao, %1 FROM orvex_pcp.pre_etiqueta pe "
                       "LEFT JOIN orvex_pcp.linha_producao al ON al.id_linha_producao = pe.id_linha_producao "
                       "AND %2 WHERE pe.id_alfa = :alfa")
            .arg(usableLineColumns(QStringLiteral("al"), QStringLiteral("al_")),
                 usableLineRule(QStringLiteral("al")));
    const QVariantMap pre = firstRow(sql, {{QStringLiteral("alfa"), ident}});
    if (pre.isEmpty())
        return Acquisition::failed(ErrorCode::ERROR_0004);
    const QString preLabelNumber =
        QString::number(qint64(number(pre.value(QStringLiteral("id_pre_etiqueta")))));
    m_keep.vLinhaProducao = int(number(pre.value(QStringLiteral("id_linha_producao"))));
    const QVariantMap line = usableLine(pre, QStringLiteral("al_"));
    if (line.isEmpty())
        return Acquisition::failed(ErrorCode::ERROR_0014);
    lineRead(line);
    return {LineMessage::aplipackReading(aplipack, preLabelNumber), std::nullopt};
}

CycleOutcome ProductionCycle::processMessage(const QString &mensagem) {
    Acquisition a;
    try {
        a = LeituraEsteira(mensagem);
    } catch (const BadLineInput &e) {
        return recordException(mensagem, QString::fromStdString(e.what()), CycleOutcome::BadInput);
    } catch (const std::exception &e) {
        return recordException(mensagem, QString::fromStdString(e.what()), CycleOutcome::Fault);
    }
    if (a.reading.isEmpty() && !a.failure) {
        if (!mensagem.trimmed().isEmpty())
            mon(QStringLiteral("Mensagem repetida da linha ignorada: ") + mensagem);
        return CycleOutcome::Nothing;
    }
    // The row keeps what the line sent when no reading string could be built from it.
    return runCycle(a.reading, a.errorMessage(), mensagem);
}
