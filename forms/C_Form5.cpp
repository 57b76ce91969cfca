/*
 * Builds the window's frame and routes its keys and life-cycle events to virtual handlers. The
 * base constructor stacks the tool bar above the client area; the derived one adds a button and a
 * menu action whose default handlers both call close(). An event filter on the application hands
 * key presses to FormKeyPress, while two flags keep FormCreate and FormDestroy to one run each,
 * whichever path asks first.
 */
#include "C_Form5.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

TF_Global_Form5::TF_Global_Form5(QWidget *parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("<Inserir um Título>"));

    Panel_ToolBar = new QFrame(this);
    Panel_ToolBar->setObjectName(QStringLiteral("Panel_ToolBar"));
    Panel_ToolBar->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto *faixa = new QFrame(Panel_ToolBar);
    faixa->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    ToolBar1 = new QToolBar(Panel_ToolBar);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    auto *barra = new QVBoxLayout(Panel_ToolBar);
    barra->setContentsMargins(2, 0, 2, 2);
    barra->setSpacing(0);
    barra->addWidget(faixa);
    barra->addWidget(ToolBar1);

    AreaCliente = new QWidget(this);
    AreaCliente->setObjectName(QStringLiteral("AreaCliente"));
    auto *janela = new QVBoxLayout(this);
    janela->setContentsMargins(0, 0, 0, 0);
    janela->setSpacing(0);
    janela->addWidget(Panel_ToolBar);
    janela->addWidget(AreaCliente, 1);
}

TF_Single_Form5::TF_Single_Form5(QWidget *parent) : TF_Global_Form5(parent) {
    B_Sair = new QToolButton(ToolBar1);
    B_Sair->setObjectName(QStringLiteral("B_Sair"));
    B_Sair->setText(QStringLiteral("&Sair"));
    B_Sair->setToolTip(QStringLiteral("Fechar a tela"));
    ToolBar1->addWidget(B_Sair);
    connect(B_Sair, &QToolButton::clicked, this, [this] { B_SairClick(); });

    PopupMenu1 = new QMenu(this);
    Sair1 = PopupMenu1->addAction(QStringLiteral("&Sair"));
    Sair1->setShortcut(QKeySequence(Qt::Key_Escape));
    Sair1->setShortcutContext(Qt::WindowShortcut);
    // Adding the action to the window as well lets Esc work while the popup menu is closed.
    addAction(Sair1);
    connect(Sair1, &QAction::triggered, this, [this] { Sair1Click(); });
    setContextMenuPolicy(Qt::DefaultContextMenu);

    // The window sees the keys of its controls before they do.
    qApp->installEventFilter(this);
}

TF_Single_Form5::~TF_Single_Form5() {
    qApp->removeEventFilter(this);
}

// The flag is set before the call because FormCreate processes pending events: a show event
// delivered there re-enters through showEvent and must not start a second creation.
void TF_Single_Form5::runFormCreate() {
    if (m_created)
        return;
    m_created = true;
    FormCreate();
}

void TF_Single_Form5::runFormDestroy() {
    if (m_destroyed || !m_created)
        return;
    m_destroyed = true;
    FormDestroy();
}

void TF_Single_Form5::FormCreate() {
    QCoreApplication::processEvents();
}

bool TF_Single_Form5::FormKeyPress(QKeyEvent *event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    QWidget *ativo = focusWidget();
    // Multi-line editors keep Enter for their own line breaks.
    if (qobject_cast<QPlainTextEdit *>(ativo) || qobject_cast<QTextEdit *>(ativo))
        return false;
    if (auto *grade = qobject_cast<QAbstractItemView *>(ativo)) {
        const QAbstractItemModel *modelo = grade->model();
        const QModelIndex atual = grade->currentIndex();
        if (modelo && atual.isValid() && modelo->columnCount(atual.parent()) > 0) {
            // The remainder wraps within the same row: with 4 columns, column 1 moves to 2, and
            // column 3 gives 4 % 4 = 0. The columnCount test above rules out a zero divisor.
            const int coluna = (atual.column() + 1) % modelo->columnCount(atual.parent());
            grade->setCurrentIndex(modelo->index(atual.row(), coluna, atual.parent()));
        }
        return true;
    }
    focusNextChild();
    return true;
}

void TF_Single_Form5::FormShow() {}

void TF_Single_Form5::FormDestroy() {}

void TF_Single_Form5::B_SairClick() {
    close();
}

void TF_Single_Form5::Sair1Click() {
    close();
}

bool TF_Single_Form5::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        auto *alvo = qobject_cast<QWidget *>(watched);
        // The filter sees events for the whole application, so keys aimed at other windows must
        // fall through. Returning true from FormKeyPress stops the key before the control gets it.
        if (alvo && (alvo == this || isAncestorOf(alvo)) && alvo->window() == this)
            return FormKeyPress(static_cast<QKeyEvent *>(event));
    }
    return TF_Global_Form5::eventFilter(watched, event);
}

// Creation comes first so that FormShow finds it done; unlike FormCreate, FormShow runs on every
// show event.
void TF_Single_Form5::showEvent(QShowEvent *event) {
    runFormCreate();
    TF_Global_Form5::showEvent(event);
    FormShow();
}
