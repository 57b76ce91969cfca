// The tails of a cycle: the success tail (C), the error tail (D), the exception tail (E), and the
// production-log rows they write.
#include "Cycle.h"
#include "CycleSql.h"
#include "IntakeJournal.h"
#include "labels/EtiquetaRecord.h"
#include "module/AppError.h"
#include "module/CrashPoint.h"
#include "module/DbQuery.h"
#include "module/DbTransaction.h"
#include "module/U_ORVEX.h"

using namespace CycleSql;

// Writes what a cycle leaves in the database and sends the line and the printer their answer. The
// two recording tails, for success and for refusal, open no transaction of their own, and each has
// a delivery method that prints and replies, kept apart because a label or a reply cannot be
// rolled back. The exception tail replies first and then writes its row in a transaction of its
// own. They share one log-row insert and one intake-key insert, and m_keyWritten keeps a box from
// getting a second key. m_committed tells the later steps whether the box's own writes still
// stand.
qint64 ProductionCycle::insertLogRow(const QString &mensagem, bool selectedLine, bool withPreLabel,
                                     qint64 id) {
    // Id 0 asks for a new number from the sequence; successTail passes the one already drawn for
    // the box. The id used is returned because the intake key and the error label refer to the row
    // by it.
    if (id == 0)
        id = qint64(ProximoSequencial(QStringLiteral("orvex_pcp.sq_producao_automatica")));
    // Rows that ask for it fall back on the session's selected line when the cycle has not set
    // one. With selectedLine false, vLinhaProducao is stored as it stands, even when it is 0.
    int line = m_keep.vLinhaProducao;
    if (selectedLine && line == 0)
        line = m_snap.selectedLineId;
    DbQuery q;
    q.prepare(QStringLiteral("INSERT INTO orvex_pcp.producao_automatica (id_producao_automatica, "
                             "id_linha_producao, id_pre_etiqueta, "
                             "id_lote_entrada, data_producao, data_criacao, usuario_criacao, string_plc, "
                             "mensagem_erro, id_tabela_pcp) "
                             "VALUES (:id, :linha, :pre, :lote, :data, agora(), TRIM(usuario_sessao()), "
                             ":plc, :msg, CAST(:op AS integer))"));
    q.bind(QStringLiteral("id"), id);
    q.bind(QStringLiteral("linha"), line);
    // An empty pre-label number is stored as NULL, while text that is not a number falls to the
    // default and is stored as 0.
    q.bind(QStringLiteral("pre"), withPreLabel && !m_box.FNumeroCaixa.isEmpty()
                                      ? QVariant(qint64(number(m_box.FNumeroCaixa, 0)))
                                      : QVariant());
    // NULL while the box has no lot entry. writePendingException relies on this: it sets the id to
    // 0 so that its row does not point to an entry that was rolled back.
    q.bind(QStringLiteral("lote"),
           m_box.vIdLoteEntrada > 0 ? QVariant(qint64(m_box.vIdLoteEntrada)) : QVariant());
    q.bind(QStringLiteral("data"),
           isNull(m_box.data_producao) ? QVariant() : QVariant(m_box.data_producao.toDateTime()));
    // A NUL the line sent cannot be stored as text: it is kept as its escape.
    q.bind(QStringLiteral("plc"), QString(m_box.FRetorno.isEmpty() ? m_rawMessage : m_box.FRetorno)
                                      .replace(QChar(0), QStringLiteral("\\x00")));
    q.bind(QStringLiteral("msg"), mensagem);
    q.bind(QStringLiteral("op"),
           m_box.numero_op.isEmpty() ? QVariant() : QVariant(m_box.numero_op.toLongLong()));
    q.exec();
    return id;
}

