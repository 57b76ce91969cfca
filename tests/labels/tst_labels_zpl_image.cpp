// What the box label shows: the ZPL the station prints is rendered to PNG (zpl-renderer-js, in
// tests/support/node) and its barcode read back with zbarimg, for each printer resolution. Our own
// renderer (labels/render) draws the same label: its barcode reads back the same, and each field,
// drawn alone, lands within a few dots of where zpl-renderer-js puts it.
#include "LabelTestSupport.h"
#include "labels/GeraEtiquetaTesteira.h"
#include "module/Messages.h"
#include "tests/labels/ZplCompare.h"
#include "tests/support/TestDatabase.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Prints the demo box label to a file at three resolutions and checks that file by two routes. The
// picture drawn by the Node script must give back the expected barcode; the project's own renderer
// must then read the same and agree with the other one field by field. Set-up stops early when a
// tool is absent, otherwise one failure recorder and one test database serve every row. Each row
// writes its resolution before printing, since the shared database still holds the previous row's
// value.
class TestLabelImage : public QObject {
    Q_OBJECT

    LabelFailureRecorder m_mensagens;
    std::unique_ptr<TestDatabase> m_banco;

    // A program that succeeds without printing gives an empty string, and a failure gives text
    // starting with FALHOU, so one comparison covers both the exit code and the output.
    static QString executar(const QString &programa, const QStringList &argumentos) {
        QProcess processo;
        processo.start(programa, argumentos);
        if (!processo.waitForFinished(120000) || processo.exitStatus() != QProcess::NormalExit ||
            processo.exitCode() != 0)
            return QStringLiteral("FALHOU: ") + QString::fromUtf8(processo.readAllStandardError());
        return QString::fromUtf8(processo.readAllStandardOutput()).trimmed();
    }

private slots:
    void initTestCase() {
        const QString faltando = zplcompare::missingTools();
        // QFAIL returns at once, before the recorder and the database exist, and Qt Test then runs
        // none of the rows.
        if (!faltando.isEmpty())
            QFAIL(qPrintable(faltando));
        m_mensagens.install();
        m_banco = std::make_unique<TestDatabase>();
    }
    void cleanupTestCase() {
        m_banco.reset();
        m_mensagens.remove();
    }

    void barcodesReadBack_data() {
        QTest::addColumn<QString>("resolucao");
        QTest::addColumn<QString>("pontosPorMm");
        QTest::newRow("203 dpi") << "1"
                                 << "8";
        QTest::newRow("300 dpi") << "2"
                                 << "12";
        QTest::newRow("600 dpi") << "3"
                                 << "24";
    }
    void barcodesReadBack() {
        QFETCH(QString, resolucao);
        QFETCH(QString, pontosPorMm);
        execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET resolucao_impressora_zebra = :r"),
                {{"r", resolucao}});
        QTemporaryDir pasta;
        TGeraEtiquetaTesteira gerador(demoBoxLabel());
        gerador.etiqueta.numeroCaixa = QStringLiteral("00004321");
        gerador.etiqueta.portaImpressora = pasta.filePath(QStringLiteral("etiqueta.zpl"));
        QVERIFY(gerador.ImprimirLayout(false));
        QVERIFY2(m_mensagens.texts().isEmpty(), qPrintable(m_mensagens.texts().join('\n')));

        const QString imagem = pasta.filePath(QStringLiteral("etiqueta.png"));
        QCOMPARE(executar(QStringLiteral("node"), {QStringLiteral(ORVEX_ZPL_NODE_DIR "/zpl-render.mjs"),
                                                   gerador.etiqueta.portaImpressora, imagem, pontosPorMm}),
                 QString());
        // --raw leaves out the symbol type. The last eight digits are the box number set above,
        // 00004321; the nine before them, 000001001, read as product 1001 with leading zeros.
        QCOMPARE(executar(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), imagem}),
                 QStringLiteral("00000100100004321"));

        QFile arquivo(gerador.etiqueta.portaImpressora);
        QVERIFY(arquivo.open(QIODevice::ReadOnly));
        const QByteArray zpl = arquivo.readAll();
        // Back from dots per mm to nominal dpi: 203 / 25.4 is about 8, 300 / 25.4 about 12 and 600
        // / 25.4 about 24.
        const int dpi = pontosPorMm == QLatin1String("24")   ? 600
                        : pontosPorMm == QLatin1String("12") ? 300
                                                             : 203;
        const QList<ZplPicture> nossas = paintZplLabels(zpl, dpi);
        QCOMPARE(nossas.size(), 1);
        QCOMPARE(nossas.first().unknownCommands, QStringList());
        QCOMPARE(zplcompare::barcodes(nossas.first().image),
                 QStringList{QStringLiteral("CODE-128:00000100100004321")});

        // Each piece repeats only the settings before the first field; a command standing between
        // two fields is not carried over.
        const QList<QByteArray> campos = zplcompare::singleFieldLabels(zpl);
        // Eight texts, the barcode and the demo logo's graphic field.
        QCOMPARE(campos.size(), 10);
        for (const QByteArray &campo : campos) {
            // value(0) yields an empty picture when nothing was painted, which ends in a failed
            // check instead of an index out of range.
            const QImage nossa = paintZplLabels(campo, dpi).value(0).image;
            QString erro;
            const QImage deles = zplcompare::theirs(campo, dpi, nossa.size(), &erro);
            QVERIFY2(!deles.isNull(), qPrintable(erro));
            const QRect a = inkBox(nossa), b = inkBox(deles);
            // Fields without ink fail too. The tolerance grows with size: a 300 dot wide text may
            // differ by 3 + 9 = 12 dots at each side.
            QVERIFY2(zplcompare::closeBoxes(a, b),
                     qPrintable(
                         QStringLiteral("%1: ours %2, theirs %3")
                             .arg(QString::fromUtf8(campo), zplcompare::boxText(a), zplcompare::boxText(b))));
        }
    }
};

QTEST_MAIN(TestLabelImage)
#include "tst_labels_zpl_image.moc"
