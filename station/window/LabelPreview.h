#pragma once

#include "station/BoxLabel.h"

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QWidget>

class QAbstractItemView;
class StationState;

// A label drawn to fit its place, keeping its proportions: one printer dot is a pixel of `image`.
class LabelPicture : public QLabel {
    Q_OBJECT
public:
    explicit LabelPicture(QWidget *parent = nullptr);
    void setImage(const QImage &image);
    const QImage &image() const { return m_image; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rescale();
    QImage m_image;
};

// The box's label rebuilt and drawn (the first label of its bytes), on the calling thread: an
// empty image with the label's error when there is none to draw.
QImage drawBoxLabel(const BoxLabel &label);

// Beside the production log: the last label the station printed, scaled to fit. It follows the
// state's lastLabelChanged (the reading thread reports it by a queued signal, so the rebuild and
// the drawing run here, on the user-interface thread). A double-click on a row of `grid` opens
// that box's label in a LabelDialog.
class LabelPreview : public QWidget {
    Q_OBJECT
public:
    LabelPreview(StationState &state, QAbstractItemView *grid, QWidget *parent = nullptr);

    // The lot entry shown (0: none) and its label, rebuilt now if it was not drawn yet.
    qint64 shownBox() const { return m_box; }
    const BoxLabel &shownLabel();
    // The picture drawn last; empty before the first one.
    const QImage &shownImage() const { return m_picture->image(); }
    // Opens the label of production-log row `idProducaoAutomatica`.
    void openLogRow(qint64 idProducaoAutomatica);

    // Shows the box's label. Boxes that come faster than the preview is drawn are drawn once, the
    // last of them; on the offscreen platform (a station without a screen) nobody sees the
    // preview, so it is not rebuilt nor drawn at all until asked for.
    void showBox(qint64 idLoteEntrada);

private:
    void draw();

    StationState &m_state;
    qint64 m_box = 0;
    BoxLabel m_label;
    QTimer *m_drawLater;
    QLabel *m_caption;
    LabelPicture *m_picture;
};

// A box's label, drawn, with "Reimprimir": the label sent again to the station's printer as a
// second copy (reprintBoxLabel), the lot entry marked once it printed, a line in the monitoring log.
class LabelDialog : public QDialog {
    Q_OBJECT
public:
    LabelDialog(StationState &state, BoxLabel label, QWidget *parent = nullptr);

    const BoxLabel &label() const { return m_label; }
    // Prints the label again; what came of it is shown in the dialog.
    Reprint reprint();
    QPushButton *reprintButton() const { return m_reprint; }

private:
    StationState &m_state;
    BoxLabel m_label;
    QLabel *m_result;
    QPushButton *m_reprint;
};
