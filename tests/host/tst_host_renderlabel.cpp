// The launcher's --render-label: a box's label or a ZPL file drawn to PNG files whose barcodes
// read back (zbarimg) as the label's data.
#include "module/DatabaseUri.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestDatabase.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run {
    int exitCode = -1;
    QString err;
};

Run launcher(const QStringList &arguments) {
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(ORVEX_HOST_BINARY), arguments);
    if (!host.waitForFinished(120000) || host.exitStatus() != QProcess::NormalExit)
        return {};
    return {host.exitCode(), QString::fromUtf8(host.readAllStandardError())};
}

QString barcode(const QString &png) {
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
    if (!zbar.waitForFinished(60000))
        return QString();
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace

class TestHostRenderLabel : public QObject {
    Q_OBJECT

    std::unique_ptr<TestDatabase> m_db;
    QTemporaryDir m_folder;

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            QFAIL("zbarimg is needed (Debian zbar-tools; ./test installs it)");
        m_db = std::make_unique<TestDatabase>();
    }
    void cleanupTestCase() { m_db.reset(); }

    void boxLabel_data() {
        QTest::addColumn<qint64>("box");
        QTest::addColumn<QString>("dpi");
        QTest::addColumn<QSize>("size");
        QTest::newRow("printer's resolution") << qint64(601) << "" << QSize(800, 560);
        QTest::newRow("300 dpi") << qint64(602) << "300" << QSize(1200, 840);
        QTest::newRow("600 dpi") << qint64(601) << "600" << QSize(2400, 1680);
    }
    void boxLabel() {
        QFETCH(qint64, box);
        QFETCH(QString, dpi);
        QFETCH(QSize, size);
        const QString png = m_folder.filePath(QStringLiteral("caixa-%1-%2.png").arg(box).arg(dpi));
        QStringList args{QStringLiteral("--database"),     uriText(m_db->uri()),
                         QStringLiteral("--render-label"), QString::number(box),
                         QStringLiteral("--png"),          png};
        if (!dpi.isEmpty())
            args << QStringLiteral("--dpi") << dpi;
        const Run r = launcher(args);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(QImage(png).size(), size);
        const QString number =
            scalar(
                QStringLiteral("SELECT numero_caixa FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = :id"),
                {{"id", box}})
                .toString();
        const QString product =
            scalar(QStringLiteral(
                       "SELECT p.codigo_produto FROM orvex_pcp.lote_entrada le JOIN orvex_ven.produto p "
                       "ON p.sequencial_produto = le.sequencial_produto WHERE le.id_lote_entrada = :id"),
                   {{"id", box}})
                .toString();
        QCOMPARE(barcode(png), product.rightJustified(9, QLatin1Char('0')) + number);
        QVERIFY(!QFile::exists(m_folder.filePath(QStringLiteral("caixa-%1-%2-2.png").arg(box).arg(dpi))));
    }

    void fileOfSeveralLabels() {
        const QString zpl = m_folder.filePath(QStringLiteral("duas.zpl"));
        QFile f(zpl);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("^XA^PW600^LL300^FO40,40^BY2^BCN,120,Y,N,N^FDCAIXA-UM^FS^XZ\r\n"
                "^XA^PW600^LL300^FO40,40^BY2^BCN,120,Y,N,N^FDCAIXA-DOIS^FS^XZ\r\n");
        f.close();
        const QString png = m_folder.filePath(QStringLiteral("duas.png"));
        // A file needs no database.
        const Run r = launcher({QStringLiteral("--render-label"), zpl, QStringLiteral("--png"), png});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(QImage(png).size(), QSize(600, 300));
        QCOMPARE(barcode(png), QStringLiteral("CAIXA-UM"));
        QCOMPARE(barcode(m_folder.filePath(QStringLiteral("duas-2.png"))), QStringLiteral("CAIXA-DOIS"));
    }

    void nothingToDraw_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("png");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown box") << "987654"
                                     << "x.png" << 1;
        QTest::newRow("no such file") << "nenhum.zpl"
                                      << "x.png" << 2;
        QTest::newRow("no png") << "601"
                                << "" << 2;
    }
    void nothingToDraw() {
        QFETCH(QString, what);
        QFETCH(QString, png);
        QFETCH(int, status);
        QStringList args{QStringLiteral("--database"), uriText(m_db->uri()), QStringLiteral("--render-label"),
                         what.endsWith(QLatin1String(".zpl")) ? m_folder.filePath(what) : what};
        if (!png.isEmpty())
            args << QStringLiteral("--png") << m_folder.filePath(png);
        QCOMPARE(launcher(args).exitCode, status);
        if (!png.isEmpty())
            QVERIFY(!QFile::exists(m_folder.filePath(png)));
    }
};

QTEST_GUILESS_MAIN(TestHostRenderLabel)
#include "tst_host_renderlabel.moc"
