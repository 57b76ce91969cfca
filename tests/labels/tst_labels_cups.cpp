// Labels through a real print server: raw jobs of the GENERIC selector, work files handed to the
// print queue and the text page. ./test starts a private cupsd (tests/support/cups.sh) with a raw
// queue whose device is a loopback port that this test listens on.
#include "LabelTestSupport.h"
#include "LoopbackPrinter.h"
#include "labels/Cups.h"
#include "labels/GeraEtiquetaTesteira.h"
#include "labels/PrinterOutput.h"
#include "plugin/PagePrinter.h"
#include "tests/support/TestDatabase.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cups/cups.h>

// Sends labels to a print server queue and compares the bytes that come out at its device, a port
// on which m_captura listens. initTestCase takes the queue and port from the environment, empties
// the queue and sets up the recorder, the database and the listener. A test that prints then reads
// its job through capturado(), which puts a fresh listener on the same port, so that the next test
// finds nothing left over. The current printer is shared by the whole run, so tests that depend on
// it set it first.
class TestLabelsCups : public QObject {
    Q_OBJECT

    LabelFailureRecorder m_mensagens;
    // Held by pointer so that initTestCase can build it after the recorder is installed and
    // cleanupTestCase can drop it before the recorder is removed.
    std::unique_ptr<TestDatabase> m_banco;
    std::unique_ptr<LoopbackPrinter> m_captura;
    QString m_fila;

    // Returns what the first closed connection sent. After 60 s without one it returns empty
    // bytes, so the caller's comparison fails instead of first() running on an empty list.
    QByteArray capturado() {
        if (!m_captura->aguardar(1, 60000))
            return {};
        const QByteArray dados = m_captura->recebidos().first();
        // The old listener goes first: the assignment alone would build the new one while the old
        // still existed, and both use the same port.
        m_captura.reset();
        m_captura = std::make_unique<LoopbackPrinter>(
            LoopbackPrinter::Status::Silent,
            quint16(qEnvironmentVariableIntValue("ORVEX_TEST_CUPS_CAPTURE_PORT")));
        return dados;
    }

private slots:
    void initTestCase() {
        m_fila = qEnvironmentVariable("ORVEX_TEST_CUPS_QUEUE");
        const int porta = qEnvironmentVariableIntValue("ORVEX_TEST_CUPS_CAPTURE_PORT");
        // An unset or non-numeric port reads as 0, so porta <= 0 covers both. The run fails here
        // rather than being skipped.
        if (qEnvironmentVariable("CUPS_SERVER").isEmpty() || m_fila.isEmpty() || porta <= 0)
            QFAIL("CUPS_SERVER, ORVEX_TEST_CUPS_QUEUE and ORVEX_TEST_CUPS_CAPTURE_PORT are not set: run the "
                  "tests "
                  "through ./test, which starts a print server with tests/support/cups.sh");
        QVERIFY2(installedPrinters().contains(m_fila), "the test queue is not installed on the print server");
        // Jobs left from an earlier run would arrive as the first capture. The final 1 purges
        // them, and this happens before the listener exists.
        cupsCancelJob2(CUPS_HTTP_DEFAULT, m_fila.toUtf8().constData(), CUPS_JOBID_ALL, 1);
        m_mensagens.install();
        m_banco = std::make_unique<TestDatabase>();
        m_captura = std::make_unique<LoopbackPrinter>(LoopbackPrinter::Status::Silent, quint16(porta));
    }
    void cleanupTestCase() {
        m_captura.reset();
        m_banco.reset();
        m_mensagens.remove();
    }
    void init() { m_mensagens.clear(); }

    void templateAsRawJob() {
        setCurrentPrinter(QString());
        TGeraEtiquetaTesteira gerador(demoBoxLabel());
        gerador.etiqueta.portaImpressora = QStringLiteral("generic");
        QVERIFY(gerador.ImprimirLayout(false));
        QByteArray esperado = expectedDemoZpl();
        esperado.chop(2); // a raw job carries the text alone
        QCOMPARE(capturado(), esperado);
        // An empty name was set above, so finding the queue here shows that it was not left over
        // from an earlier choice.
        QCOMPARE(currentPrinter(), m_fila);
        QVERIFY(m_mensagens.texts().isEmpty());
    }

