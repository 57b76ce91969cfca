#pragma once

#include <QDialog>
#include <QString>
#include <memory>

class QFrame;
class QLabel;
class QPushButton;

// The standard message window: one large red message, optionally with the error sound.
class TF_MensagemPadrao : public QDialog {
    Q_OBJECT
public:
    enum class Som { Nenhum, Tocado, Bipe };

    explicit TF_MensagemPadrao(QWidget *parent = nullptr);

    // Plays the error sound file with the configured player when the file exists, else beeps.
    Som TocarSomErro();
    // What the window did about the error sound when it was last shown.
    Som UltimoSom() const { return m_ultimoSom; }

    QFrame *pnlMsg;
    QLabel *lblMsg;
    QPushButton *btnOk;
    QPushButton *btnSim;
    QPushButton *btnNao;
    bool DisparaSomErro = false;
    // Sound file and the program that plays it; from the settings (MensagemPadrao/ArquivoSomErro,
    // MensagemPadrao/TocadorSom of the ORVEX ProducaoAutomatizada settings).
    QString arquivoSomErro;
    QString tocadorSom;

protected:
    void showEvent(QShowEvent *event) override;

private:
    Som m_ultimoSom = Som::Nenhum;
};

// Trims blanks and control characters from both ends.
QString TextoMensagemPadrao(const QString &texto);

// The standard message window with only "Ok", ready to be shown.
std::unique_ptr<TF_MensagemPadrao> JanelaMensagemPadrao(const QString &texto, int tamanhoFonte,
                                                        bool tocarSom);

// Shows the standard message window modally with only "Ok"; returns when it is closed.
void MostrarMensagemPadrao(const QString &texto, int tamanhoFonte, bool tocarSom);
