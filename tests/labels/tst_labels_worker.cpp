// The label worker on the demo plant, on both engines: runs share one database connection, one
// the server dropped between runs is opened again, a stop does not wait past its bound for a run
// stuck in its printer, and joinRuns joins the worker and closes its connection.
#include "LabelTestSupport.h"
#include "LoopbackPrinter.h"
#include "labels/GeraEtiquetaTesteira.h"
#include "labels/PrinterOutput.h"
#include "module/DbQuery.h"
#include "tests/support/TestDatabase.h"

#include <QSemaphore>
#include <QtTest>
#include <thread>

using namespace std::chrono_literals;

class TestLabelWorker : public QObject {
    Q_OBJECT

    LabelFailureRecorder m_mensagens;
    std::unique_ptr<TestDatabase> m_banco;

    static bool postgres() { return TestDatabase::engineUnderTest() == Engine::Postgres; }

    // The server processes of this database other than the test's own connection.
    static QList<qint64> otherBackends() {
        QList<qint64> pids;
        DbQuery q;
        q.exec(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                              "AND pid <> pg_backend_pid() ORDER BY pid"));
        while (q.next())
            pids << q.value(0).toLongLong();
        return pids;
    }

    // Prints the demo box label on `impressora` and waits for the run; true when it printed.
    bool imprimir(LoopbackPrinter &impressora, int jaRecebidos) {
        TEtiqueta etiqueta = demoBoxLabel();
        etiqueta.portaImpressora = impressora.endereco();
        const auto conclusao = TGeraEtiquetaTesteira::CriarEtq(etiqueta, false);
        return conclusao->aguardar(60s) && conclusao->failures().isEmpty() &&
               impressora.aguardar(jaRecebidos + 1) && impressora.recebidos().size() == jaRecebidos + 1 &&
               impressora.recebidos().last() == expectedDemoZpl();
    }