    void workFileQueued() {
        TGeraEtiquetaTesteira gerador(demoBoxLabel(QStringLiteral("1002"), 2));
        gerador.etiqueta.usaSpoolImpressora = true;
        gerador.etiqueta.numeroCaixa = QStringLiteral("FILA-1");
        QVERIFY(gerador.ImprimirLayout(false));
        // The queued work file keeps a CRLF after each line, and É travels as the single byte C9.
        QCOMPARE(capturado(), QByteArray("^XA^CI28^PW800^LL400\r\n"
                                         "^FO30,30^A0N,36,36^FDCONTRAFIL\xc9 BOVINO RESFRIADO^FS\r\n"
                                         "^FO30,90^A0N,28,28^FDPeso: 12,500 kg^FS\r\n"
                                         "^FO30,140^A0N,28,28^FDValidade:30/04/2024^FS\r\n"
                                         "^FO30,190^BY2^BCN,100,Y,N,N^FDFILA-1^FS\r\n"
                                         "^XZ\r\n"));
        QVERIFY(m_mensagens.texts().isEmpty());
    }

    // The same layout as workFileQueued, but through the generic port: the lines arrive joined
    // without breaks and É is encoded in UTF-8.
    void workFileOnGenericPort() {
        TGeraEtiquetaTesteira gerador(demoBoxLabel(QStringLiteral("1002"), 2));
        gerador.etiqueta.portaImpressora = QStringLiteral("GENERIC");
        gerador.etiqueta.numeroCaixa = QStringLiteral("PORTA-1");
        QVERIFY(gerador.ImprimirLayout(false));
        QCOMPARE(capturado(),
                 QStringLiteral("^XA^CI28^PW800^LL400^FO30,30^A0N,36,36^FDCONTRAFILÉ BOVINO RESFRIADO^FS"
                                "^FO30,90^A0N,28,28^FDPeso: 12,500 kg^FS^FO30,140^A0N,28,28^FDValidade:"
                                "30/04/2024^FS^FO30,190^BY2^BCN,100,Y,N,N^FDPORTA-1^FS^XZ")
                     .toUtf8());
    }

    // With no installed printer of the fragment the raw job goes to the current printer.
    void rawJobWithoutMatchingPrinterGoesToTheCurrent() {
        setCurrentPrinter(m_fila);
        QVERIFY(sendRawSpool(QStringLiteral("NAO_HA_ESTA"), QStringLiteral("^XA^FDcorrente^FS^XZ")));
        QCOMPARE(capturado(), QByteArray("^XA^FDcorrente^FS^XZ"));
        QCOMPARE(currentPrinter(), m_fila);
    }

    // Calls ImprimirSpool directly with a finished work file. A non-zero result means failure, and
    // the operator gets one notice.
    void queueOfMissingPrinter() {
        QTemporaryDir pasta;
        const QString arquivo = pasta.filePath(QStringLiteral("etiqueta"));
        QFile f(arquivo);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("^XA^XZ\r\n");
        f.close();
        TGeraEtiquetaTesteira gerador(demoBoxLabel());
        QVERIFY(gerador.ImprimirSpool(arquivo, QStringLiteral("NAO_INSTALADA")) != 0);
        QCOMPARE(m_mensagens.kinds(), QList{LabelFailure::Kind::SpoolPrinterMissing});
        QCOMPARE(m_mensagens.messages().first().fontSize, 9);
    }

    void textPage() {
        PagePrinter::install();
        setCurrentPrinter(m_fila);
        sendToPrinter(QStringLiteral("Caixa 0001\rPeso 12,5 kg"), QStringLiteral("TSPRN"));
        // Checks that the text became a PDF document, not what is written on the page.
        QVERIFY(capturado().startsWith("%PDF-"));
    }
};

QTEST_MAIN(TestLabelsCups)
#include "tst_labels_cups.moc"