// Ties the intake entry to the log row that answers it, with the outcome R for recorded, F for
// refused or E for exception. It is called right after insertLogRow, in the same transaction, so
// that the row and its key are committed or lost together.
void ProductionCycle::insertIntakeKey(char outcome, qint64 logRow) {
    // A box that came without an intake entry has no key to write. A second call for the same box
    // does nothing, as when an exception follows a box that is already committed.
    if (!m_intake || m_keyWritten)
        return;
    DbQuery q;
    q.prepare(
        QStringLiteral("INSERT INTO orvex_pcp.station_intake (station, line_id, entry, received_at, message, "
                       "outcome, id_producao_automatica, id_lote_entrada) "
                       "VALUES (:station, :line, :entry, :received, :message, :outcome, :row, "
                       "CAST(:lot AS bigint))"));
    q.bind(QStringLiteral("station"), m_intake->station);
    q.bind(QStringLiteral("line"), m_intake->line);
    q.bind(QStringLiteral("entry"), m_intake->entry);
    q.bind(QStringLiteral("received"), m_intake->receivedAt);
    q.bind(QStringLiteral("message"), QString(m_intake->message).replace(QChar(0), QStringLiteral("\\x00")));
    q.bind(QStringLiteral("outcome"), QString(QLatin1Char(outcome)));
    q.bind(QStringLiteral("row"), logRow);
    // Only a recorded box has a lot entry that lasts, so the other outcomes store NULL here
    // whatever vIdLoteEntrada holds.
    q.bind(QStringLiteral("lot"),
           outcome == 'R' && m_box.vIdLoteEntrada > 0 ? QVariant(qint64(m_box.vIdLoteEntrada)) : QVariant());
    q.exec();
    // Set after the insert, so a statement that throws leaves it false. The flag knows nothing of
    // a rollback, which is why writePendingException has to reset it.
    m_keyWritten = true;
}

// Carries the outcome over to the journal entry; without an intake or a journal there is nothing
// to mark. A failed write is only shown on the monitor and never thrown, so the caller goes on as
// if it had succeeded.
void ProductionCycle::markIntake(IntakeMark mark) {
    if (!m_intake || !m_intake->journal)
        return;
    IntakeJournal &journal = *m_intake->journal;
    QString error;
    bool written = true;
    switch (mark) {
    case IntakeMark::Recorded:
        written = journal.setState(m_intake->entry, IntakeJournal::State::Recorded, &error);
        break;
    case IntakeMark::Refused:
        written = journal.setState(m_intake->entry, IntakeJournal::State::Refused, &error);
        break;
    case IntakeMark::Printed:
        written = journal.setLabelPrinted(m_intake->entry, &error);
        break;
    }
    // The box is in the database already: a journal that fails now only costs a label printed
    // again or a resend answered again after a crash.
    if (!written)
        mon(QStringLiteral("Diário de entrada não atualizado: ") + error);
}

namespace {

// The item's quantity to produce (Null: no item :item of product :cp) and what its lot entries of
// production count (`countsBoxes`) or weigh, from the counters the lot entries' triggers keep.
// Read by the box's insert (PostgreSQL), the counter is as at the statement's start: the other
// entries, without the box.
QString producedQuantityColumns(bool countsBoxes, const QString &item) {
    return QStringLiteral(
               "(SELECT COALESCE(i.quantidade_produzir, 0) FROM orvex_pcp.item_tabela_pcp i "
               "JOIN orvex_ven.produto p ON p.sequencial_produto = i.sequencial_produto "
               "WHERE i.id_item_tabela_pcp = %2 AND p.codigo_produto = CAST(:cp AS varchar(30))) "
               "AS quantidade_produzir, "
               "COALESCE((SELECT ip.%1 FROM orvex_pcp.item_produced ip WHERE ip.id_item_tabela_pcp = %2), 0) "
               "AS quantidade_produzida")
        .arg(countsBoxes ? QStringLiteral("boxes") : QStringLiteral("weight"), item);
}

} // namespace

