/*
 * Shows an error to the user in a frameless dialog, or through the message sink when ShowWindows
 * is false. Translate is the way in: an accounting error goes to processaInconsistencias, which
 * records the inconsistencies, lists them and clears them; for other messages the database
 * composes the text for Memo1. The raw message stays in sMensagemTecnica, from which technicalText
 * builds what the popup menu copies. DBSync installs Translate as the module's exception handler,
 * so it runs on the one dialog that Module::errorDialog keeps.
 */
#include "U_Erro.h"

#include "forms/C_Form5.h"
#include "forms/ModalRun.h"
#include "forms/U_ProcessarContabilizacaoInconsistencia.h"
#include "module/DbQuery.h"
#include "module/InconsistenciaContabil.h"
#include "module/Messages.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <memory>

namespace {
// A soft background: white with a navy band on the left where the icon sits.
QPixmap background() {
    QPixmap pixmap(479, 208);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    QLinearGradient band(0, 0, 150, 0);
    band.setColorAt(0, QColor(0, 0, 128));
    band.setColorAt(1, QColor(180, 190, 230));
    p.fillRect(0, 0, 150, 208, band);
    p.setPen(QColor(0, 0, 128));
    // With a one-pixel pen the outline covers one pixel more than the size given, so 478 by 207
    // puts the right and bottom edges on the last pixels of the 479 by 208 picture.
    p.drawRect(0, 0, 478, 207);
    return pixmap;
}
} // namespace

TF_Erro::TF_Erro(QWidget *parent) : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName(QStringLiteral("F_Erro"));
    setWindowTitle(QStringLiteral("Mensagem"));
    setFixedSize(479, 208);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    // Image1 fills the whole dialog and must be created first: later siblings are stacked above
    // earlier ones, so the icon, memo and button appear over it.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 479, 208);
    Image1->setPixmap(background());
    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(164, 14, 53, 57);
    Image2->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(48, 48));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(159, 71, 305, 90);
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    QPalette navy = Memo1->palette();
    navy.setColor(QPalette::Text, QColor(0, 0, 128));
    navy.setColor(QPalette::Base, Qt::white);
    Memo1->setPalette(navy);

    SpeedButton1 = new QPushButton(QStringLiteral("&OK"), this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setGeometry(270, 169, 100, 25);
    SpeedButton1->setFlat(true);
    SpeedButton1->setCursor(Qt::PointingHandCursor);
    QFont bold = SpeedButton1->font();
    bold.setBold(true);
    SpeedButton1->setFont(bold);
    QPalette buttonText = SpeedButton1->palette();
    buttonText.setColor(QPalette::ButtonText, QColor(0, 0, 128));
    SpeedButton1->setPalette(buttonText);

    PopupMenu1 = new QMenu(this);
    Copiarinformaestcnicas1 = PopupMenu1->addAction(QStringLiteral("Copiar informações técnicas"));
    Fechar1 = PopupMenu1->addAction(QStringLiteral("Fechar"));
    Fechar1->setShortcut(QKeySequence(Qt::Key_Return));
    // The custom policy replaces the editor's standard context menu with PopupMenu1. The signal
    // gives the position in Memo1's coordinates, while exec needs screen coordinates.
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu1->exec(Memo1->mapToGlobal(at)); });
    connect(SpeedButton1, &QPushButton::clicked, this, &TF_Erro::SpeedButton1Click);
    connect(Fechar1, &QAction::triggered, this, &TF_Erro::SpeedButton1Click);
    connect(Copiarinformaestcnicas1, &QAction::triggered, this, &TF_Erro::Copiarinformaestcnicas1Click);
}

void TF_Erro::Translate(QObject *, const QString &message) {
    if (InconsistenciaContabil::isAccountingError(message)) {
        processaInconsistencias();
        return;
    }
    // Stored before the query, so the raw text is already kept when the query throws.
    sMensagemTecnica = message;
    DbQuery q;
    q.prepare(QStringLiteral("SELECT pkg_erro_mensagem_erro(CAST(:texto AS text)) AS mensagem"));
    q.bind(QStringLiteral("texto"), message);
    q.exec();
    Memo1->setPlainText(q.next() ? q.value(QStringLiteral("mensagem")).toString() : QString());
    if (!ShowWindows) {
        Messages::show(MessageKind::Error, windowTitle(), Memo1->toPlainText());
        return;
    }
    // The dialog's centre is put on the centre of the usable screen area: with 1920 by 1080 free,
    // (959, 539) minus (239, 103) gives the position (720, 436). With no screen the dialog stays
    // where it is.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    ModalRun::run(this);
}

void TF_Erro::processaInconsistencias() {
    // Runs before the try: the list reads what is recorded here, and if recording fails the
    // exception leaves without a call to limpa.
    InconsistenciaContabil::grava();
    // The list window goes and the recorded rows are cleared whatever happens while it is open.
    try {
        FormInstance<TF_ProcessarContabilizacaoInconsistencia> lista;
        lista.abreInconsistencias();
        // With nothing recorded neither a window nor a message appears, and the rows are still
        // cleared below.
        if (!lista.Q_Inconsistencia.isEmpty()) {
            if (ShowWindows)
                ModalRun::run(&lista);
            else
                Messages::show(MessageKind::Error, lista.windowTitle(), lista.totalText());
        }
    } catch (...) {
        InconsistenciaContabil::limpa();
        throw;
    }
    InconsistenciaContabil::limpa();
}

void TF_Erro::SpeedButton1Click() {
    done(QDialog::Accepted);
}

QString TF_Erro::technicalText() const {
    return QStringLiteral("****** Mensagem Exibida ******\n") + Memo1->toPlainText() +
           QStringLiteral("\n\n") + QStringLiteral("****** Mensagem Técnica ******\n") + sMensagemTecnica +
           QStringLiteral("\n");
}

void TF_Erro::Copiarinformaestcnicas1Click() {
    QGuiApplication::clipboard()->setText(technicalText());
}
