/*
 * Paints paged reports in millimetres from the paper's top left corner and turns database rows
 * into the plain structs those reports print. print() prepares the device and the painter and
 * hands both to the report's draw(), which places its rows from the top down, closes a page with
 * drawFooter() before it asks for the next one, and stores the page count in m_pages. Row heights
 * and page breaks come from font metrics of the device drawn on. The function at the end joins
 * both halves: it records pending accounting inconsistencies, prints them to a PDF and clears them
 * again.
 */
#include "Reports.h"
#include "ReportPainting.h"

#include "module/DbDataset.h"
#include "module/InconsistenciaContabil.h"
#include "module/U_ORVEX.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <algorithm>

namespace {

const QString Maker = QStringLiteral("Orvex - Sistema de Gestão Industrial");

QFont font(qreal points, bool bold = false) {
    return reportFont(points, bold);
}

// Height in millimetres that the text takes wrapped in the width.
qreal wrappedHeight(QPainter &painter, const Mm &mm, const QFont &f, qreal widthMm, const QString &text) {
    const QFontMetricsF metrics(f, painter.device());
    // The height of 1e6 device units sets no practical limit, so the width alone decides where
    // lines break and the bound's height is what the text needs.
    const QRectF bound =
        metrics.boundingRect(QRectF(0, 0, mm.x(widthMm), 1e6), Qt::TextWordWrap | Qt::AlignLeft, text);
    return mm.toMmY(bound.height());
}

// The lines the text takes wrapped in the width (device units), in order; a word longer than
// the width is broken.
QStringList wrappedLines(const QString &text, const QFont &f, qreal width, QPaintDevice &device) {
    QStringList lines;
    QString plain = text;
    // CR LF goes first: replacing the lone CR before it would turn one line end into two and add
    // an empty line after each paragraph.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QString &paragraph : plain.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, f, &device);
        layout.setTextOption(option);
        layout.beginLayout();
        qsizetype before = lines.size();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before the line's start and length are read: it decides how
            // many characters the line takes and where the next createLine() goes on.
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        // An empty paragraph still counts as one line, so a blank line inside the text keeps its
        // height.
        if (lines.size() == before)
            lines << QString();
    }
    return lines;
}

QString dateText(const QDateTime &value) {
    return value.isValid() ? value.toString(QStringLiteral("dd/MM/yyyy")) : QString();
}

} // namespace

bool Report::print(QPagedPaintDevice &device) {
    // Page size and margins come before begin(), so the first page already has them. With margins
    // of zero the origin is the corner of the paper, from which the draw() methods count their
    // positions.
    device.setPageSize(pageSize());
    device.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    m_pages = 0;
    draw(painter, device);
    return painter.end();
}

bool Report::writePdf(const QString &path) {
    QPdfWriter writer(path);
    writer.setResolution(300);
    writer.setCreator(Maker);
    return print(writer);
}

// Takes the page in device units and counts its positions from the lower edge. The rule lies 16 mm
// above that edge, while the reports end their rows 20 mm above it: on A4, 297 mm high, rows end
// at 277 mm and the rule is at 281 mm.
void Report::drawFooter(QPainter &painter, const QRectF &page, int pageNumber) {
    const Mm mm(*painter.device());
    const qreal heightMm = mm.toMmY(page.height());
    const QDateTime when = emissao.isValid() ? emissao : QDateTime::currentDateTime();
    painter.setPen(QPen(Qt::black, mm.x(0.2)));
    painter.drawLine(QPointF(mm.x(10), mm.y(heightMm - 16)),
                     QPointF(page.width() - mm.x(10), mm.y(heightMm - 16)));
    painter.setFont(font(8));
    const QRectF line = mm.rect(10, heightMm - 15, mm.toMmY(page.width()) - 20, 5);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Emissão: %1").arg(when.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))));
    painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Pag.: %1").arg(pageNumber));
    painter.setFont(font(7));
    painter.drawText(mm.rect(10, heightMm - 10, mm.toMmY(page.width()) - 20, 4), Qt::AlignHCenter, Maker);
}

