#pragma once

#include "module/DbDataset.h"
#include "reports/Reports.h"
#include "station/StationController.h"
#include "station/StationState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

class LabelPreview;

// Delphi-style colour numbers (blue in the high byte) as the station's palette is written.
QColor colourFromNumber(int bgr);

// The automated production station window: the operator picks the line and the production date
// and starts or stops the process; the grid shows the day's production log. The window is a view
// of its StationState (queries, status, monitoring log); its StationController runs the reading
// thread. The devices' receive handlers live in the line links (LineLink, SerialLink).
class TF_ProducaoAutomatizada : public QDialog {
    Q_OBJECT
public:
    static constexpr int ColourRunning = 204;
    static constexpr int ColourIdle = 32768;
    static constexpr int ColourDisabled = 10789024;
    static constexpr int ColourGeneralError = 7697919;
    static constexpr int ColourBoxAlreadyUsed = 8454143;
    static constexpr int MonitorLines = 5000;

    explicit TF_ProducaoAutomatizada(QWidget *parent = nullptr);
    ~TF_ProducaoAutomatizada() override;

    // Controls, named as the plant's documentation names them.
    QComboBox *DBLookupComboBox1;
    QDateEdit *cxDateEdit1;
    QLineEdit *edtestacao;
    QLineEdit *edtprogresso;
    QToolButton *btnatualizar;
    QToolButton *btnTabelaErros;
    QToolButton *btnRelatorioTurno;
    QTableView *cxGrid1;
    QFrame *pnInicio;
    QPushButton *btnInicio;
    QFrame *pnERROR_9999;
    QFrame *pnERROR_0005;
    QLabel *lblF10;
    QLabel *lblStopAutomation;
    QCheckBox *cbMonitorar;
    QCheckBox *cbReiniciaThread;
    QPlainTextEdit *mmMonitorar;
    // The last label printed, beside the grid; a double-click on a row opens its box's label.
    LabelPreview *labelPreview;

    // What the window shows and the reading thread shares.
    StationState state{this};
    // Starts and stops the reading thread on the chosen line.
    StationController controller{&state, this};
    // The table of error codes that the printed list shows.
    DbDataset Q_ListError;
    // The printable table of error codes, drawn from Q_ListError.
    ErrorListReport ppRListError;

    void FormShow();
    void HabilitarInicio();
    void Q_EmpresaAfterScroll();
    void btnatualizarClick();
    // A cycle wrote rows: the grid takes the new ones, once for every request made meanwhile.
    void requestNewRows();
    void cbMonitorarClick();
    // Reopens the table of error codes that the printed list shows.
    void openErrorList();
    // Previews the printable table of error codes.
    void btnTabelaErrosClick();
    // Opens the shift report of the window's production date and line.
    void btnRelatorioTurnoClick();
    // Loads the company logo into the list report, once per window; failures leave it out.
    void ppRListErrorBeforePrint();
    void edtprogressoChange();
    // F10 presses the start button when the start panel is enabled.
    void FormKeyDown(int key);
    void btnInicioClick();

    // The current line of the selector (a row of Q_Empresa).
    QVariant currentLine(const QString &column) const { return state.currentLine(column); }
    bool isRunning() const { return state.isRunning(); }
    // Esc and the host's reject follow the close box's rule: not while running.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildLayout();
    void fillLineSelector();
    void setPanelColour(QFrame *panel, int bgr);
    void appendMonitorLine(const QString &line);
    void showRunning(bool running);
    // The selector follows the state's chosen line.
    void showLine(int row);
    void refreshGridWhenShown();

    bool m_shown = false;
    bool m_formShown = false;
    bool m_logoLoaded = false;
    bool m_newRowsRequested = false;
};
