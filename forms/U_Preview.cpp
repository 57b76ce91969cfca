/*
 * Shows a report page by page in a dialog window and prints it. The report is drawn when the page
 * edit first gets the focus after the window is shown: showEvent clears Executed and sets that
 * focus, eventFilter answers it by asking the viewer for an update, and the viewer's
 * paintRequested reaches render. bind or Execute must have given the report by then, or nothing is
 * drawn. The page edit also takes the keyboard: its keys scroll and turn the pages, and Enter or
 * leaving it goes to the number typed.
 */
#include "U_Preview.h"

#include "ModalRun.h"
#include "NumEdit.h"
#include "reports/Reports.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QScrollBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
QToolButton *toolButton(QWidget *parent, QToolBar *bar, const QString &name, const QString &text,
                        const QString &hint, QStyle::StandardPixmap icon) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(hint);
    b->setIcon(parent->style()->standardIcon(icon));
    // An empty text gives a button with the icon alone, as for the four page buttons.
    b->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    bar->addWidget(b);
    return b;
}
} // namespace

// Order matters here: the event filter loop reaches only the children that exist when it runs, and
// eventFilter reads PopupMenu1, so controls and menu are built before it.
TF_Preview::TF_Preview(QWidget *parent) : QDialog(parent), m_printer(std::make_unique<QPrinter>()) {
    setObjectName(QStringLiteral("F_Preview"));
    setWindowTitle(QStringLiteral("Visualização"));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);

    auto *bar = new QToolBar(this);
    B_Sair = toolButton(this, bar, QStringLiteral("B_Sair"), QStringLiteral("&Sair"),
                        QStringLiteral("Fechar a janela"), QStyle::SP_DialogCloseButton);
    B_Imprime = toolButton(this, bar, QStringLiteral("B_Imprime"), QStringLiteral("&Imprime"),
                           QStringLiteral("Imprimir o relatório"), QStyle::SP_FileIcon);
    bar->addSeparator();
    SpeedButton3 = toolButton(this, bar, QStringLiteral("SpeedButton3"), QString(),
                              QStringLiteral("Primeira página"), QStyle::SP_MediaSkipBackward);
    SpeedButton4 = toolButton(this, bar, QStringLiteral("SpeedButton4"), QString(),
                              QStringLiteral("Página anterior"), QStyle::SP_MediaSeekBackward);
    SpeedButton5 = toolButton(this, bar, QStringLiteral("SpeedButton5"), QString(),
                              QStringLiteral("Próxima página"), QStyle::SP_MediaSeekForward);
    SpeedButton6 = toolButton(this, bar, QStringLiteral("SpeedButton6"), QString(),
                              QStringLiteral("Última página"), QStyle::SP_MediaSkipForward);
    bar->addSeparator();
    bar->addWidget(new QLabel(QStringLiteral(" Paginação "), this));
    NumEdit1 = new TNumEdit(this);
    NumEdit1->setObjectName(QStringLiteral("NumEdit1"));
    NumEdit1->setAlignment(Qt::AlignHCenter);
    NumEdit1->setDecimals(0);
    NumEdit1->setShowSeparator(true);
    NumEdit1->setValue(1);
    QFont bold = NumEdit1->font();
    bold.setBold(true);
    NumEdit1->setFont(bold);
    NumEdit1->setToolTip(QStringLiteral("Ir para a página ..."));
    NumEdit1->setFixedWidth(70);
    bar->addWidget(NumEdit1);
    bar->addWidget(new QLabel(QStringLiteral(" Zoom "), this));
    AdrockComboBox1 = new QComboBox(this);
    AdrockComboBox1->setObjectName(QStringLiteral("AdrockComboBox1"));
    AdrockComboBox1->setToolTip(QStringLiteral("Zoom"));
    // zoomChange takes the first three items by position and reads the number out of the text of
    // the others. The three must stay first and in this order; a further percentage can follow
    // them as "N%".
    AdrockComboBox1->addItems({QStringLiteral("Largura da Página"), QStringLiteral("Página Inteira"),
                               QStringLiteral("Tamanho Normal"), QStringLiteral("10%"), QStringLiteral("25%"),
                               QStringLiteral("50%"), QStringLiteral("75%"), QStringLiteral("100%"),
                               QStringLiteral("150%")});
    bar->addWidget(AdrockComboBox1);

    // The viewer gets a plain pointer. m_printer keeps the ownership, and it is the same printer
    // that imprime sets up.
    ppViewer1 = new QPrintPreviewWidget(m_printer.get(), this);
    ppViewer1->setObjectName(QStringLiteral("ppViewer1"));
    ppViewer1->fitToWidth();
    L_Status = new QLabel(QStringLiteral("..."), this);
    L_Status->setObjectName(QStringLiteral("L_Status"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(ppViewer1, 1);
    layout->addWidget(L_Status);

    PopupMenu1 = new QMenu(this);
    Imprime1 = PopupMenu1->addAction(QStringLiteral("Imprime"));
    Imprime1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    PopupMenu1->addSeparator();
    IrParaPagina1 = PopupMenu1->addAction(QStringLiteral("Ir para página ..."));
    IrParaPagina1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    Zoom1 = PopupMenu1->addAction(QStringLiteral("Zoom"));
    Zoom1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    PopupMenu1->addSeparator();
    Sair1 = PopupMenu1->addAction(QStringLiteral("Sair"));
    Sair1->setShortcut(QKeySequence(Qt::Key_Escape));
    // Actions that sit only in a popup menu do not answer their shortcuts while it is closed;
    // adding them to the window as well makes the keys work there.
    addActions(PopupMenu1->actions());

    // The page edit comes first in the tab order.
    setTabOrder(NumEdit1, AdrockComboBox1);
    // Every child, so that the window's shortcuts win over the focused control's own use of the
    // same keys (the page edit takes Ctrl+Z as undo).
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);

    connect(ppViewer1, &QPrintPreviewWidget::paintRequested, this, &TF_Preview::render);
    connect(ppViewer1, &QPrintPreviewWidget::previewChanged, this, [this] {
        NumEdit1->setValue(ppViewer1->currentPage());
        showStatus();
    });
    connect(B_Sair, &QToolButton::clicked, this, &QDialog::reject);
    connect(Sair1, &QAction::triggered, this, &QDialog::reject);
    connect(B_Imprime, &QToolButton::clicked, this, &TF_Preview::imprime);
    connect(Imprime1, &QAction::triggered, this, &TF_Preview::imprime);
    connect(IrParaPagina1, &QAction::triggered, this,
            [this] { NumEdit1->setFocus(Qt::ShortcutFocusReason); });
    connect(Zoom1, &QAction::triggered, this, [this] { AdrockComboBox1->setFocus(Qt::ShortcutFocusReason); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { goToPage(1); });
    connect(SpeedButton4, &QToolButton::clicked, this,
            [this] { goToPage(std::max(1, ppViewer1->currentPage() - 1)); });
    connect(SpeedButton5, &QToolButton::clicked, this,
            [this] { goToPage(std::min(ppViewer1->pageCount(), ppViewer1->currentPage() + 1)); });
    connect(SpeedButton6, &QToolButton::clicked, this, [this] { goToPage(ppViewer1->pageCount()); });
    // activated comes only from the user's choice, so the setCurrentIndex in showEvent resets the
    // list without touching the zoom.
    connect(AdrockComboBox1, &QComboBox::activated, this, &TF_Preview::zoomChange);
}

// Defined here because the unique_ptr needs QPrinter as a complete type to delete it, and the
// header only declares it.
TF_Preview::~TF_Preview() = default;

// Keeps the address only: the report must outlive every drawing, the one for printing included.
void TF_Preview::bind(Report &report) {
    m_report = &report;
}

void TF_Preview::Execute(Report &report) {
    bind(report);
    setWindowState(windowState() | Qt::WindowMaximized);
    ModalRun::run(this);
}

void TF_Preview::render(QPrinter *printer) {
    // The viewer asks for pages as soon as it is shown; they are drawn from the first focus of
    // the page edit on, once.
    if (!m_report || !Executed)
        return;
    m_report->print(*printer);
    ++m_renders;
}

// Executed has to be cleared before the focus is set, since eventFilter asks for a drawing on
// FocusIn only while it is false. A window shown again therefore draws its report again.
void TF_Preview::showEvent(QShowEvent *event) {
    Executed = false;
    // The list shows the first zoom item; the viewer keeps its own zoom.
    AdrockComboBox1->setCurrentIndex(0);
    QDialog::showEvent(event);
    NumEdit1->setFocus(Qt::OtherFocusReason);
}

void TF_Preview::goToPage(int page) {
    ppViewer1->setCurrentPage(page);
    // The viewer tells of page changes that its scrolling makes, not of the ones asked of it.
    NumEdit1->setValue(ppViewer1->currentPage());
    showStatus();
}

// Runs on Enter and whenever the page edit loses the focus. A number outside the report is ignored
// and stays in the edit: with 5 pages, 0 and 6 do nothing.
void TF_Preview::irParaPagina() {
    const int page = int(NumEdit1->Value());
    if (page >= 1 && page <= ppViewer1->pageCount())
        goToPage(page);
}

void TF_Preview::zoomChange(int index) {
    switch (index) {
    case 0:
        ppViewer1->fitToWidth();
        break;
    case 1:
        ppViewer1->fitInView();
        break;
    case 2:
        ppViewer1->setZoomFactor(1.0);
        break;
    // The percent sign is cut off and the rest divided by 100: "75%" gives 75 and then the factor
    // 0.75.
    default: {
        QString text = AdrockComboBox1->itemText(index);
        text.chop(1);
        ppViewer1->setZoomFactor(text.toDouble() / 100.0);
    }
    }
    // The scrolling and paging keys are handled only while the page edit has the focus, so it gets
    // it back after each choice.
    NumEdit1->setFocus(Qt::OtherFocusReason);
}

// The dialog puts the chosen settings into the viewer's own printer. print then emits
// paintRequested for it, so the report is drawn anew through render and m_renders goes up too.
// Cancelling prints nothing.
void TF_Preview::imprime() {
    QPrintDialog dialog(m_printer.get(), this);
    if (dialog.exec() == QDialog::Accepted)
        ppViewer1->print();
}

void TF_Preview::showStatus() {
    L_Status->setText(
        QStringLiteral("Página %1 de %2").arg(ppViewer1->currentPage()).arg(ppViewer1->pageCount()));
}

// The preview widget has no call for its scroll bars, so they come from the graphics view inside
// it. That view is an internal of Qt, hence the null result when it is not found.
QScrollBar *TF_Preview::verticalBar() const {
    auto *view = ppViewer1->findChild<QGraphicsView *>();
    return view ? view->verticalScrollBar() : nullptr;
}

QScrollBar *TF_Preview::horizontalBar() const {
    auto *view = ppViewer1->findChild<QGraphicsView *>();
    return view ? view->horizontalScrollBar() : nullptr;
}

bool TF_Preview::eventFilter(QObject *watched, QEvent *event) {
    // Qt sends ShortcutOverride ahead of a key press to ask whether the focused control wants the
    // key for itself. The menu's separators are in the action list too; their empty shortcut skips
    // them.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QKeySequence pressed(key->keyCombination());
        for (const QAction *action : PopupMenu1->actions())
            if (!action->shortcut().isEmpty() &&
                action->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
                // Not taken by the control: the window's shortcut runs.
                event->ignore();
                return true;
            }
    }
    if (watched == NumEdit1) {
        if (event->type() == QEvent::FocusIn && !Executed) {
            // Set before the update: updatePreview emits paintRequested, and render draws nothing
            // while Executed is false.
            Executed = true;
            ppViewer1->updatePreview();
        } else if (event->type() == QEvent::FocusOut) {
            irParaPagina();
        } else if (event->type() == QEvent::KeyPress) {
            // True keeps a key that was used here from the edit; false lets the others, such as
            // digits, through to it.
            return pageEditKey(static_cast<QKeyEvent *>(event));
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The top is negative when the page starts above the visible part. A null rectangle stands for no
// view, no scene or no such page, and the callers test for it.
QRect TF_Preview::pageInView() const {
    // The viewer lays its pages out in one column; the current one is the n-th from the top.
    auto *view = ppViewer1->findChild<QGraphicsView *>();
    if (!view || !view->scene())
        return QRect();
    QList<QRectF> pages;
    // Only top-level items count as pages, as their children would shift the numbering. The scene
    // does not list items by position, hence the sort: page 3 is then index 2.
    for (QGraphicsItem *item : view->scene()->items())
        if (!item->parentItem())
            pages << item->sceneBoundingRect();
    std::sort(pages.begin(), pages.end(), [](const QRectF &a, const QRectF &b) { return a.top() < b.top(); });
    const int index = ppViewer1->currentPage() - 1;
    if (index < 0 || index >= pages.size())
        return QRect();
    return view->mapFromScene(pages.at(index)).boundingRect();
}

// In a viewport 600 high, a top from 0 to 599 counts as visible.
bool TF_Preview::pageTopVisible() const {
    const QRect page = pageInView();
    auto *view = ppViewer1->findChild<QGraphicsView *>();
    return view && !page.isNull() && page.top() >= 0 && page.top() < view->viewport()->height();
}

// In a viewport 600 high, a bottom from 1 to 600 counts as visible.
bool TF_Preview::pageBottomVisible() const {
    const QRect page = pageInView();
    auto *view = ppViewer1->findChild<QGraphicsView *>();
    return view && !page.isNull() && page.bottom() > 0 && page.bottom() <= view->viewport()->height();
}

// Moves the bar by the distance between the page's edge and the viewport's. With the bar at 100, a
// viewport 600 high and the page's bottom at 900, it goes to 400; the bar itself limits the value
// to its range.
void TF_Preview::scrollToPageEdge(bool bottom) {
    QScrollBar *v = verticalBar();
    const QRect page = pageInView();
    auto *view = ppViewer1->findChild<QGraphicsView *>();
    if (!v || page.isNull() || !view)
        return;
    v->setValue(v->value() + (bottom ? page.bottom() - view->viewport()->height() : page.top()));
}

bool TF_Preview::pageEditKey(QKeyEvent *event) {
    QScrollBar *v = verticalBar();
    QScrollBar *h = horizontalBar();
    auto *view = ppViewer1->findChild<QGraphicsView *>();
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    const int page = ppViewer1->currentPage();
    const QRect shown = pageInView();
    // A page that cannot be located counts as being at both edges, so the page keys then turn
    // pages instead of scrolling.
    const bool atTop = shown.isNull() || shown.top() >= 0;
    const bool atBottom = shown.isNull() || !view || shown.bottom() <= view->viewport()->height();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        irParaPagina();
        return true;
    case Qt::Key_PageUp:
        // While part of the page lies above the view, scrolls up by ten single steps; after that,
        // turns to the previous page.
        if (!atTop && v) {
            v->setValue(v->value() - 10 * v->singleStep());
        } else if (page > 1) {
            // The page has to change first, because scrollToPageEdge works on the current one.
            // Showing its bottom lets reading backwards go on without a gap.
            goToPage(page - 1);
            scrollToPageEdge(true);
        }
        return true;
    case Qt::Key_PageDown:
        if (!atBottom && v) {
            v->setValue(v->value() + 10 * v->singleStep());
        } else if (page < ppViewer1->pageCount()) {
            goToPage(page + 1);
            scrollToPageEdge(false);
        }
        return true;
    case Qt::Key_End:
        // With Ctrl the key goes to the last page, without it to the bottom of the current one;
        // Home mirrors this.
        if (ctrl)
            goToPage(ppViewer1->pageCount());
        else
            scrollToPageEdge(true);
        return true;
    case Qt::Key_Home:
        if (ctrl)
            goToPage(1);
        else
            scrollToPageEdge(false);
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (h)
            h->setValue(h->value() + (event->key() == Qt::Key_Left ? -1 : 1) * h->singleStep());
        // Taken even without a scroll bar, so the arrows do not move the cursor in the edit.
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (v)
            v->setValue(v->value() + (event->key() == Qt::Key_Up ? -1 : 1) * v->singleStep());
        return true;
    default:
        return false;
    }
}

// Offers the same actions as the window's shortcuts. A child that handles the event itself keeps
// it from getting here.
void TF_Preview::contextMenuEvent(QContextMenuEvent *event) {
    PopupMenu1->exec(event->globalPos());
}