void ProductionCycle::VerificaQuantidadeProduzida(const QVariantMap &readWithInsert) {
    const QVariant item = m_keep.orderDetails.value(QStringLiteral("id_item_tabela_pcp"));
    if (isNull(item))
        return;
    const bool countsBoxes =
        text(m_keep.orderDetails.value(QStringLiteral("tipo_unidade_medida"))) == QLatin1String("U");
    QVariant toProduce;
    double produced = 0;
    if (!readWithInsert.isEmpty()) {
        // Read by the lot entry's insert: the other entries, and the box's own as inserted.
        toProduce = readWithInsert.value(QStringLiteral("quantidade_produzir"));
        produced = number(readWithInsert.value(QStringLiteral("quantidade_produzida"))) +
                   (countsBoxes ? 1.0 : number(readWithInsert.value(QStringLiteral("peso"))));
    } else {
        // Read after the insert: the counter holds the box.
        static const QString boxes =
            QStringLiteral("SELECT ") + producedQuantityColumns(true, QStringLiteral("CAST(:id AS integer)"));
        static const QString weight = QStringLiteral("SELECT ") +
                                      producedQuantityColumns(false, QStringLiteral("CAST(:id AS integer)"));
        const QVariantMap r =
            firstRow(countsBoxes ? boxes : weight,
                     {{QStringLiteral("id"), item}, {QStringLiteral("cp"), m_box.FCodigoProduto}});
        toProduce = r.value(QStringLiteral("quantidade_produzir"));
        produced = number(r.value(QStringLiteral("quantidade_produzida")));
    }
    // No item of the product: nothing to conclude.
    if (isNull(toProduce))
        return;
    if (!(number(toProduce) > produced)) {
        DbQuery u;
        u.prepare(QStringLiteral(
            "UPDATE orvex_pcp.item_tabela_pcp SET situacao = 'C' "
            "WHERE id_item_tabela_pcp = CAST(:id AS integer) AND sequencial_produto = CAST(:sp AS integer)"));
        u.bind(QStringLiteral("id"), item);
        u.bind(QStringLiteral("sp"), m_keep.orderDetails.value(QStringLiteral("sequencial_produto")));
        u.exec();
    }
}

