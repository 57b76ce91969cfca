// The standard message window, the widget message sink and the keyboard conventions of the base
// data window, on the offscreen platform.
#include "forms/C_Form5.h"
#include "forms/U_MensagemPadrao.h"
#include "forms/WidgetMessageSink.h"

#include "module/ModuleSettings.h"
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>
#include <atomic>
#include <functional>
#include <thread>

namespace {

// QSettings cannot be copied, so returning it by value works only because the object is built
// straight in the caller. The temporary lives until the end of the calling statement.
QSettings ajustes() {
    return QSettings(ModuleSettings::file(), QSettings::IniFormat);
}

// Runs `inspecionar` on the message window once it is open; the inspection closes it.
void aoAbrir(std::function<void(TF_MensagemPadrao *)> inspecionar) {
    // The timer is started before the window exists, since the call that opens a modal window
    // blocks its caller. The ticks then arrive through the window's own event loop.
    auto *tentativa = new QTimer;
    tentativa->setInterval(10);
    // Both captures are copies because the lambda outlives aoAbrir. What `inspecionar` itself
    // captures by reference must stay in scope until the window has closed.
    QObject::connect(tentativa, &QTimer::timeout, tentativa, [tentativa, inspecionar] {
        auto *janela = qobject_cast<TF_MensagemPadrao *>(QApplication::activeModalWidget());
        // Null while no modal window is active, or while the active one is of another type; the
        // next tick tries again.
        if (!janela)
            return;
        // Stopped before the inspection, so that a tick during it cannot inspect twice. The timer
        // is released with deleteLater because its own signal is still being handled.
        tentativa->stop();
        tentativa->deleteLater();
        inspecionar(janela);
    });
    tentativa->start();
}

class DataWindow : public TF_Single_Form5 {
public:
    DataWindow() {
        auto *layout = new QVBoxLayout(AreaCliente);
        primeiro = new QLineEdit;
        segundo = new QLineEdit;
        memo = new QPlainTextEdit;
        grade = new QTableView;
        // Two rows by three columns, so column 2 is the last one, which the wrap check in
        // dataWindowKeys relies on. The window owns the model, as a view does not take ownership
        // of it.
        modelo = new QStandardItemModel(2, 3, this);
        grade->setModel(modelo);
        for (QWidget *w : std::initializer_list<QWidget *>{primeiro, segundo, memo, grade})
            layout->addWidget(w);
    }
    QLineEdit *primeiro;
    QLineEdit *segundo;
    QPlainTextEdit *memo;
    QTableView *grade;
    QStandardItemModel *modelo;
};

// Records its creation and destruction handlers, which use its own controls.
class EventWindow : public TF_Single_Form5 {
public:
    explicit EventWindow(QStringList *registro) : m_registro(registro) {
        m_situacao = new QLabel(AreaCliente);
    }
    // By now virtual calls from the base destructor no longer reach this class, so FormDestroy has
    // to run before destruction starts if it is to use the label.
    ~EventWindow() override { m_registro->append(QStringLiteral("destrutor")); }

protected:
    void FormCreate() override {
        TF_Single_Form5::FormCreate();
        m_situacao->setText(QStringLiteral("pronta"));
        m_registro->append(QStringLiteral("criada ") + m_situacao->text());
    }
    // The mirror of FormCreate: its own part runs first, while the label is still there, and the
    // base comes last.
    void FormDestroy() override {
        m_registro->append(QStringLiteral("destruída ") + m_situacao->text());
        TF_Single_Form5::FormDestroy();
    }

private:
    // Not owned; the list has to outlive the window, whose destructor still writes to it.
    QStringList *m_registro;
    QLabel *m_situacao;
};

} // namespace

class TestForms : public QObject {
    Q_OBJECT

