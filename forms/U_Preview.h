#pragma once

#include <QDialog>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPrintPreviewWidget;
class QPrinter;
class QScrollBar;
class QToolButton;
class Report;
class TNumEdit;

// The module's preview of a report: pages, zoom, go-to-page and printing.
class TF_Preview : public QDialog {
    Q_OBJECT
public:
    explicit TF_Preview(QWidget *parent = nullptr);
    ~TF_Preview() override;

    // Binds the viewer to the report and shows the window modally (ModalRun).
    void Execute(Report &report);
    // Binds without showing: what Execute does before it shows the window.
    void bind(Report &report);

    QPrintPreviewWidget *ppViewer1;
    QToolButton *B_Sair;
    QToolButton *B_Imprime;
    QToolButton *SpeedButton3;
    QToolButton *SpeedButton4;
    QToolButton *SpeedButton5;
    QToolButton *SpeedButton6;
    TNumEdit *NumEdit1;
    QComboBox *AdrockComboBox1;
    QLabel *L_Status;
    QMenu *PopupMenu1;
    QAction *Imprime1;
    QAction *IrParaPagina1;
    QAction *Zoom1;
    QAction *Sair1;

    bool Executed = false;
    // How many times the report was drawn into the viewer.
    int renderCount() const { return m_renders; }

    void irParaPagina();
    // Whether the current page's top (bottom) edge is inside the viewer.
    bool pageTopVisible() const;
    bool pageBottomVisible() const;
    // Shows the page and puts its number into the page edit.
    void goToPage(int page);
    void zoomChange(int index);
    void imprime();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void render(QPrinter *printer);
    bool pageEditKey(QKeyEvent *event);
    QScrollBar *verticalBar() const;
    // The current page's rectangle in the viewer's viewport coordinates.
    QRect pageInView() const;
    // Scrolls the current page's top (or bottom) to the viewport's edge.
    void scrollToPageEdge(bool bottom);
    QScrollBar *horizontalBar() const;
    void showStatus();

    std::unique_ptr<QPrinter> m_printer;
    Report *m_report = nullptr;
    int m_renders = 0;
};