private slots:
    void initTestCase() {
        m_mensagens.install();
        m_banco = std::make_unique<TestDatabase>();
    }
    void cleanupTestCase() {
        QVERIFY(TGeraEtiquetaTesteira::joinRuns(10s));
        m_banco.reset();
        m_mensagens.remove();
    }
    void init() {
        // Every case starts without a worker.
        QVERIFY(TGeraEtiquetaTesteira::joinRuns(10s));
        QCOMPARE(TGeraEtiquetaTesteira::workerHealth().workers, 0);
        m_mensagens.clear();
    }

    void runsShareOneConnection() {
        const LabelWorkerHealth antes = TGeraEtiquetaTesteira::workerHealth();
        LoopbackPrinter impressora;
        QList<qint64> backends;
        for (int i = 0; i < 4; ++i) {
            QVERIFY(imprimir(impressora, i));
            if (postgres()) {
                const QList<qint64> agora = otherBackends();
                QCOMPARE(agora.size(), 1);
                if (i > 0)
                    QCOMPARE(agora, backends);
                backends = agora;
            }
        }
        const LabelWorkerHealth depois = TGeraEtiquetaTesteira::workerHealth();
        QCOMPARE(depois.workers, 1);
        QCOMPARE(depois.connectionsOpened - antes.connectionsOpened, quint64(1));
        QCOMPARE(depois.runs - antes.runs, quint64(4));
        QVERIFY(depois.beats > antes.beats);
        QVERIFY(depois.lastBeat > antes.lastBeat);
        QVERIFY(m_mensagens.texts().isEmpty());
    }

    void droppedConnectionIsOpenedAgain() {
        if (!postgres())
            QSKIP("a SQLite connection is a file the server cannot drop");
        const LabelWorkerHealth antes = TGeraEtiquetaTesteira::workerHealth();
        LoopbackPrinter impressora;
        QVERIFY(imprimir(impressora, 0));
        const QList<qint64> primeiro = otherBackends();
        QCOMPARE(primeiro.size(), 1);
        // Ended by the server while the worker is idle; returns once the process is gone.
        QVERIFY(scalar(QStringLiteral("SELECT pg_terminate_backend(CAST(:pid AS integer), 5000)"),
                       {{"pid", primeiro.first()}})
                    .toBool());
        QVERIFY(otherBackends().isEmpty());

        for (int i = 1; i < 3; ++i)
            QVERIFY(imprimir(impressora, i));
        const QList<qint64> segundo = otherBackends();
        QCOMPARE(segundo.size(), 1);
        QVERIFY(segundo != primeiro);
        const LabelWorkerHealth depois = TGeraEtiquetaTesteira::workerHealth();
        QCOMPARE(depois.connectionsOpened - antes.connectionsOpened, quint64(2));
        QCOMPARE(depois.workers, 1);
        QVERIFY(m_mensagens.texts().isEmpty());
    }

    // A printer that takes the label and never answers holds its run (and the port lock). The
    // stop's waits end all the same, the stuck worker is set aside and still joined, a run waiting
    // for the port stops when asked, and a later run prints on a new worker once the port is free.
    void stopDuringStuckRunIsBounded() {
        QSemaphore recebendo, responder;
        setTextPagePrinter([&](const QString &) {
            recebendo.release();
            responder.acquire();
            return OutputFailure::None;
        });
        TEtiqueta presa = demoBoxLabel();
        presa.portaImpressora = QStringLiteral("TSPRN");
        const auto parada = TGeraEtiquetaTesteira::CriarEtq(presa, false);
        recebendo.acquire();

        parada->terminar();
        QVERIFY(!parada->awaitEnd(200ms));
        QVERIFY(!TGeraEtiquetaTesteira::stopWorker(200ms));
        QVERIFY(!parada->finished());
        QCOMPARE(TGeraEtiquetaTesteira::workerHealth().workers, 1);
        QVERIFY(TGeraEtiquetaTesteira::workerHealth().busySince != std::chrono::steady_clock::time_point());

        LoopbackPrinter impressora;
        TEtiqueta etiqueta = demoBoxLabel();
        etiqueta.portaImpressora = impressora.endereco();
        const auto desistida = TGeraEtiquetaTesteira::CriarEtq(etiqueta, false);
        QCOMPARE(TGeraEtiquetaTesteira::workerHealth().workers, 2);
        desistida->terminar();
        QVERIFY(desistida->awaitEnd(TGeraEtiquetaTesteira::kStopWait));
        const auto seguinte = TGeraEtiquetaTesteira::CriarEtq(etiqueta, false);

        responder.release();
        QVERIFY(parada->awaitEnd(60s));
        QVERIFY(seguinte->aguardar(60s));
        setTextPagePrinter(nullptr);
        QVERIFY(seguinte->failures().isEmpty());
        QVERIFY(impressora.aguardar(1));
        QCOMPARE(impressora.recebidos(), QList<QByteArray>{expectedDemoZpl()});
        QVERIFY(desistida->failures().isEmpty());

        QVERIFY(TGeraEtiquetaTesteira::joinRuns(10s));
        QCOMPARE(TGeraEtiquetaTesteira::workerHealth().workers, 0);
    }

    void joinRunsJoinsTheWorker() {
        LoopbackPrinter impressora;
        QVERIFY(imprimir(impressora, 0));
        QCOMPARE(TGeraEtiquetaTesteira::workerHealth().workers, 1);
        QVERIFY(TGeraEtiquetaTesteira::joinRuns(10s));
        QCOMPARE(TGeraEtiquetaTesteira::workerHealth().workers, 0);
        if (postgres()) {
            // The worker closed its connection before it ended; the server notices shortly after.
            for (int i = 0; i < 500 && !otherBackends().isEmpty(); ++i)
                std::this_thread::sleep_for(10ms);
            QCOMPARE(otherBackends(), QList<qint64>());
        }
        // The next run starts a worker again.
        QVERIFY(imprimir(impressora, 1));
        QCOMPARE(TGeraEtiquetaTesteira::workerHealth().workers, 1);
    }
};

QTEST_MAIN(TestLabelWorker)
#include "tst_labels_worker.moc"