void Report::drawTitle(QPainter &painter, const QImage &logo, qreal leftMm, qreal widthMm,
                       const QString &title) {
    const Mm mm(*painter.device());
    // The logo fills its place in the header; one of other proportions keeps them (stretched, a
    // square badge would come out squashed), drawn from the place's left.
    if (!logo.isNull()) {
        const QRectF place = mm.rect(leftMm, 8, 47.9, 16.1);
        // The largest size of the logo's proportions that fits the place. A square logo becomes
        // 16.1 by 16.1 mm; one six times as wide as high becomes 47.9 by about 8 mm and is moved
        // down about 4 mm, to the middle of the height.
        QSizeF size = QSizeF(logo.size()).scaled(place.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(place.topLeft() + QPointF(0, (place.height() - size.height()) / 2), size),
                          logo);
    }
    painter.setPen(Qt::black);
    painter.setFont(font(18, true));
    painter.drawText(mm.rect(leftMm + 50, 8, widthMm - 50, 16.1), Qt::AlignRight | Qt::AlignVCenter, title);
    painter.setPen(QPen(Qt::black, mm.x(0.3)));
    painter.drawLine(QPointF(mm.x(leftMm), mm.y(27)), QPointF(mm.x(leftMm + widthMm), mm.y(27)));
}

// The braces fill ErrorListRow by position and all four members are strings, so an exchanged pair
// would compile and print in the wrong place.
QList<ErrorListRow> ErrorListReport::rowsOf(const DbDataset &listError) {
    QList<ErrorListRow> out;
    for (int r = 0; r < listError.rowCount(); ++r)
        out.append({listError.value(r, QStringLiteral("CODIGO")).toString(),
                    listError.value(r, QStringLiteral("DESCRICAO")).toString(),
                    listError.value(r, QStringLiteral("LABEL1")).toString(),
                    listError.value(r, QStringLiteral("LABEL2")).toString()});
    return out;
}

