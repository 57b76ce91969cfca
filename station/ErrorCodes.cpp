/*
 * Keeps the error codes and their texts in one constant table and answers lookups in both
 * directions. Code to text goes through errorInfo, a binary search that relies on the table's
 * order, which is checked at build time; text to code reads the four digits after "ERROR_" back
 * out of a stored message. The printed list is derived from the same rows, while logRowKind judges
 * a message by its number without consulting the table. There is no state beyond the constants, so
 * the functions need no order of calls.
 */
#include "ErrorCodes.h"

#include <QLocale>
#include <algorithm>

namespace {

// The rows from ERROR_0003 to ERROR_0010 share this first sample, so an edit here changes the
// printed list for each of them; ERROR_0006 and ERROR_0010 pair it with a second sample of their
// own.
constexpr const char *kBoxFirst = "CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g";
constexpr const char *kBoxSecond = "CCCCCCCCCSSSSSSSSSSTPP%12345g";

using E = ErrorCode;

// The one table of the codes: text, what the printed table shows, and who sets each.
constexpr ErrorInfo kErrors[] = {
    {E::ERROR_0001, "ERROR_0001: Não leitura de pré-etiqueta na balança", nullptr,
     "CB1_Balanza = 0000000000000000000000 Peso = 12345g", "0000000000000000000000%12345g",
     "B5/B6, acquisition"},
    {E::ERROR_0002, "ERROR_0002: Não leitura de peso na balança", nullptr,
     "CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 00000g", "CCCCCCCCCSSSSSSSSSSTPP%00000g",
     "B10, acquisition"},
    {E::ERROR_0003, "ERROR_0003: Peso fora do range ou diferente com o primário", nullptr, kBoxFirst,
     kBoxSecond, ""},
    {E::ERROR_0004, "ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)", nullptr, kBoxFirst,
     kBoxSecond, "B8, acquisition"},
    {E::ERROR_0005, "ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)", nullptr,
     kBoxFirst, kBoxSecond, "B7"},
    {E::ERROR_0006, "ERROR_0006: Código sem ordem de produção", nullptr, kBoxFirst, "CCCCCCCCCSSSSSSSSSSTPP",
     "B15, order resolution"},
    {E::ERROR_0007, "ERROR_0007: Peso médio não coincide com pesagem", nullptr, kBoxFirst, kBoxSecond, ""},
    {E::ERROR_0008, "ERROR_0008: Peso abaixo do permitido", nullptr, kBoxFirst, kBoxSecond,
     "B17, net weight"},
    {E::ERROR_0009, "ERROR_0009: Peso acima do permitido", nullptr, kBoxFirst, kBoxSecond, "B17, net weight"},
    // The printed table has always shown this one with its code.
    {E::ERROR_0010, "ERROR_0010: Não leitura de quantidade de peças",
     "ERROR_0010: Não leitura de quantidade de peças", kBoxFirst, "CCCCCCCCCSSSSSSSSSST00%12345g", "B11"},
    {E::ERROR_0011, "ERROR_0011: Quantidade de peças abaixo do permitido", nullptr, nullptr, nullptr, "B16"},
    {E::ERROR_0012, "ERROR_0012: Quantidade de peças acima do permitido", nullptr, nullptr, nullptr, "B16"},
    {E::ERROR_0013, "ERROR_0013: Quantidade de OP acima do permitido", nullptr, nullptr, nullptr, ""},
    {E::ERROR_0014, "ERROR_0014: Linha de produção não está ativa ou não pertence a linha automática",
     nullptr, nullptr, nullptr, "B8, acquisition"},
    {E::ERROR_0015, "ERROR_0015: Utilização de peso padrão fora do limite mínimo e máximo permitidos",
     nullptr, nullptr, nullptr, "B17, standard weight"},
    {E::ERROR_0016, "ERROR_0016: Item já concluído!", nullptr, nullptr, nullptr, "B15, order resolution"},
    {E::ERROR_0017,
     "ERROR_0017: Quantidade de peça informada ultrapassou a quantidade restante possível em relação a "
     "matéria "
     "prima que entrou na produção!",
     nullptr, nullptr, nullptr, "B18"},
    {E::ERROR_0018, "ERROR_0018: Coleta de amostra não realizada!", nullptr, nullptr, nullptr,
     "B8, B19 sample rule"},
    {E::ERROR_0019, "ERROR_0019: Layout de etiqueta com diferença no tamanho de caracteres permitidos.",
     nullptr, nullptr, nullptr, "acquisition, serial reader"},
    {E::ERROR_0020, "ERROR_0020: Caixa selecionada para amostra.",
     "Caixa selecionada para Coleta de Amostra.", nullptr, nullptr, "B19 sample rule"},
    {E::ERROR_0021, "ERROR_0021: Esta O.P já atingiu a quantidade de peso programada para este produto!",
     "O.P já atingiu a quantidade de peso programada para este produto.", nullptr, nullptr,
     "B19 order quantity"},
    {E::ERROR_0022, "ERROR_0022: Falta pesar o restante da O.P", nullptr, nullptr, nullptr,
     "B19 order quantity", true,
     "Operação não permitida! A O.P ( %1 ), falta pesar %2 Kg, é necessário concluir a mesma!"},
    {E::ERROR_0023, "ERROR_0023: Não leitura de pré-etiqueta na Aplipack", nullptr, nullptr, nullptr,
     "acquisition, Aplipack", false},
    {E::ERROR_0024, "ERROR_0024: Timeout do leitor (ERRO1) Torfresma", nullptr, nullptr, nullptr,
     "acquisition, Torfresma", false},
    {E::ERROR_0025, "ERROR_0025: Falha na leitura (ERRO2) Torfresma", nullptr, nullptr, nullptr,
     "acquisition, Torfresma", false},
    {E::ERROR_0026, "ERROR_0026: Falha comunicaçõa balança (ERRO3) Torfresma", nullptr, nullptr, nullptr,
     "acquisition, Torfresma", false},
    {E::ERROR_0027, "ERROR_0027: Falha balança (ERRO4) Torfresma", nullptr, nullptr, nullptr,
     "acquisition, Torfresma", false},
    {E::ERROR_9992, "ERROR_9992: Erro na impressão da etiqueta testeira", nullptr, nullptr, nullptr,
     "C7, label request"},
    {E::ERROR_9993, "ERROR_9993: Erro ao montar estrutura de leitura: Quantidade de tag's divergente",
     nullptr, nullptr, nullptr, "tag set-up"},
    {E::ERROR_9994, "ERROR_9994: Erro ao buscar nomes da tag's na tabela de parâmetros", nullptr, nullptr,
     nullptr, "tag set-up"},
    {E::ERROR_9995, "ERROR_9995: Tag referente ao servidor divergente ou não parametrizada", nullptr, nullptr,
     nullptr, "tag set-up"},
    {E::ERROR_9996, "ERROR_9996: Tag referente ao identificador de leitura divergente ou não parametrizada",
     nullptr, nullptr, nullptr, "acquisition, tag read"},
    {E::ERROR_9997, "ERROR_9997: Tag referente aos dados da balança divergente ou não parametrizada", nullptr,
     nullptr, nullptr, "acquisition, tag read"},
    {E::ERROR_9998, "ERROR_9998: Tag referente a confirmação de leitura divergente ou não parametrizada",
     nullptr, nullptr, nullptr, "tag handshake"},
    {E::ERROR_9999, "ERROR_9999: Erro geral", nullptr, nullptr, nullptr, "E, exception"},
};

// The table is ordered by number: lookups search it.
constexpr bool ordered() {
    // Strictly ascending: an equal neighbour fails as well as a smaller one, so a number entered
    // twice is caught along with a misplaced row. Gaps are fine, as from 27 to 9992.
    for (std::size_t i = 1; i < std::size(kErrors); ++i)
        if (int(kErrors[i - 1].code) >= int(kErrors[i].code))
            return false;
    return true;
}
// Stops the build instead of letting a lookup go astray at run time. It proves the order, not that
// an enumerator has a row, so a new code needs both.
static_assert(ordered(), "the error table is ordered by code");

// The literals are UTF-8 with accented letters. A null pointer, the table's mark for none, becomes
// a null string, which shows as empty.
QString text(const char *utf8) {
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

} // namespace

std::span<const ErrorInfo> errorTable() {
    return kErrors;
}

const ErrorInfo &errorInfo(ErrorCode code) {
    // Finds the first row whose number is not below the code. The result is not compared with the
    // code, so one without a row would land on the next higher row, or past the end if it were the
    // highest.
    const auto it = std::lower_bound(std::begin(kErrors), std::end(kErrors), code,
                                     [](const ErrorInfo &e, ErrorCode c) { return int(e.code) < int(c); });
    // Every enumerator has its row (the enum and the table are kept together).
    return *it;
}

// Pads to four digits, so 5 gives ERROR_0005. errorCodeOf and logRowKind read four characters
// after the underscore and depend on this width.
QString errorName(ErrorCode code) {
    return QStringLiteral("ERROR_%1").arg(int(code), 4, 10, QLatin1Char('0'));
}

QString errorText(ErrorCode code) {
    return text(errorInfo(code).text);
}

// The separator goes in as given, so the caller supplies its blanks. The code stays in front,
// where errorCodeOf looks for it.
QString errorText(ErrorCode code, const QString &separator, const QString &detail) {
    return errorText(code) + separator + detail;
}

QString orderToFinishError(qint64 order, double remainingKg) {
    // The locale is fixed so that the stored text does not vary with the computer's settings: 12.5
    // kg is written as 12,50. The order number fills %1 and the weight %2 of the row's composed
    // text.
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    const ErrorCode code = ErrorCode::ERROR_0022;
    return errorName(code) + QStringLiteral(": ") +
           text(errorInfo(code).composed).arg(order).arg(br.toString(remainingKg, 'f', 2));
}

std::optional<ErrorCode> errorCodeOf(const QString &message) {
    const QString t = message.trimmed();
    if (!t.startsWith(QLatin1String("ERROR_")))
        return std::nullopt;
    bool ok = false;
    // "ERROR_0022: ..." yields "0022" and so 22; anything but a number in these four characters
    // gives nullopt.
    const int n = t.mid(6, 4).toInt(&ok);
    if (!ok)
        return std::nullopt;
    // A number without a row, such as 28, falls through to nullopt, so a caller can pass any code
    // it receives on to errorInfo.
    for (const ErrorInfo &e : kErrors)
        if (int(e.code) == n)
            return e.code;
    return std::nullopt;
}

QList<ErrorListEntry> errorListEntries() {
    QList<ErrorListEntry> entries;
    for (const ErrorInfo &e : kErrors) {
        // Leaves out ERROR_0023 to ERROR_0027, which errorInfo and errorCodeOf still find.
        if (!e.listed)
            continue;
        const QString whole = text(e.text);
        // Taking everything from the second part on removes just the leading code: the text of
        // ERROR_9993 contains another ": " and keeps it. A row's own description goes in
        // unchanged, as ERROR_0010 needs to show its code.
        entries.append({errorName(e.code),
                        e.description ? text(e.description) : whole.section(QStringLiteral(": "), 1),
                        text(e.sample1), text(e.sample2)});
    }
    return entries;
}

LogRowKind logRowKind(const QVariant &mensagem) {
    // A database NULL counts as no message, the same as a missing value.
    if (!mensagem.isValid() || mensagem.isNull())
        return LogRowKind::None;
    const QString text = mensagem.toString().trimmed();
    if (!text.contains(QLatin1String("ERROR")))
        return LogRowKind::None;
    // Any number the log holds counts, not only today's codes: old rows keep theirs.
    bool ok = false;
    const int code = text.mid(6, 4).toInt(&ok);
    // Rules out 0 and signed numbers. 28 passes although the table has no such row, and the row is
    // then coloured as a general error.
    if (!ok || code < 1 || code > 9999)
        return LogRowKind::None;
    return code == int(ErrorCode::ERROR_0005) ? LogRowKind::BoxAlreadyUsed : LogRowKind::GeneralError;
}
