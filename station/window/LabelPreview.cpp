/*
 * Shows box labels as pictures: a panel that follows the last box printed, and a dialog for one
 * box that can print its label again. A box number handed to showBox waits in m_box until the
 * timer fires; draw then rebuilds the label into m_label, paints its ZPL and sets picture and
 * caption together. An AppError during a rebuild travels inside the label as text, so the caption
 * can tell the operator. The dialog is opened from a log row and holds its own copy of the label.
 */
#include "LabelPreview.h"

#include "labels/GeraEtiquetaTesteira.h"
#include "labels/render/ZplPicture.h"
#include "module/AppError.h"
#include "module/Messages.h"
#include "station/ProductionLogModel.h"
#include "station/StationState.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QVBoxLayout>

LabelPicture::LabelPicture(QWidget *parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    // With an explicit minimum the layout does not take the pixmap's size as a lower bound, so the
    // window can shrink again after a large picture was set.
    setMinimumSize(160, 110);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFrameShape(QFrame::StyledPanel);
}

void LabelPicture::setImage(const QImage &image) {
    // The full-size image is kept and each rescale starts from it; scaling the last pixmap again
    // would lose detail at every resize.
    m_image = image;
    rescale();
}

void LabelPicture::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    rescale();
}

void LabelPicture::rescale() {
    if (m_image.isNull()) {
        setPixmap(QPixmap());
        return;
    }
    // Smooth scaling keeps thin bars and small text readable when the label is shrunk.
    setPixmap(QPixmap::fromImage(
        m_image.scaled(contentsRect().size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

QImage drawBoxLabel(const BoxLabel &label) {
    if (!label.ok())
        return {};
    const QList<ZplPicture> pictures = paintZplLabels(label.zpl, label.dpi);
    return pictures.isEmpty() ? QImage() : pictures.constFirst().image;
}

namespace {

// The zero test comes first: before the first box there is no error to report, only nothing
// printed. Box 123 of lot entry 45 reads "Caixa 123 (lote de entrada 45)", with the second-copy
// note added once one was printed.
QString captionOf(const BoxLabel &label) {
    if (label.idLoteEntrada == 0)
        return QStringLiteral("Nenhuma etiqueta impressa ainda");
    if (!label.ok())
        return QStringLiteral("Etiqueta indisponível: %1").arg(label.error);
    return QStringLiteral("Caixa %1 (lote de entrada %2)%3")
        .arg(label.etiqueta.numeroCaixa)
        .arg(label.idLoteEntrada)
        .arg(label.secondCopy ? QStringLiteral(", segunda via impressa") : QString());
}

BoxLabel rebuilt(qint64 idLoteEntrada) {
    try {
        return rebuildBoxLabel(idLoteEntrada);
    } catch (const AppError &e) {
        // The number is kept beside the error: with 0 the caption would claim that nothing was
        // printed yet, and draw and shownLabel would take the label for another box's and rebuild
        // it each time.
        BoxLabel none;
        none.idLoteEntrada = idLoteEntrada;
        none.error = e.message();
        return none;
    }
}

} // namespace

LabelPreview::LabelPreview(StationState &state, QAbstractItemView *grid, QWidget *parent)
    : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("labelPreview"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(QStringLiteral("Última etiqueta impressa"), this);
    title->setStyleSheet(QStringLiteral("font-weight: bold"));
    m_caption = new QLabel(captionOf(m_label), this);
    m_caption->setWordWrap(true);
    m_picture = new LabelPicture(this);
    layout->addWidget(title);
    layout->addWidget(m_picture, 1);
    layout->addWidget(m_caption);
    setMinimumWidth(320);
    // A label drawn takes a rebuild on the window's connection and a rendering: at most a few a
    // second, whatever the line's pace.
    m_drawLater = new QTimer(this);
    m_drawLater->setSingleShot(true);
    m_drawLater->setInterval(250);
    connect(m_drawLater, &QTimer::timeout, this, &LabelPreview::draw);
    connect(&state, &StationState::lastLabelChanged, this, &LabelPreview::showBox);
    if (grid)
        connect(grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
            openLogRow(index.data(ProductionLogModel::IdRole).toLongLong());
        });
}

void LabelPreview::showBox(qint64 idLoteEntrada) {
    // Set before the platform test, so shownLabel can rebuild the right box even where nothing is
    // drawn.
    m_box = idLoteEntrada;
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    // A running timer is left alone; restarting it would put the drawing off for as long as boxes
    // come faster than 250 ms. Boxes at 0, 100 and 200 ms give one drawing at about 250 ms, of the
    // third.
    if (!m_drawLater->isActive())
        m_drawLater->start();
}

void LabelPreview::draw() {
    if (m_label.idLoteEntrada != m_box || m_box == 0)
        m_label = rebuilt(m_box);
    m_picture->setImage(drawBoxLabel(m_label));
    m_caption->setText(captionOf(m_label));
}

const BoxLabel &LabelPreview::shownLabel() {
    if (m_label.idLoteEntrada != m_box)
        m_label = rebuilt(m_box);
    return m_label;
}

void LabelPreview::openLogRow(qint64 idProducaoAutomatica) {
    qint64 lot = 0;
    try {
        lot = lotEntryOfLogRow(idProducaoAutomatica);
    } catch (const AppError &e) {
        Messages::warning(e.message());
        return;
    }
    if (lot == 0) {
        Messages::show(
            MessageKind::Information, QStringLiteral("Etiqueta"),
            QStringLiteral("Registro %1 sem caixa gravada: não há etiqueta.").arg(idProducaoAutomatica));
        return;
    }
    LabelDialog dialog(m_state, rebuilt(lot), window());
    dialog.exec();
}

// The parameter is moved into m_label before the body runs, so everything below has to read
// m_label.
LabelDialog::LabelDialog(StationState &state, BoxLabel label, QWidget *parent)
    : QDialog(parent), m_state(state), m_label(std::move(label)) {
    setObjectName(QStringLiteral("labelDialog"));
    setWindowTitle(QStringLiteral("Etiqueta da caixa %1").arg(m_label.etiqueta.numeroCaixa));
    auto *layout = new QVBoxLayout(this);
    auto *picture = new LabelPicture(this);
    picture->setMinimumSize(600, 420);
    picture->setImage(drawBoxLabel(m_label));
    layout->addWidget(picture, 1);
    layout->addWidget(new QLabel(captionOf(m_label), this));
    m_result = new QLabel(this);
    layout->addWidget(m_result);
    auto *buttons = new QDialogButtonBox(this);
    m_reprint = buttons->addButton(QStringLiteral("Reimprimir"), QDialogButtonBox::ActionRole);
    buttons->addButton(QStringLiteral("Fechar"), QDialogButtonBox::RejectRole);
    m_reprint->setObjectName(QStringLiteral("btnReimprimir"));
    m_reprint->setEnabled(m_label.ok());
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_reprint, &QPushButton::clicked, this, [this] { reprint(); });
}

Reprint LabelDialog::reprint() {
    // The station's printer as the window's parameters name it; the printing station's otherwise.
    QString port =
        m_state.Q_ParametrosProducao.isOpen() && m_state.Q_ParametrosProducao.rowCount() > 0
            ? m_state.Q_ParametrosProducao.value(0, QStringLiteral("porta_impressora_1")).toString()
            : QString();
    // A blank port counts as none: two spaces fall back to the port stored with the label.
    if (port.trimmed().isEmpty())
        port = m_label.printerPort;
    Reprint r;
    try {
        r = reprintBoxLabel(m_label, port, TGeraEtiquetaTesteira::kStopWait,
                            [this](const QString &line) { m_state.recordAction(line); });
    } catch (const AppError &e) {
        r.error = e.message();
    }
    if (r.printed) {
        // Marked only after the print succeeded, so a failed try leaves the label as it was and
        // can be repeated.
        m_label.secondCopy = true;
        m_result->setText(QStringLiteral("Segunda via impressa em %1.").arg(port));
    } else {
        m_result->setText(QStringLiteral("Não reimpressa: %1").arg(r.error));
    }
    return r;
}