void ErrorListReport::draw(QPainter &painter, QPagedPaintDevice &device) {
    const Mm mm(device);
    const QRectF page(QPointF(0, 0), device.pageLayout().fullRectPixels(device.logicalDpiX()).size());
    const qreal pageHeight = mm.toMmY(page.height());
    const qreal left = 9.2;
    // The columns add up to 197.5 mm; with 9.2 mm at the left this leaves 9.2 mm at the right of a
    // Letter sheet, 215.9 mm wide.
    const qreal widths[3] = {25.8, 83.8, 87.9};
    const qreal tableWidth = widths[0] + widths[1] + widths[2];
    const qreal bottom = pageHeight - 20;
    const QImage image = logo.isEmpty() ? QImage() : QImage::fromData(logo);

    auto header = [&]() -> qreal {
        drawTitle(painter, image, left, tableWidth, QStringLiteral("Tabela de Erros do PLC / ERP"));
        painter.setFont(font(8, true));
        // The first heading is wider than its column: it takes two lines.
        painter.drawText(mm.rect(left, 27.5, widths[0], 7), Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("Código DataMatrix"));
        painter.drawText(mm.rect(left + widths[0] + 1, 27.5, widths[1], 7), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Descrição do Erro"));
        painter.drawLine(QPointF(mm.x(left), mm.y(35)), QPointF(mm.x(left + tableWidth), mm.y(35)));
        return 36;
    };

    int pageNumber = 1;
    qreal y = header();
    for (const ErrorListRow &row : rows) {
        // The 2 mm taken off are the 1 mm inset at each side of the text drawn below; both widths
        // must change together, or the measured height no longer fits the text.
        const qreal descHeight = wrappedHeight(painter, mm, font(9), widths[1] - 2, row.descricao);
        // 1 mm above and below the description, and at least 10 mm so that each of the two sample
        // labels has half a row of 5 mm.
        const qreal rowHeight = std::max({descHeight + 2, 10.0});
        // Rows end at 259.4 mm on Letter: a 10 mm row at 250 mm would reach 260 mm and moves whole
        // to the next page. The footer comes before newPage(), after which the old page can no
        // longer be painted.
        if (y + rowHeight > bottom) {
            drawFooter(painter, page, pageNumber);
            device.newPage();
            ++pageNumber;
            y = header();
        }
        painter.setPen(QPen(Qt::gray, mm.x(0.1)));
        painter.drawRect(mm.rect(left, y, widths[0], rowHeight));
        painter.drawRect(mm.rect(left + widths[0], y, widths[1], rowHeight));
        painter.drawRect(mm.rect(left + widths[0] + widths[1], y, widths[2], rowHeight));
        painter.setPen(Qt::black);
        painter.setFont(font(10));
        painter.drawText(mm.rect(left, y, widths[0], rowHeight), Qt::AlignCenter, row.codigo);
        painter.setFont(font(9));
        painter.drawText(mm.rect(left + widths[0] + 1, y + 1, widths[1] - 2, rowHeight - 2),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, row.descricao);
        const qreal third = left + widths[0] + widths[1];
        painter.setFont(font(7));
        painter.drawText(mm.rect(third, y + 0.5, widths[2], rowHeight / 2 - 0.5), Qt::AlignCenter,
                         row.label1);
        painter.setFont(font(7, true));
        painter.drawText(mm.rect(third, y + rowHeight / 2, widths[2], rowHeight / 2 - 0.5), Qt::AlignCenter,
                         row.label2);
        y += rowHeight;
    }
    drawFooter(painter, page, pageNumber);
    m_pages = pageNumber;
}

// Fills InconsistencyRow by position, in the order of its members, which is not the order of the
// printed columns.
QList<InconsistencyRow> InconsistencyReport::rowsOf(const DbDataset &inconsistencia) {
    QList<InconsistencyRow> out;
    for (int r = 0; r < inconsistencia.rowCount(); ++r)
        out.append({inconsistencia.value(r, QStringLiteral("CODIGO_EMPRESA")),
                    inconsistencia.value(r, QStringLiteral("DATA")).toDateTime(),
                    inconsistencia.value(r, QStringLiteral("CHAVE")).toString(),
                    inconsistencia.value(r, QStringLiteral("ESPECIE")).toString(),
                    inconsistencia.value(r, QStringLiteral("DOCUMENTO")).toString(),
                    inconsistencia.value(r, QStringLiteral("DESCRICAO_ERRO")).toString()});
    return out;
}

void InconsistencyReport::draw(QPainter &painter, QPagedPaintDevice &device) {
    const Mm mm(device);
    const QRectF page(QPointF(0, 0), device.pageLayout().fullRectPixels(device.logicalDpiX()).size());
    const qreal pageHeight = mm.toMmY(page.height());
    const qreal left = 7;
    // Empresa, Espécie, Documento, Descrição, Data, Chave
    const qreal widths[6] = {16, 22, 28, 86, 20, 24};
    const QString titles[6] = {QStringLiteral("Empresa"),   QStringLiteral("Espécie"),
                               QStringLiteral("Documento"), QStringLiteral("Descrição"),
                               QStringLiteral("Data"),      QStringLiteral("Chave")};
    qreal tableWidth = 0;
    for (qreal w : widths)
        tableWidth += w;
    const qreal bottom = pageHeight - 20;

    auto header = [&]() -> qreal {
        painter.setPen(Qt::black);
        painter.setFont(font(14, true));
        painter.drawText(mm.rect(left, 8, tableWidth, 8), Qt::AlignCenter,
                         QStringLiteral("Relação Inconsistências Contabilização"));
        painter.setFont(font(9));
        painter.drawText(mm.rect(left, 18, tableWidth, 5), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Empresa: %1").arg(empresa));
        painter.drawText(mm.rect(left, 23, tableWidth, 5), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Período: %1").arg(periodo));
        painter.setPen(QPen(Qt::black, mm.x(0.3)));
        painter.drawLine(QPointF(mm.x(left), mm.y(29)), QPointF(mm.x(left + tableWidth), mm.y(29)));
        painter.setFont(font(8, true));
        qreal x = left;
        for (int c = 0; c < 6; ++c) {
            painter.drawText(mm.rect(x + 0.5, 29.5, widths[c] - 1, 5), Qt::AlignLeft | Qt::AlignVCenter,
                             titles[c]);
            x += widths[c];
        }
        painter.drawLine(QPointF(mm.x(left), mm.y(35)), QPointF(mm.x(left + tableWidth), mm.y(35)));
        return 36;
    };

    int pageNumber = 1;
    qreal y = header();
    // Where the rows of a page start; a greater y means that the page already holds a row.
    const qreal top = y;
    const QFont detail = font(8);
    const qreal lineMm = mm.toMmY(QFontMetricsF(detail, &device).lineSpacing());
    auto nextPage = [&] {
        drawFooter(painter, page, pageNumber);
        device.newPage();
        ++pageNumber;
        y = header();
    };
    for (const InconsistencyRow &row : rows) {
        const QString cells[6] = {row.codigoEmpresa.toString(), row.especie, row.documento, row.descricaoErro,
                                  dateText(row.data),           row.chave};
        QStringList lines[6];
        qsizetype rowLines = 1;
        for (int c = 0; c < 6; ++c) {
            lines[c] = wrappedLines(cells[c], detail, mm.x(widths[c] - 1), device);
            rowLines = std::max(rowLines, lines[c].size());
        }
        // A row that fits on a page is not split; a longer one (a long description) fills the
        // page and goes on at the top of the next ones.
        const auto linesThatFit = [&] { return qsizetype(std::max(0.0, (bottom - y - 1) / lineMm)); };
        // Lines an empty page can hold. On A4, with rows from 36 to 277 mm and lines of, say, 3.5
        // mm, it is 240 / 3.5 = 68.
        const qsizetype pageLines = qsizetype((bottom - top - 1) / lineMm);
        // y > top keeps a fresh page from being skipped. With 68 lines to a page, a row of 10
        // lines moves on when 9 fit; a row of 100 starts here when 40 fit but moves on when just 2
        // do, so that no tiny piece is left behind.
        if (y > top && linesThatFit() < rowLines && (rowLines <= pageLines || linesThatFit() < 3))
            nextPage();
        painter.setPen(Qt::black);
        painter.setFont(detail);
        for (qsizetype first = 0; first < rowLines;) {
            // At least one line goes out in each pass, even where none fits, so the loop always
            // ends.
            const qsizetype count = std::max<qsizetype>(1, std::min(linesThatFit(), rowLines - first));
            qreal x = left;
            for (int c = 0; c < 6; ++c) {
                // Columns with fewer lines stop early. Subtracting first starts the height again
                // at the top of each piece.
                for (qsizetype n = first; n < std::min(first + count, lines[c].size()); ++n)
                    painter.drawText(mm.rect(x + 0.5, y + 0.5 + (n - first) * lineMm, widths[c] - 1, lineMm),
                                     Qt::AlignLeft | Qt::AlignTop, lines[c][n]);
                x += widths[c];
            }
            // The 1 mm of space after a piece is the same 1 mm that linesThatFit() holds back.
            y += count * lineMm + 1;
            first += count;
            if (first < rowLines)
                nextPage();
        }
    }
    drawFooter(painter, page, pageNumber);
    m_pages = pageNumber;
}

// Texts of other errors leave before anything is recorded. For the rest the order is fixed:
// grava() first, then abre() to read the rows, and limpa() last.
InconsistencyListOutcome writeInconsistencyList(const QString &errorText, const QString &pdf) {
    if (!InconsistenciaContabil::isAccountingError(errorText))
        return InconsistencyListOutcome::NotAccountingError;
    InconsistenciaContabil::grava();
    InconsistencyListOutcome outcome = InconsistencyListOutcome::Written;
    // From here limpa() has to run on each way out, so the result is kept in outcome instead of
    // being returned from inside the block.
    try {
        DbDataset inconsistencias;
        InconsistenciaContabil::abre(inconsistencias);
        if (inconsistencias.isEmpty()) {
            outcome = InconsistencyListOutcome::NothingToList;
        } else {
            InconsistencyReport report;
            report.rows = InconsistencyReport::rowsOf(inconsistencias);
            report.empresa = NomeEmpresa(EmpresaAtual().toDouble());
            const QString hoje = DataHoraServidor().date().toString(QStringLiteral("dd/MM/yyyy"));
            report.periodo = hoje + QStringLiteral(" a ") + hoje;
            if (!report.writePdf(pdf))
                outcome = InconsistencyListOutcome::FileNotWritten;
        }
    } catch (...) {
        // Cleans up first, then passes the same exception on with its type intact. Should limpa()
        // itself throw here, that exception leaves in its place.
        InconsistenciaContabil::limpa();
        throw;
    }
    InconsistenciaContabil::limpa();
    return outcome;
}
