#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPageSize>
#include <QString>
#include <QVariant>

class QImage;
class QPagedPaintDevice;
class QPainter;
class DbDataset;

// A printable report. print() draws every page on the device it is given (a printer, the
// preview's printer or a PDF writer), so screen and paper show the same pages.
class Report {
public:
    virtual ~Report() = default;
    virtual QPageSize pageSize() const = 0;
    // Sets the device's page size and margins, then draws the pages. False when the device
    // cannot be painted on.
    bool print(QPagedPaintDevice &device);
    // Writes the report to a PDF file; false when the file cannot be written.
    bool writePdf(const QString &path);
    int pagesPrinted() const { return m_pages; }

    // Printing date and time shown in the footer; now when not set.
    QDateTime emissao;

protected:
    virtual void draw(QPainter &painter, QPagedPaintDevice &device) = 0;
    // The maker's line and the page number at the foot of the page.
    void drawFooter(QPainter &painter, const QRectF &page, int pageNumber);
    // The company logo at the left, the title at the right and a rule under both, from the
    // page's top down to 27 mm.
    void drawTitle(QPainter &painter, const QImage &logo, qreal leftMm, qreal widthMm, const QString &title);
    int m_pages = 0;
};

// One row of the table of error codes as printed: the code, its description and the two sample
// labels.
struct ErrorListRow {
    QString codigo;
    QString descricao;
    QString label1;
    QString label2;
};

// The table of error codes ("Tabela de Erros do PLC / ERP"), paper Letter.
class ErrorListReport : public Report {
public:
    QList<ErrorListRow> rows;
    // The company logo as an image file's bytes; empty: no logo.
    QByteArray logo;
    QPageSize pageSize() const override { return QPageSize(QPageSize::Letter); }

    // The rows of an open Q_ListError (the station opens it: StationQueries::openListError).
    static QList<ErrorListRow> rowsOf(const DbDataset &listError);

protected:
    void draw(QPainter &painter, QPagedPaintDevice &device) override;
};

// One recorded accounting inconsistency.
struct InconsistencyRow {
    QVariant codigoEmpresa;
    QDateTime data;
    QString chave;
    QString especie;
    QString documento;
    QString descricaoErro; // the whole text
};

// "Relação Inconsistências Contabilização", paper A4.
class InconsistencyReport : public Report {
public:
    QList<InconsistencyRow> rows;
    QString empresa;
    QString periodo;
    QPageSize pageSize() const override { return QPageSize(QPageSize::A4); }

    static QList<InconsistencyRow> rowsOf(const DbDataset &inconsistencia);

protected:
    void draw(QPainter &painter, QPagedPaintDevice &device) override;
};

// What writeInconsistencyList did.
enum class InconsistencyListOutcome { Written, NotAccountingError, NothingToList, FileNotWritten };

// For an online-accounting error text (CTB_ONLINE), what the error dialog does, with a PDF file in
// place of the window: on this connection, records the inconsistencies that this session's failed
// run left pending, writes their list to the file and clears them again. Rows other sessions
// recorded are neither listed nor removed. Database failures throw DatabaseError (after the clean-up).
InconsistencyListOutcome writeInconsistencyList(const QString &errorText, const QString &pdf);
