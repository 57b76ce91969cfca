#include "ErrorCodes.h"

const QString ERROR_0001 = QStringLiteral("ERROR_0001: Não leitura de pré-etiqueta na balança");
const QString ERROR_0002 = QStringLiteral("ERROR_0002: Não leitura de peso na balança");
const QString ERROR_0003 = QStringLiteral("ERROR_0003: Peso fora do range ou diferente com o primário");
const QString ERROR_0004 =
    QStringLiteral("ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)");
const QString ERROR_0005 =
    QStringLiteral("ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)");
const QString ERROR_0006 = QStringLiteral("ERROR_0006: Código sem ordem de produção");
const QString ERROR_0007 = QStringLiteral("ERROR_0007: Peso médio não coincide com pesagem");
const QString ERROR_0008 = QStringLiteral("ERROR_0008: Peso abaixo do permitido");
const QString ERROR_0009 = QStringLiteral("ERROR_0009: Peso acima do permitido");
const QString ERROR_0010 = QStringLiteral("ERROR_0010: Não leitura de quantidade de peças");
const QString ERROR_0011 = QStringLiteral("ERROR_0011: Quantidade de peças abaixo do permitido");
const QString ERROR_0012 = QStringLiteral("ERROR_0012: Quantidade de peças acima do permitido");
const QString ERROR_0013 = QStringLiteral("ERROR_0013: Quantidade de OP acima do permitido");
const QString ERROR_0014 =
    QStringLiteral("ERROR_0014: Linha de produção não está ativa ou não pertence a linha automática");
const QString ERROR_0015 =
    QStringLiteral("ERROR_0015: Utilização de peso padrão fora do limite mínimo e máximo permitidos");
const QString ERROR_0016 = QStringLiteral("ERROR_0016: Item já concluído!");
const QString ERROR_0017 =
    QStringLiteral("ERROR_0017: Quantidade de peça informada ultrapassou a quantidade restante possível em "
                   "relação a matéria prima que entrou na produção!");
const QString ERROR_0018 = QStringLiteral("ERROR_0018: Coleta de amostra não realizada!");
const QString ERROR_0019 =
    QStringLiteral("ERROR_0019: Layout de etiqueta com diferença no tamanho de caracteres permitidos.");
const QString ERROR_0020 = QStringLiteral("ERROR_0020: Caixa selecionada para amostra.");
const QString ERROR_0021 =
    QStringLiteral("ERROR_0021: Esta O.P já atingiu a quantidade de peso programada para este produto!");
const QString ERROR_0022 = QStringLiteral("ERROR_0022: Falta pesar o restante da O.P");
const QString ERROR_0023 = QStringLiteral("ERROR_0023: Não leitura de pré-etiqueta na Aplipack");
const QString ERROR_0024 = QStringLiteral("ERROR_0024: Timeout do leitor (ERRO1) Torfresma");
const QString ERROR_0025 = QStringLiteral("ERROR_0025: Falha na leitura (ERRO2) Torfresma");
const QString ERROR_0026 = QStringLiteral("ERROR_0026: Falha comunicaçõa balança (ERRO3) Torfresma");
const QString ERROR_0027 = QStringLiteral("ERROR_0027: Falha balança (ERRO4) Torfresma");
const QString ERROR_9992 = QStringLiteral("ERROR_9992: Erro na impressão da etiqueta testeira");
const QString ERROR_9993 =
    QStringLiteral("ERROR_9993: Erro ao montar estrutura de leitura: Quantidade de tag's divergente");
const QString ERROR_9994 =
    QStringLiteral("ERROR_9994: Erro ao buscar nomes da tag's na tabela de parâmetros");
const QString ERROR_9995 =
    QStringLiteral("ERROR_9995: Tag referente ao servidor divergente ou não parametrizada");
const QString ERROR_9996 =
    QStringLiteral("ERROR_9996: Tag referente ao identificador de leitura divergente ou não parametrizada");
const QString ERROR_9997 =
    QStringLiteral("ERROR_9997: Tag referente aos dados da balança divergente ou não parametrizada");
