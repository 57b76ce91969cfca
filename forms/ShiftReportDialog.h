#pragma once

#include "reports/ShiftReport.h"

#include <QDialog>
#include <QList>
#include <QPair>

class QChart;
class QChartView;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;

// The shift report on screen: the day's four charts for a production date and a line, and the
// printed report (the same renderer as the PDF) through the report preview.
class ShiftReportDialog : public QDialog {
    Q_OBJECT
public:
    // `lines`: id and description of each line to choose from; id 0 is every line.
    ShiftReportDialog(const QDate &day, qint64 line, const QList<QPair<qint64, QString>> &lines,
                      QWidget *parent = nullptr);
    ~ShiftReportDialog() override;

    // Reads the chosen day and line again and redraws the charts. Database failures throw.
    void reload();
    const ShiftData &data() const { return m_report.data; }

    QDateEdit *edtData;
    QComboBox *cbLinha;
    QComboBox *cbProduto; // the product whose weights the histogram shows
    QLabel *lblResumo;
    QChartView *chHoras;
    QChartView *chErros;
    QChartView *chPesos;
    QTableWidget *tbDoacao;
    QPushButton *btnImprimir;
    QPushButton *btnFechar;

private:
    void showHours();
    void showErrors();
    void showWeights();
    void showGiveAway();
    void print();

    ShiftReport m_report;
    bool m_logoLoaded = false;
};
