/*
 * Builds and shows a modal message window in large red type. JanelaMensagemPadrao() prepares it:
 * it trims the text, sets the font size and the sound flag, and leaves just the "Ok" button
 * visible; MostrarMensagemPadrao() then runs it. The sound belongs to showEvent(), which reads
 * DisparaSomErro, so the flag must be set before the window is shown.
 */
#include "U_MensagemPadrao.h"

#include "module/ModuleSettings.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <memory>

// The window flags leave a title bar without a close button, so the user leaves through the
// buttons or with Escape, which ends exec() with Rejected.
TF_MensagemPadrao::TF_MensagemPadrao(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("F_MensagemPadrao"));
    setWindowTitle(QStringLiteral("Mensagem"));
    setFixedSize(710, 295);

    pnlMsg = new QFrame(this);
    pnlMsg->setObjectName(QStringLiteral("pnlMsg"));
    pnlMsg->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlMsg->setLineWidth(3);

    lblMsg = new QLabel(pnlMsg);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    lblMsg->setAlignment(Qt::AlignCenter);
    lblMsg->setWordWrap(true);
    lblMsg->setTextFormat(Qt::PlainText);
    QFont fonte(QStringLiteral("Verdana"));
    fonte.setPixelSize(19);
    fonte.setBold(true);
    lblMsg->setFont(fonte);
    QPalette cores = lblMsg->palette();
    cores.setColor(QPalette::WindowText, Qt::red);
    lblMsg->setPalette(cores);

    btnOk = new QPushButton(QStringLiteral("Ok"), pnlMsg);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnSim = new QPushButton(QStringLiteral("&Sim"), pnlMsg);
    btnSim->setObjectName(QStringLiteral("btnSim"));
    btnNao = new QPushButton(QStringLiteral("&Não"), pnlMsg);
    btnNao->setObjectName(QStringLiteral("btnNao"));
    connect(btnOk, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    // exec() returns QDialogButtonBox::Yes or No for these two buttons but QDialog::Accepted for
    // "Ok", so a caller must compare with the matching kind.
    connect(btnSim, &QPushButton::clicked, this, [this] { done(int(QDialogButtonBox::Yes)); });
    connect(btnNao, &QPushButton::clicked, this, [this] { done(int(QDialogButtonBox::No)); });

    auto *botoes = new QHBoxLayout;
    botoes->addStretch();
    botoes->addWidget(btnSim);
    botoes->addWidget(btnNao);
    botoes->addWidget(btnOk);
    botoes->addStretch();
    auto *painel = new QVBoxLayout(pnlMsg);
    painel->addWidget(lblMsg, 1);
    painel->addLayout(botoes);
    auto *janela = new QVBoxLayout(this);
    janela->setContentsMargins(0, 0, 0, 0);
    janela->addWidget(pnlMsg);

    const QSettings ajustes(ModuleSettings::file(), QSettings::IniFormat);
    arquivoSomErro = ajustes
                         .value(QStringLiteral("MensagemPadrao/ArquivoSomErro"),
                                QDir::home().filePath(QStringLiteral("work/Erro.wav")))
                         .toString();
    tocadorSom =
        ajustes.value(QStringLiteral("MensagemPadrao/TocadorSom"), QStringLiteral("aplay")).toString();
}

TF_MensagemPadrao::Som TF_MensagemPadrao::TocarSomErro() {
    // Tocado means that the player was started, not that the sound has finished: startDetached()
    // does not wait. A missing file or a player that cannot start ends in the beep.
    if (!arquivoSomErro.isEmpty() && QFileInfo(arquivoSomErro).isFile() &&
        QProcess::startDetached(tocadorSom, {arquivoSomErro}))
        return Som::Tocado;
    QApplication::beep();
    return Som::Bipe;
}

void TF_MensagemPadrao::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    m_ultimoSom = DisparaSomErro ? TocarSomErro() : Som::Nenhum;
    QCoreApplication::processEvents();
}

QString TextoMensagemPadrao(const QString &texto) {
    qsizetype inicio = 0;
    qsizetype fim = texto.size();
    // The comparison covers the space and all codes below it, tabs and line ends included: "\r\n
    // Erro\t" gives "Erro". With blank text the two ends meet and the result is empty.
    while (inicio < fim && texto[inicio].unicode() <= ' ')
        ++inicio;
    while (fim > inicio && texto[fim - 1].unicode() <= ' ')
        --fim;
    return texto.mid(inicio, fim - inicio);
}

std::unique_ptr<TF_MensagemPadrao> JanelaMensagemPadrao(const QString &texto, int tamanhoFonte,
                                                        bool tocarSom) {
    auto janela = std::make_unique<TF_MensagemPadrao>();
    // Zero or less keeps the constructor's 19 pixels; a point size replaces the pixel size.
    if (tamanhoFonte > 0) {
        QFont fonte = janela->lblMsg->font();
        fonte.setPointSize(tamanhoFonte);
        janela->lblMsg->setFont(fonte);
    }
    // Messages mark their line breaks with a carriage return.
    QString mostrado = TextoMensagemPadrao(texto);
    // Pairs go first: replacing single returns before them would turn "\r\n" into two line breaks.
    mostrado.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    janela->lblMsg->setText(mostrado);
    janela->DisparaSomErro = tocarSom;
    janela->btnSim->setVisible(false);
    janela->btnNao->setVisible(false);
    janela->btnOk->setVisible(true);
    return janela;
}

void MostrarMensagemPadrao(const QString &texto, int tamanhoFonte, bool tocarSom) {
    // The temporary unique_ptr lives to the end of this statement, so the window outlasts exec()
    // and is then deleted.
    JanelaMensagemPadrao(texto, tamanhoFonte, tocarSom)->exec();
}
