#pragma once

#include "Acquisition.h"
#include "BoxValues.h"
#include "ErrorCodes.h"
#include "LineMessage.h"
#include "labels/Etiqueta.h"
#include "module/DbTransaction.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <stdexcept>

// Supplier of the line equipment, from the line's fornecedor_esteira_automat.
enum class Supplier { Serial, Aplipack, Torfresma, Asuan };
Supplier supplierOf(const QString &input);

// What the cycle needs from the window, taken on the user-interface thread when the process starts.
struct CycleSnapshot {
    Supplier supplier = Supplier::Serial;
    int selectedLineId = 0;       // 0: "TODAS"
    QVariant selectedLineCompany; // company of the selected line
    QString stationName;
    QVariant idProcesso; // current process row of the selected line (invalid: none)
    QVariant processWarehouse;
    QString agruparProcesso;
    int hasSiblingProcess = 0;
    QString portaImpressora; // PORTA_IMPRESSORA_1 of the station parameters, as stored
    bool restart = false;    // the restart check box
    // Error labels of the selected line: imprime_etiqueta_erro (1: print) and id_layout_pre_etq_erro.
    int printErrorLabel = 0;
    QVariant errorLabelLayout;
};

// How a reading string ended.
enum class CycleOutcome {
    Nothing,  // empty reading: nothing written
    Recorded, // success row (maybe followed by label-failure and error rows)
    Refused,  // error row
    BadInput, // exception row for a malformed line message: the station keeps serving
    Fault     // exception row for an internal fault: the run ends
};

class ProductionCycle;
class IntakeJournal;

// The box in work as the intake journal keeps it. Its key goes into the plant database in the
// box's own transaction, so that after a crash a committed box is known and not run again.
// What the cycle marks in the journal of the box in work.
enum class IntakeMark { Recorded, Refused, Printed };

struct BoxIntake {
    IntakeJournal *journal = nullptr; // where the box's ending is marked; null: nowhere
    qint64 entry = 0;
    QDateTime receivedAt;
    QString message;
    QString station;
    int line = 0;
};

// One step of a box's cycle: its id, what it does, the function that runs it and the codes it may
// set. A step fails by setting the box's error text; the steps after it do not run.
struct BoxStep {
    const char *id;
    const char *what;
    void (ProductionCycle::*run)();
    QList<ErrorCode> codes;
    // Whether it reads or writes the database: the box's transaction begins before the first
    // that does, so that a box the database cannot take still says which box it was.
    bool database = true;
};

// The production cycle of one box over the calling thread's connection (Database::forThread). Every outside
// effect goes through the callbacks, so the steps run without threads or widgets.
class ProductionCycle {
public:
    // Requests a label and returns when its run has ended; throws LabelNotPrinted when the run
    // ended without printing it, anything else when the request itself failed.
    using LabelPrinter = std::function<void(const TEtiqueta &)>;
    using Reply = std::function<void(const QString &)>;
    using Monitor = std::function<void(const QString &)>;

    ProductionCycle(CycleSnapshot snapshot, LabelPrinter printer);

    Reply reply;     // Torfresma replies; unset: nothing sent
    Monitor monitor; // monitoring lines
    // Random source of the sample draws: an integer x with lo <= x < hi. Unset: seeded once.
    std::function<int(int lo, int hi)> randomDraw;

    // The steps of a box with a reading string, in order; then one of the tails.
    static const QList<BoxStep> &boxSteps();
    static const QList<BoxStep> &tails();

    // Whether `posicao` of lot `lote` is one of the positions drawn when this thread opened that lot.
    bool PosicaoSorteada(qint64 lote, int posicao) const { return m_keep.draws.drawn(lote, posicao); }
    // The positions drawn for the lot this thread opened last.
    QList<int> drawnPositions() const { return m_keep.draws.last; }

    // One whole cycle for `leitura` (B1 to B20 and the tails); `readError` is the error the
    // acquisition already found (its text goes to the error row). Never throws for a failure that
    // the exception row could record; a failure of that row itself propagates.
    CycleOutcome process(const QString &leitura, const QString &readError = QString());
    CycleOutcome process(const Acquisition &acquisition);

    // LeituraEsteira for the network suppliers, then the cycle: one line message, whole.
    // Malformed messages get their exception row (BadInput) and never end the run.
    CycleOutcome processMessage(const QString &mensagem);
    // A failure of the line's tags that is no box (set-up, a read, a handshake write): its error
    // row, and nothing else: no label, no reply, the previous box's string stays.
    CycleOutcome recordTagFault(const QString &error);
    // A reader or scale text cannot be turned into a reading string: its exception row.
    CycleOutcome recordException(const QString &input, const QString &mensagem, CycleOutcome outcome);
    // The acquisition read the row of the box's line (usableLineColumns, or at least
    // imprime_etiqueta_erro and id_layout_pre_etq_erro): its error labels serve from now on.
    void lineRead(const QVariantMap &linha);
    // The acquisition found the pre-label's line: the box's rows carry it, even when it is refused.
    void setLinhaProducao(int linha) { m_keep.vLinhaProducao = linha; }