const QString ERROR_9998 =
    QStringLiteral("ERROR_9998: Tag referente a confirmação de leitura divergente ou não parametrizada");
const QString ERROR_9999 = QStringLiteral("ERROR_9999: Erro geral");

namespace {

QString codeOf(const QString &text) {
    return text.section(QLatin1Char(':'), 0, 0);
}
QString descriptionOf(const QString &text) {
    return text.section(QStringLiteral(": "), 1);
}

} // namespace

QList<ErrorListEntry> errorListEntries() {
    const QString boxFirst = QStringLiteral("CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 12345g");
    const QString boxSecond = QStringLiteral("CCCCCCCCCSSSSSSSSSSTPP%12345g");
    struct Sample {
        const QString *text;
        QString descricao;
        QString label1;
        QString label2;
    };
    const QList<Sample> samples = {
        {&ERROR_0001,
         {},
         QStringLiteral("CB1_Balanza = 0000000000000000000000 Peso = 12345g"),
         QStringLiteral("0000000000000000000000%12345g")},
        {&ERROR_0002,
         {},
         QStringLiteral("CB1_Balanza = CCCCCCCCCSSSSSSSSSSTPP Peso = 00000g"),
         QStringLiteral("CCCCCCCCCSSSSSSSSSSTPP%00000g")},
        {&ERROR_0003, {}, boxFirst, boxSecond},
        {&ERROR_0004, {}, boxFirst, boxSecond},
        {&ERROR_0005, {}, boxFirst, boxSecond},
        {&ERROR_0006, {}, boxFirst, QStringLiteral("CCCCCCCCCSSSSSSSSSSTPP")},
        {&ERROR_0007, {}, boxFirst, boxSecond},
        {&ERROR_0008, {}, boxFirst, boxSecond},
        {&ERROR_0009, {}, boxFirst, boxSecond},
        {&ERROR_0010, ERROR_0010, boxFirst, QStringLiteral("CCCCCCCCCSSSSSSSSSST00%12345g")},
        {&ERROR_0011, {}, {}, {}},
        {&ERROR_0012, {}, {}, {}},
        {&ERROR_0013, {}, {}, {}},
        {&ERROR_0014, {}, {}, {}},
        {&ERROR_0015, {}, {}, {}},
        {&ERROR_0016, {}, {}, {}},
        {&ERROR_0017, {}, {}, {}},
        {&ERROR_0018, {}, {}, {}},
        {&ERROR_0019, {}, {}, {}},
        {&ERROR_0020, QStringLiteral("Caixa selecionada para Coleta de Amostra."), {}, {}},
        {&ERROR_0021,
         QStringLiteral("O.P já atingiu a quantidade de peso programada para este produto."),
         {},
         {}},
        {&ERROR_0022, {}, {}, {}},
        {&ERROR_9992, {}, {}, {}},
        {&ERROR_9993, {}, {}, {}},
        {&ERROR_9994, {}, {}, {}},
        {&ERROR_9995, {}, {}, {}},
        {&ERROR_9996, {}, {}, {}},
        {&ERROR_9997, {}, {}, {}},
        {&ERROR_9998, {}, {}, {}},
        {&ERROR_9999, {}, {}, {}},
    };
    QList<ErrorListEntry> entries;
    for (const Sample &s : samples)
        entries.append({codeOf(*s.text), s.descricao.isEmpty() ? descriptionOf(*s.text) : s.descricao,
                        s.label1, s.label2});
    return entries;
}

LogRowKind logRowKind(const QVariant &mensagem) {
    if (!mensagem.isValid() || mensagem.isNull())
        return LogRowKind::None;
    const QString text = mensagem.toString().trimmed();
    if (!text.contains(QLatin1String("ERROR")))
        return LogRowKind::None;
    bool ok = false;
    const int code = text.mid(6, 4).toInt(&ok);
    if (!ok || code < 1 || code > 9999)
        return LogRowKind::None;
    return code == 5 ? LogRowKind::BoxAlreadyUsed : LogRowKind::GeneralError;
}
