/*
 * Takes one box from its reading string to its rows in the database, then to the printer and the
 * line. runCycle clears the previous box's values, walks the step table until a step sets an error
 * text, and lets that text choose between the success and the error tail. The tail's rows commit
 * in the same transaction as the steps' writes, and delivery starts only after that commit. An
 * exception on the way drops the open transaction and ends in the exception tail. Values in m_box
 * last for one box, while those in m_keep carry over to the next.
 */
#include "Cycle.h"

#include "CycleSql.h"
#include "IntakeJournal.h"
#include "module/AppError.h"
#include "module/CrashPoint.h"

#include <random>

using namespace CycleSql;

// Spaces around the name and its case are ignored, so " asuan " gives Asuan; an empty or unknown
// name falls back to Serial.
Supplier supplierOf(const QString &input) {
    const QString t = input.trimmed();
    if (t.compare(QLatin1String("Aplipack"), Qt::CaseInsensitive) == 0)
        return Supplier::Aplipack;
    if (t.compare(QLatin1String("Torfresma"), Qt::CaseInsensitive) == 0)
        return Supplier::Torfresma;
    if (t.compare(QLatin1String("Asuan"), Qt::CaseInsensitive) == 0)
        return Supplier::Asuan;
    return Supplier::Serial;
}

// The order is part of the logic: B7 reads the row that B8 and B9 take their values from, so
// neither can move ahead of it. The trailing false on B5 and B6 keeps the transaction closed while
// only the string is being parsed.
const QList<BoxStep> &ProductionCycle::boxSteps() {
    using E = ErrorCode;
    using P = ProductionCycle;
    static const QList<BoxStep> steps{
        {"B5", "product code", &P::productCode, {E::ERROR_0001}, false},
        {"B6", "pre-label id", &P::preLabelId, {E::ERROR_0001}, false},
        {"B7", "box already produced", &P::boxAlreadyProduced, {E::ERROR_0005}},
        {"B8", "pre-label and line", &P::preLabelAndLine, {E::ERROR_0004, E::ERROR_0014, E::ERROR_0018}},
        {"B9", "SIF", &P::sif, {}},
        {"B10", "marks and weight", &P::marksAndWeight, {E::ERROR_0002}},
        {"B11", "pieces", &P::pieces, {E::ERROR_0010}},
        {"B12", "origin", &P::origin, {}},
        {"B13", "warehouse", &P::warehouse, {}},
        {"B14", "yield setting", &P::yieldSetting, {}},
        {"B15", "order and process", &P::resolveOrder, {E::ERROR_0006, E::ERROR_0016}},
        {"B16", "pieces limits", &P::pieceLimits, {E::ERROR_0011, E::ERROR_0012}},
        {"B17", "net weight", &P::netWeight, {E::ERROR_0008, E::ERROR_0009, E::ERROR_0015}},
        {"B18", "raw-material balance", &P::rawMaterialBalance, {E::ERROR_0017}},
        {"B19",
         "separation lot",
         &P::separationLot,
         {E::ERROR_0018, E::ERROR_0020, E::ERROR_0021, E::ERROR_0022}},
    };
    return steps;
}

// The exception tail has a null function pointer, so code walking this list must test it before
// calling.
const QList<BoxStep> &ProductionCycle::tails() {
    using E = ErrorCode;
    using P = ProductionCycle;
    // The exception tail runs from the handler of the exception, with its message: no function
    // of its own here.
    static const QList<BoxStep> steps{
        {"C", "success tail", &P::successTail, {E::ERROR_9992}},
        {"D", "error tail", &P::errorTail, {}},
        {"E", "exception tail", nullptr, {E::ERROR_9999}},
    };
    return steps;
}

ProductionCycle::ProductionCycle(CycleSnapshot snapshot, LabelPrinter printer)
    : m_snap(std::move(snapshot)), m_printer(std::move(printer)) {
    // Error labels follow the selected line until a box's line is read.
    m_keep.vImprimiEtiquetaErro = m_snap.printErrorLabel;
    m_keep.errorLayout = m_snap.errorLabelLayout;
    // The generator is shared so that copies of the callback go on with one sequence instead of
    // repeating it.
    auto generator = std::make_shared<std::mt19937>(std::random_device{}());
    randomDraw = [generator](int lo, int hi) {
        // The distribution includes both ends, hence hi - 1: a call with 1 and 7 draws from 1 to
        // 6. It needs lo < hi.
        return std::uniform_int_distribution<int>(lo, hi - 1)(*generator);
    };
}

void ProductionCycle::mon(const QString &line) const {
    if (monitor)
        monitor(line);
}

// These settings replace those of the selected line and outlive the box: a later box refused
// before its own line is read still uses them.
void ProductionCycle::lineRead(const QVariantMap &linha) {
    m_keep.vImprimiEtiquetaErro = int(number(linha.value(QStringLiteral("imprime_etiqueta_erro"))));
    m_keep.errorLayout = linha.value(QStringLiteral("id_layout_pre_etq_erro"));
}

// B1
void ProductionCycle::LimpaVariaveis() {
    // m_keep is left alone here, as are the intake entry and a pending exception message.
    m_box = BoxValues();
    m_failedStep.clear();
    m_keyWritten = false;
    m_committed = false;
    m_label.reset();
    m_labelError.clear();
}

