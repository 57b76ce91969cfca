#pragma once

#include "C_Form5.h"
#include "module/DbDataset.h"

class QLabel;
class QStandardItemModel;
class QTableView;

// The accounting inconsistencies of a failed online accounting run: a grid with the count, and
// the printable list. Make it as FormInstance<TF_ProcessarContabilizacaoInconsistencia>.
class TF_ProcessarContabilizacaoInconsistencia : public TF_Single_Form5 {
    Q_OBJECT
public:
    explicit TF_ProcessarContabilizacaoInconsistencia(QWidget *parent = nullptr);

    QString sEmpresaContabil;
    QString sPeriodoContabil;
    DbDataset Q_Inconsistencia;
    QTableView *cxGrid1;
    QLabel *Rodape;
    QToolButton *B_Imprime;

    // Reopens Q_Inconsistencia and fills the grid and its footer.
    void abreInconsistencias();
    // The footer's text: "Total:" and the count of rows.
    QString totalText() const;
    void B_ImprimeClick();

protected:
    void FormCreate() override;
    void FormShow() override;

private:
    QStandardItemModel *m_model;
};
