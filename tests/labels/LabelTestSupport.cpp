/*
 * Gives label tests a fixed box label, the exact ZPL bytes expected for it, control over the next
 * box number, and a recorder for label failures. The label and the expected text are a pair:
 * product, weight and dates are written out in both, so a change to one needs the same change in
 * the other. The recorder collects failures through the LabelNotices handler between install and
 * remove.
 */
#include "LabelTestSupport.h"

#include "module/Database.h"
#include "module/DbQuery.h"

#include <QFile>

TEtiqueta demoBoxLabel(const QString &codigoProduto, double idLayout) {
    TEtiqueta e;
    e.imprimeTesteira = true;
    e.qtdEtiquetas = 1;
    e.codigoProduto = codigoProduto;
    e.sequencialProduto = 1;
    e.pesoLiquido = 12.5;
    e.pesoBruto = 13.0;
    e.qtdPC = 4;
    e.dataProducao = QDateTime(QDate(2024, 3, 1), QTime(7, 45));
    e.dataImpressa = e.dataProducao;
    e.dataValidade = QDateTime(QDate(2024, 4, 30), QTime(0, 0));
    e.numeroCaixa = QStringLiteral("00001234");
    e.idLinhaProducao = 1;
    e.codigoEmpresa = 1;
    e.idLayoutImpressao = idLayout;
    e.nomeTerminal = QStringLiteral("ESTACAO_TESTE");
    return e;
}

// A logo file that cannot be opened gives an empty string, which leaves the expected label with a
// bare "^FO640,330^FS".
QString demoLogoField(int dpi) {
    QFile file(QStringLiteral(ORVEX_DEMO_FOLDER "/logo-%1.zpl").arg(dpi));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll()).trimmed();
}

QByteArray expectedDemoZpl(const QString &numeroCaixa) {
    // Both values go into one arg call, so a "%1" inside the logo data would not be replaced in
    // turn. The box number appears twice, as text and in the barcode: 00001234 gives
    // 00000100100001234.
    return QStringLiteral("^XA^CI28^PW800^LL560\n"
                          "^FO30,20^A0N,28,28^FDFrigorífico Demonstração Ltda^FS\n"
                          "^FO560,20^A0N,28,28^FDSIF 1234^FS\n"
                          "^FO30,70^A0N,40,40^FDPICANHA BOVINA RESFRIADA^FS\n"
                          "^FO30,130^A0N,26,26^FDProduto: 1001^FS\n"
                          "^FO30,170^A0N,34,34^FDPeso líquido: 12,5 kg^FS\n"
                          "^FO30,220^A0N,26,26^FDProdução: 01/03/2024^FS\n"
                          "^FO400,220^A0N,26,26^FDValidade: 30/04/2024^FS\n"
                          "^FO30,260^A0N,26,26^FDCaixa: %1^FS\n"
                          "^FO30,310^BY2^BCN,140,Y,N,N^FD000001001%1^FS\n"
                          "^FO640,330%2^FS\n"
                          "^XZ\r\n")
        .arg(numeroCaixa, demoLogoField(203))
        .toUtf8();
}

// With false, setval makes the next nextval return the value itself. The other engine's table
// holds the last number used, hence one less: for 50 it stores 49.
void setNextBoxNumber(qint64 proximo) {
    if (Database::engine(Database::forThread()) == Engine::Postgres)
        scalar(QStringLiteral("SELECT setval('orvex_pcp.sq_numero_caixa', :v, false)"), {{"v", proximo}});
    else
        execute(QStringLiteral("UPDATE orvex_pcp.sequencia SET valor = :v WHERE nome = 'sq_numero_caixa'"),
                {{"v", proximo - 1}});
}

// The handler keeps a pointer to this recorder, so remove must run before the recorder is
// destroyed.
void LabelFailureRecorder::install() {
    LabelNotices::setHandler([this](const LabelFailure &f) {
        QMutexLocker lock(&m_mutex);
        m_failures.append(f);
    });
}

void LabelFailureRecorder::remove() {
    LabelNotices::setHandler(nullptr);
}

void LabelFailureRecorder::clear() {
    QMutexLocker lock(&m_mutex);
    m_failures.clear();
}

QList<LabelFailure> LabelFailureRecorder::messages() const {
    QMutexLocker lock(&m_mutex);
    return m_failures;
}

// Takes no lock here because messages() locks the same mutex and returns a copy to loop over.
QList<LabelFailure::Kind> LabelFailureRecorder::kinds() const {
    QList<LabelFailure::Kind> out;
    for (const LabelFailure &f : messages())
        out << f.kind;
    return out;
}

QStringList LabelFailureRecorder::texts() const {
    QStringList out;
    for (const LabelFailure &f : messages())
        out << f.text;
    return out;
}