void ProductionCycle::successTail() {
    // The kind of the production movement was read with the company's parameters.
    m_keep.v_especieMovimento = text(m_keep.parametros.value(QStringLiteral("especie_producao")));
    // The ids of the lot entry and of the success row are drawn with the box number.
    mon(QStringLiteral("Gerando Numero Caixa"));
    m_box.numeroCaixa = GeraNumeroCaixaLinha();
    mon(QStringLiteral("Gerado Numero Caixa:") + m_box.numeroCaixa);

    // On PostgreSQL the insert reads what the produced-quantity check needs (a round trip less);
    // SQLite has no round trips to save and reads it after.
    DbQuery q;
    const bool countsBoxes =
        text(m_keep.orderDetails.value(QStringLiteral("tipo_unidade_medida"))) == QLatin1String("U");
    const bool readsQuantity = q.engine() == Engine::Postgres &&
                               !isNull(m_keep.orderDetails.value(QStringLiteral("id_item_tabela_pcp")));
    static const QString insertSql = QStringLiteral(R"(
INSERT INTO orvex_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso,
    tipo_movimento, especie_movimento, data_validade, quantidade, tipo_embalagem, tara_total, estorno, segunda_via,
    liberado, reprocessamento, reimpressao, producao, codigo_almoxarifado, tara_embalagem, tara_caixa, data_etiqueta,
    usuario_criacao, id_idioma, data_impressa, sexo, origem, nome_terminal, id_tabela_pcp, id_item_tabela_pcp,
    id_parametro_lote, id_linha_producao, codigo_sif, utiliza_processo_producao, peso_recipiente, qtde_vara,
    tara_total_vara, id_ordem_venda, data_abate, peso_padrao_real, id_processo)
VALUES (:id, :caixa, :data_producao, CAST(:sp AS integer), :peso, CAST(:tipo AS integer), :especie, :validade,
    :quantidade, '1', :tara_total, 0, 0, 0, 0, 0, 1, CAST(:almox AS integer), :tara_embalagem, :tara_caixa,
    :data_etiqueta, TRIM(usuario_sessao()), CAST(:idioma AS integer), :data_impressa, :sexo, :origem, :terminal,
    CAST(:op AS integer), CAST(:item AS integer), CAST(:lote AS integer), :linha, :sif, 0, 0, 0, 0,
    CAST(:ov AS integer), :data_abate, :ppr, :processo))");
    static const QString returningBoxes =
        insertSql + QStringLiteral("\nRETURNING peso, ") +
        producedQuantityColumns(true, QStringLiteral("CAST(:item AS integer)"));
    static const QString returningWeight =
        insertSql + QStringLiteral("\nRETURNING peso, ") +
        producedQuantityColumns(false, QStringLiteral("CAST(:item AS integer)"));
    q.prepare(readsQuantity ? (countsBoxes ? returningBoxes : returningWeight) : insertSql);
    if (readsQuantity)
        q.bind(QStringLiteral("cp"), m_box.FCodigoProduto);
    auto dateOrNull = [](const QVariant &v) { return isNull(v) ? QVariant() : QVariant(v.toDateTime()); };
    q.bind(QStringLiteral("id"), qint64(m_box.vIdLoteEntrada));
    q.bind(QStringLiteral("caixa"), m_box.numeroCaixa);
    q.bind(QStringLiteral("data_producao"), dateOrNull(m_box.data_producao));
    q.bind(QStringLiteral("sp"), qint64(number(m_box.FSequencialProduto, 0)));
    q.bind(QStringLiteral("peso"), m_keep.Peso_Gravar);
    q.bind(QStringLiteral("tipo"), m_keep.parametros.value(QStringLiteral("producao")));
    q.bind(QStringLiteral("especie"), m_keep.v_especieMovimento);
    q.bind(QStringLiteral("validade"), dateOrNull(m_box.data_Validade));
    q.bind(QStringLiteral("quantidade"), number(m_box.FPecas, 0));
    q.bind(QStringLiteral("tara_total"), m_keep.p_tara);
    q.bind(QStringLiteral("almox"), m_keep.codigo_almoxarifado);
    q.bind(QStringLiteral("tara_embalagem"), m_keep.tara_embalagem);
    q.bind(QStringLiteral("tara_caixa"), m_keep.peso_embalagem_externa);
    q.bind(QStringLiteral("data_etiqueta"), boxNow());
    q.bind(QStringLiteral("idioma"), qint64(m_keep.idioma_padrao));
    q.bind(QStringLiteral("data_impressa"), dateOrNull(m_keep.data_impressa));
    q.bind(QStringLiteral("sexo"), m_keep.sexo.isEmpty() ? QVariant() : QVariant(m_keep.sexo));
    q.bind(QStringLiteral("origem"), m_keep.Origem);
    q.bind(QStringLiteral("terminal"), m_snap.stationName);
    q.bind(QStringLiteral("op"), m_keep.orderDetails.value(QStringLiteral("id_tabela_pcp")));
    q.bind(QStringLiteral("item"), m_keep.orderDetails.value(QStringLiteral("id_item_tabela_pcp")));
    q.bind(QStringLiteral("lote"),
           m_keep.parametro_lote > 0 ? QVariant(qint64(m_keep.parametro_lote)) : QVariant());
    q.bind(QStringLiteral("linha"), m_keep.vLinhaProducao);
    q.bind(QStringLiteral("sif"), m_keep.codigoSIF);
    q.bind(QStringLiteral("ov"), m_keep.orderDetails.value(QStringLiteral("id_ordem_venda")));
    q.bind(QStringLiteral("data_abate"),
           isNull(m_box.data_abate) ? QVariant() : QVariant(m_box.data_abate.toDateTime().date()));
    q.bind(QStringLiteral("ppr"), m_box.vPesoPadraoReal == 0 ? QVariant() : QVariant(m_box.vPesoPadraoReal));
    q.bind(QStringLiteral("processo"),
           m_box.vIdProcesso == 0 ? QVariant() : QVariant(qint64(m_box.vIdProcesso)));
    q.exec();
    QVariantMap quantity;
    if (readsQuantity && q.next())
        for (int i = 0; i < q.columnCount(); ++i)
            quantity.insert(q.columnName(i).toLower(), q.value(i));

    crashPoint("C-lot-entry");

    VerificaQuantidadeProduzida(quantity);
    const qint64 row = insertLogRow(QStringLiteral("Gerado Lote Entrada"), false, true, m_box.logRowId);
    insertIntakeKey('R', row);
    // The label record is built before the commit and kept in the journal, so that a crash
    // between the commit and the printer does not leave the box without its label. A record that
    // cannot be built is the label request's failure, once the box is recorded.
    // Its lookups are plain reads: one that fails is the connection's fault and fails the box.
    if (!m_box.FCodigoProduto.trimmed().isEmpty()) {
        try {
            m_label = boxLabel(1, m_box.numeroCaixa);
        } catch (const DatabaseError &) {
            throw;
        } catch (const std::exception &e) {
            m_labelError = QString::fromUtf8(e.what());
        }
        QString error;
        if (m_label && m_intake && m_intake->journal &&
            !m_intake->journal->setLabel(m_intake->entry, qint64(number(m_box.FNumeroCaixa, 0)),
                                         etiquetaToBytes(*m_label), &error))
            mon(QStringLiteral("Diário de entrada: etiqueta não registrada: ") + error);
    }
    crashPoint("C-row");
}