// The empty raw message also clears one left by an earlier box.
CycleOutcome ProductionCycle::process(const QString &leitura, const QString &readError) {
    return runCycle(leitura, readError, QString());
}

CycleOutcome ProductionCycle::process(const Acquisition &acquisition) {
    return runCycle(acquisition.reading, acquisition.errorMessage(), QString());
}

CycleOutcome ProductionCycle::runCycle(const QString &leitura, const QString &readError, const QString &raw) {
    LimpaVariaveis();
    m_rawMessage = raw;
    m_box.FRetorno = leitura;
    m_box.vERRO = readError;
    // Returns before the journal or the database is touched.
    if (m_box.FRetorno.isEmpty() && m_box.vERRO.isEmpty())
        return CycleOutcome::Nothing;
    // A reading string that cannot be built again (a scan with the weight of the moment) is kept
    // before the box's writes, so that after a crash the box runs again with it.
    if (m_intake && m_intake->journal && !leitura.isEmpty() && leitura != m_intake->message) {
        QString error;
        // A failed journal write is only reported to the monitor; the box goes on.
        if (!m_intake->journal->setReading(m_intake->entry, leitura, &error))
            mon(QStringLiteral("Diário de entrada: leitura não registrada: ") + error);
    }
    try {
        // Every write of the box, its row and its key commit together or not at all.
        if (m_box.vERRO.isEmpty()) {
            // The steps may set vERRO, so the choice of tail below has to be made after they
            // return.
            runSteps();
        } else if (!m_box.FRetorno.isEmpty()) {
            mon(QStringLiteral("Valor Retorno GetValue(PLC) valido: ") + m_box.FRetorno);
            if (m_snap.supplier == Supplier::Asuan || m_snap.supplier == Supplier::Torfresma)
                m_keep.FStringAnterior = m_box.FRetorno;
        }
        // B20
        const bool recorded = m_box.vERRO.isEmpty();
        // Does nothing when a step already opened the transaction. A box refused in B5 or B6, or
        // by the acquisition, gets it here for its error row.
        beginBoxTransaction();
        if (recorded)
            successTail();
        else
            errorTail();
        m_transaction->commit();
        m_transaction.reset();
        m_committed = true;
        crashPoint(recorded ? "C-commit" : "D-commit");
        // Marked only after the commit, so the journal does not report an ending that the database
        // could still have rolled back.
        markIntake(recorded ? IntakeMark::Recorded : IntakeMark::Refused);
        if (recorded) {
            deliverRecorded();
            // A label request that failed leaves its error rows after the success row.
            if (!m_box.vERRO.isEmpty()) {
                // The success row is already committed at this point, so the outcome stays
                // Recorded although vERRO is now set.
                errorTail();
                deliverRefused();
            }
        } else {
            deliverRefused();
        }
        return recorded ? CycleOutcome::Recorded : CycleOutcome::Refused;
    } catch (const BadLineInput &e) {
        // Dropped before the exception row is written, so that this row does not belong to the
        // abandoned writes. If delivery threw, the transaction is already empty and the committed
        // rows stay.
        m_transaction.reset();
        return exceptionTail(QString::fromStdString(e.what()), CycleOutcome::BadInput);
    } catch (const AppError &e) {
        m_transaction.reset();
        return exceptionTail(e.message(), CycleOutcome::Fault);
    } catch (const std::exception &e) {
        m_transaction.reset();
        return exceptionTail(QString::fromStdString(e.what()), CycleOutcome::Fault);
    }
}

void ProductionCycle::beginBoxTransaction() {
    // Safe to repeat: each database step calls it, and only the first call for a box opens
    // anything.
    if (!m_transaction)
        m_transaction.emplace();
}

// B4 to B19: the steps in order, up to the first that sets an error.
void ProductionCycle::runSteps() {
    mon(QStringLiteral("Valor Retorno GetValue(PLC) valido: ") + m_box.FRetorno);
    if (m_snap.supplier == Supplier::Asuan || m_snap.supplier == Supplier::Torfresma)
        m_keep.FStringAnterior = m_box.FRetorno;
    for (const BoxStep &step : boxSteps()) {
        if (step.database)
            beginBoxTransaction();
        (this->*step.run)();
        // Tested after the whole step, so the last error set within it wins: a sample not taken on
        // an inactive line ends as ERROR_0018, not ERROR_0014.
        if (!m_box.vERRO.isEmpty()) {
            m_failedStep = QString::fromLatin1(step.id);
            mon(QStringLiteral("Caixa recusada no passo %1: %2").arg(m_failedStep, m_box.vERRO));
            return;
        }
    }
}

void ProductionCycle::resumeAfter(const QString &lastMessage) {
    // For the other suppliers the call has no effect.
    if (m_snap.supplier == Supplier::Aplipack)
        m_keep.vControleValor = lastMessage.trimmed();
}

void ProductionCycle::forgetLastMessage() {
    m_keep.FStringAnterior.clear();
    m_keep.vControleValor.clear();
}

CycleOutcome ProductionCycle::recordException(const QString &input, const QString &mensagem,
                                              CycleOutcome outcome) {
    // Must come before the input is stored, since it empties m_box; the exception row then carries
    // nothing of the previous box's values.
    LimpaVariaveis();
    m_box.FRetorno = input;
    return exceptionTail(mensagem, outcome);
}