    // The box the next cycle runs for (unset: none kept; no key row is written). It stays while
    // the box's exception row waits for the database.
    void setIntake(std::optional<BoxIntake> intake) { m_intake = std::move(intake); }
    // Prints a label record kept in the journal for a recorded box (after a crash, or for the
    // line's resend of it); true when printed. Never throws.
    bool printKeptLabel(const TEtiqueta &label);
    // The lot entry whose label the last box printed (0: none), for the window's preview.
    qint64 printedLotEntry() const { return m_printedLot; }
    // The Aplipack message handled last before a restart: a resend of it is recognised as such.
    void resumeAfter(const QString &lastMessage);
    // No message is the one before: the next one, equal or not, is a box of its own.
    void forgetLastMessage();

    // The exception row of the last box when the database did not take it (the run then ended
    // as a fault): written again by writePendingException, which throws while the database is
    // still away.
    bool hasPendingException() const { return !m_pendingException.isEmpty(); }
    void writePendingException();

    // Values of the last cycle, for the caller and the tests.
    const QString &vERRO() const { return m_box.vERRO; }
    const QString &FRetorno() const { return m_box.FRetorno; }
    // The box's number as the line gave it (empty when it could not be read).
    const QString &boxNumber() const { return m_box.FNumeroCaixa; }
    const QString &FStringAnterior() const { return m_keep.FStringAnterior; }
    double p_tara() const { return m_keep.p_tara; }
    // The step the last box failed in (empty: none failed, or the acquisition refused it).
    QString failedStep() const { return m_failedStep; }

private:
    // Acquisition (beside the line links).
    Acquisition LeituraEsteira(const QString &mensagem);

    // The cycle.
    void LimpaVariaveis();
    CycleOutcome runCycle(const QString &leitura, const QString &readError, const QString &raw);
    void runSteps();
    void beginBoxTransaction();
    void setError(ErrorCode code) { m_box.vERRO = errorText(code); }
    bool repliesToLine() const { return m_snap.supplier == Supplier::Torfresma && reply; }
    void mon(const QString &line) const;

    // Reading-string checks, B5 to B11.
    void productCode();
    void preLabelId();
    void boxAlreadyProduced();
    void preLabelAndLine();
    void sif();
    void marksAndWeight();
    void pieces();

    // Order and process resolution, B12 to B15.
    void origin();
    void warehouse();
    void yieldSetting();
    void resolveOrder();
    void BuscaDadosProduto(const QString &code);
    void BuscaOrdemProducao(const QString &code);
    void CalculaDataProducao();
    void validity();
    void pieceControl();
    QDate productionDay();
    // The database's date and time of the box, read once per box.
    QDateTime boxNow();

    // Pieces and net weight, B16 to B18.
    void pieceLimits();
    void netWeight();
    void rawMaterialBalance();
    void CalculaTara();

    // Separation lot and samples, B19.
    void separationLot();

    // Label request.
    // The box number; draws the ids of the lot entry and of the success row (m_box.vIdLoteEntrada,
    // m_box.logRowId) in the same read.
    QString GeraNumeroCaixaLinha();
    // The box's label record; throws when it cannot be built.
    TEtiqueta boxLabel(int copies, const QString &boxNumber);
    void GeraEtiqueta(int copies, const QString &boxNumber);
    double BuscaLayout();
    // Whether the label takes the item's reprocessing layout (the company asks, the process is RP).
    bool reprocessingLayout() const;
    // What the box's reads already hold for its label run.
    std::shared_ptr<const LabelRunKnown> knownForLabel(const TEtiqueta &etq) const;
    bool ImpressaoErro(int copies, const QString &boxNumber, double idioma);

    // Tails. The success and error tails write inside the box's transaction; what reaches the
    // printer and the line runs after it committed.
    void successTail();
    void errorTail();
    void deliverRecorded();
    void deliverRefused();
    // The key row of the box in work, once per box, in the transaction of its first row.
    void insertIntakeKey(char outcome, qint64 logRow);
    void markIntake(IntakeMark mark);
    CycleOutcome exceptionTail(const QString &mensagem, CycleOutcome outcome);
    // Concludes the order's item once its boxes reach its quantity; `readWithInsert`: the row the
    // lot entry's insert returned (empty: read it here).
    void VerificaQuantidadeProduzida(const QVariantMap &readWithInsert);
    // A row of the box's line; `selectedLine`: an error row, which takes the selected line
    // while no pre-label was read.
    // `id`: the row's id when already drawn (0: drawn here).
    qint64 insertLogRow(const QString &mensagem, bool selectedLine, bool withPreLabel, qint64 id = 0);

    CycleSnapshot m_snap;
    LabelPrinter m_printer;
    qint64 m_printedLot = 0;
    BoxValues m_box;
    CarriedValues m_keep;
    QString m_failedStep;
    QString m_rawMessage;       // the line's message when no reading string was built from it
    QString m_pendingException; // message of an exception row not yet written
    std::optional<BoxIntake> m_intake;
    std::optional<DbTransaction> m_transaction; // the box's, from its first database step
    qint64 m_errorRow = 0;                      // the box's last error row
    bool m_keyWritten = false;                  // the box's key row is in its transaction
    bool m_committed = false;                   // the box's transaction committed
    std::optional<TEtiqueta> m_label;           // the box's label record, built before its commit
    QString m_labelError;                       // why it could not be built
};