// Belongs after the commit, as neither step can be taken back. The label goes first: if printing
// throws, the line gets no 200 from here.
void ProductionCycle::deliverRecorded() {
    GeraEtiqueta(1, m_box.numeroCaixa);
    if (repliesToLine())
        reply(QStringLiteral("200: Transação OK"));
    crashPoint("C-reply");
}

// Records a refused box under the text in vERRO. The row's id stays in m_errorRow because
// deliverRefused puts it on the error label, so this has to run first.
void ProductionCycle::errorTail() {
    // For two of the suppliers the refused message is kept in FStringAnterior; for the others that
    // field stays as it was.
    if (m_snap.supplier == Supplier::Asuan || m_snap.supplier == Supplier::Torfresma)
        m_keep.FStringAnterior = m_box.FRetorno;
    // ERROR_0004 is the one refusal whose row leaves the pre-label number out.
    m_errorRow = insertLogRow(m_box.vERRO, true, errorCodeOf(m_box.vERRO) != ErrorCode::ERROR_0004);
    // A box that is already committed keeps the key it was committed with; only an uncommitted one
    // gets F.
    if (!m_committed)
        insertIntakeKey('F', m_errorRow);
    crashPoint("D-row");
}

void ProductionCycle::deliverRefused() {
    if (m_keep.vImprimiEtiquetaErro == 1)
        ImpressaoErro(1, QString::number(m_errorRow), m_keep.idioma_padrao);
    if (repliesToLine())
        reply(QStringLiteral("400: ") + m_box.vERRO);
    crashPoint("D-reply");
}

// Answers the line before touching the database, so that the reply goes out even when the row
// cannot be written. The given outcome is returned unless that write fails, which turns it into
// Fault.
CycleOutcome ProductionCycle::exceptionTail(const QString &mensagem, CycleOutcome outcome) {
    mon(QStringLiteral("ERRO: except on E : Exception do") + mensagem);
    setError(ErrorCode::ERROR_9999);
    if (repliesToLine())
        reply(QStringLiteral("500: ") + m_box.vERRO + QLatin1Char('-') + mensagem);
    // Kept in a member and not just passed on: if the write below fails, the text remains and
    // writePendingException can be called again later.
    m_pendingException = m_box.vERRO + QLatin1Char('-') + mensagem;
    try {
        writePendingException();
    } catch (const std::exception &) {
        // The database itself is away: an internal fault whatever the message was.
        return CycleOutcome::Fault;
    }
    return outcome;
}

// Logs a fault that belongs to no box: one error row, without a pre-label, an intake key or a
// label. The line gets a reply only if writing the row fails, through exceptionTail.
CycleOutcome ProductionCycle::recordTagFault(const QString &error) {
    LimpaVariaveis();
    // insertLogRow falls back on this message when FRetorno is empty, so an older one would be
    // logged with the fault.
    m_rawMessage.clear();
    m_box.vERRO = error;
    try {
        insertLogRow(m_box.vERRO, true,
                     false); // an error row: the selected line until a pre-label was read
    } catch (const AppError &e) {
        return exceptionTail(e.message(), CycleOutcome::Fault);
    } catch (const std::exception &e) {
        return exceptionTail(QString::fromStdString(e.what()), CycleOutcome::Fault);
    }
    return CycleOutcome::Refused;
}

// Writes the kept exception text as a log row, with its key, in a transaction of its own. With no
// text waiting it does nothing, so it can be called at any time to catch up on an earlier failure.
void ProductionCycle::writePendingException() {
    if (m_pendingException.isEmpty())
        return;
    // What the box wrote before the failure was rolled back with its transaction: its lot entry
    // is gone, and its key goes with the exception row.
    if (!m_committed) {
        // The 0 makes the row store NULL for the lot entry, and the lowered flag lets the E key be
        // written. After a commit both stay, so the row names the existing entry and no second key
        // is made.
        m_box.vIdLoteEntrada = 0;
        m_keyWritten = false;
    }
    {
        DbTransaction row;
        const qint64 id = insertLogRow(m_pendingException, false, true);
        insertIntakeKey('E', id);
        crashPoint("E-row");
        row.commit();
    }
    crashPoint("E-commit");
    // Cleared only after the commit; a throw before this point keeps the text for the next
    // attempt.
    m_pendingException.clear();
    // The journal follows the database: the entry is marked refused once its exception row is
    // committed. A box committed earlier is left with the mark it has.
    if (!m_committed)
        markIntake(IntakeMark::Refused);
}