    QTemporaryDir m_pasta;

private slots:
    // From here on QStandardPaths answers with test directories, which keeps files located through
    // it apart from the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void trimmedMessageWithOkOnly_data() {
        QTest::addColumn<bool>("arquivoExiste");
        QTest::addColumn<int>("som");
        QTest::newRow("sem arquivo de som: bipe") << false << int(TF_MensagemPadrao::Som::Bipe);
        QTest::newRow("com arquivo de som: toca") << true << int(TF_MensagemPadrao::Som::Tocado);
    }
    void trimmedMessageWithOkOnly() {
        QFETCH(bool, arquivoExiste);
        QFETCH(int, som);
        const QString arquivo = m_pasta.filePath(QStringLiteral("Erro.wav"));
        // The rows share one folder, so a file left by another row is removed before this row
        // decides whether it exists.
        QFile::remove(arquivo);
        if (arquivoExiste) {
            QFile f(arquivo);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        ajustes().setValue(QStringLiteral("MensagemPadrao/ArquivoSomErro"), arquivo);
        ajustes().setValue(QStringLiteral("MensagemPadrao/TocadorSom"), QStringLiteral("true"));

        // Shows that the lambda really ran; without it the test would pass even if no window of
        // the expected type had been inspected.
        bool inspecionada = false;
        aoAbrir([&](TF_MensagemPadrao *janela) {
            inspecionada = true;
            QCOMPARE(janela->windowTitle(), QStringLiteral("Mensagem"));
            QCOMPARE(janela->lblMsg->text(), QStringLiteral("Falha na porta\nVerifique!"));
            QCOMPARE(janela->lblMsg->font().pointSize(), 20);
            QVERIFY(janela->btnOk->isVisible());
            QVERIFY(!janela->btnSim->isVisible());
            QVERIFY(!janela->btnNao->isVisible());
            QCOMPARE(int(janela->UltimoSom()), som);
            // Clicked last, because it closes the window and the visibility checks above need it
            // open.
            janela->btnOk->click();
        });
        // Blocks until OK is clicked. The blanks and line breaks at both ends are dropped, while
        // the lone \r between "porta" and "Verifique!" becomes \n.
        MostrarMensagemPadrao(QStringLiteral(" \r\n Falha na porta\rVerifique! \t\r"), 20, true);
        QVERIFY(inspecionada);
    }

    void noSoundWhenNotAsked() {
        bool inspecionada = false;
        aoAbrir([&](TF_MensagemPadrao *janela) {
            inspecionada = true;
            QCOMPARE(int(janela->UltimoSom()), int(TF_MensagemPadrao::Som::Nenhum));
            janela->btnOk->click();
        });
        // The settings may still name a sound file from the test above, so it is the false
        // argument that has to keep the window silent.
        MostrarMensagemPadrao(QStringLiteral("Aviso"), 0, false);
        QVERIFY(inspecionada);
    }

    void messageFromAnotherThreadWaitsForTheOperator() {
        // Settings outlast the test that wrote them, so the sound path is set again here instead
        // of depending on the order of the tests.
        ajustes().setValue(QStringLiteral("MensagemPadrao/ArquivoSomErro"), QString());
        WidgetMessageSink sink;
        // Atomic because the worker writes it while the main thread reads it. The other locals are
        // touched only on the main thread, where the timer fires.
        std::atomic<bool> voltou{false};
        bool bloqueada = false;
        QString texto;
        int somTocado = -1;
        aoAbrir([&](TF_MensagemPadrao *janela) {
            // If show had returned without waiting for the operator, `voltou` could already be
            // true while the window is open.
            bloqueada = !voltou;
            texto = janela->lblMsg->text();
            somTocado = int(janela->UltimoSom());
            janela->btnOk->click();
        });
        std::thread gerador([&] {
            sink.show(
                Message{MessageKind::Standard, QStringLiteral("Mensagem"), QStringLiteral("Sem papel"), 20});
            voltou = true;
        });
        // Waits while processing events. A plain join here would stop the event loop that the
        // polling timer needs, and nobody would click OK.
        QTRY_VERIFY_WITH_TIMEOUT(voltou, 30000);
        // The worker uses locals of this function by reference, so it has to end before they go
        // out of scope.
        gerador.join();
        QVERIFY(bloqueada);
        QCOMPARE(texto, QStringLiteral("Sem papel"));
        QCOMPARE(somTocado, int(TF_MensagemPadrao::Som::Bipe));
    }

    void warningAsMessageBox() {
        WidgetMessageSink sink;
        auto *tentativa = new QTimer(this);
        tentativa->setInterval(10);
        QString titulo;
        QString texto;
        // aoAbrir recognises only TF_MensagemPadrao, so this test polls for a QMessageBox itself.
        // The texts are copied out before accept, and the comparisons wait until show has
        // returned.
        connect(tentativa, &QTimer::timeout, this, [&] {
            auto *caixa = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!caixa)
                return;
            tentativa->stop();
            titulo = caixa->windowTitle();
            texto = caixa->text();
            caixa->accept();
        });
        tentativa->start();
        sink.show(
            Message{MessageKind::Warning, QStringLiteral(".:: Advertência ::."), QStringLiteral("Porta"), 0});
        QCOMPARE(titulo, QStringLiteral(".:: Advertência ::."));
        QCOMPARE(texto, QStringLiteral("Porta"));
    }

    void dataWindowKeys() {
        FormInstance<DataWindow> janela;
        janela.show();
        QApplication::setActiveWindow(&janela);
        // Focus is only reported for widgets of the active window, so the focus checks below
        // depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&janela));
        QCOMPARE(janela.windowTitle(), QStringLiteral("<Inserir um Título>"));

        janela.primeiro->setFocus();
        // In a single-line edit Return moves on to the next control, as Tab would.
        QTest::keyClick(janela.primeiro, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), janela.segundo);

        janela.memo->setFocus();
        QTest::keyClick(janela.memo, Qt::Key_A);
        // A multi-line edit keeps Return for itself: a line break is inserted and the focus stays.
        QTest::keyClick(janela.memo, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), janela.memo);
        QCOMPARE(janela.memo->toPlainText(), QStringLiteral("a\n"));

        janela.grade->setFocus();
        janela.grade->setCurrentIndex(janela.modelo->index(1, 1));
        // In the grid Enter and Return step one column to the right: from (1,1) to (1,2), then
        // from the last column back to (1,0) in the same row.
        QTest::keyClick(janela.grade, Qt::Key_Enter);
        QCOMPARE(janela.grade->currentIndex(), janela.modelo->index(1, 2));
        QTest::keyClick(janela.grade, Qt::Key_Return);
        QCOMPARE(janela.grade->currentIndex(), janela.modelo->index(1, 0));
        QCOMPARE(QApplication::focusWidget(), janela.grade);

        QTest::keyClick(janela.grade, Qt::Key_Escape);
        QVERIFY(!janela.isVisible());
    }

    void derivedWindowHandlersRun() {
        QStringList registro;
        // On the heap, so that the test decides when it is destroyed and can read the log
        // afterwards.
        auto *janela = new FormInstance<EventWindow>(&registro);
        // FormInstance has already run FormCreate when its constructor returns; the size check
        // after show proves that it does not run again.
        QCOMPARE(registro, QStringList{QStringLiteral("criada pronta")});
        janela->show();
        QCOMPARE(registro.size(), 1);
        delete janela;
        QCOMPARE(registro, QStringList({QStringLiteral("criada pronta"), QStringLiteral("destruída pronta"),
                                        QStringLiteral("destrutor")}));

        // Made without FormInstance: created when first shown.
        registro.clear();
        {
            // The constructor alone must not call FormCreate. `registro` is declared outside this
            // block, so the entries written at its end still have a list to go to.
            EventWindow simples(&registro);
            QVERIFY(registro.isEmpty());
            simples.show();
            QCOMPARE(registro, QStringList{QStringLiteral("criada pronta")});
        }
    }

    void exitButtonCloses() {
        FormInstance<DataWindow> janela;
        janela.show();
        QVERIFY(QTest::qWaitForWindowExposed(&janela));
        QCOMPARE(janela.B_Sair->toolTip(), QStringLiteral("Fechar a tela"));
        janela.B_Sair->click();
        // Closing only hides the window; it sits on the stack and must not be deleted by its own
        // close.
        QVERIFY(!janela.isVisible());
    }
};

// The Q_OBJECT class is defined in a .cpp, so the moc output has to be included below the class.
QTEST_MAIN(TestForms)
#include "tst_forms_messages.moc"
