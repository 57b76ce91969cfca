#pragma once

#include <QDialog>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;

// The error dialog: every exception that reaches an event handler of the module's windows ends in
// Translate. The database composes the user's message; the raw text stays technical information
// that the user can copy.
class TF_Erro : public QDialog {
    Q_OBJECT
public:
    explicit TF_Erro(QWidget *parent = nullptr);

    QLabel *Image1;
    QLabel *Image2;
    QPlainTextEdit *Memo1;
    QPushButton *SpeedButton1;
    QMenu *PopupMenu1;
    QAction *Copiarinformaestcnicas1;
    QAction *Fechar1;
    QString sMensagemTecnica;
    // Without a screen (headless host) nobody can close a modal window: the message goes to the
    // message sink instead.
    bool ShowWindows = true;

    // Database failures of the translation itself are thrown on to the caller.
    void Translate(QObject *sender, const QString &message);
    void SpeedButton1Click();
    void Copiarinformaestcnicas1Click();
    // What Copiarinformaestcnicas1Click puts on the clipboard.
    QString technicalText() const;

private:
    void processaInconsistencias();
};
