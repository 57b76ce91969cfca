// The tag client library as the station uses it: loaded by path, bound by name, talking to an
// independent OPC UA server (node-opcua, tests/support/node/opcua-server.mjs) on loopback.
#include "WTClient.h"

#include <QtTest>

#include <QLibrary>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

using ConnectFn = std::int32_t (*)(const char *, const char *, std::int32_t);
using AddGroupFn = std::int32_t (*)(std::int32_t, const char *, std::int32_t *, float *);
using CountFn = std::int32_t (*)(std::int32_t);
using NameFn = std::int32_t (*)(std::int32_t, std::int32_t, char *, std::int32_t);
using AddItemFn = std::int32_t (*)(std::int32_t, std::int32_t, const char *);
using ReadFn = std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t, WTVariant *, std::uint64_t *,
                                std::int32_t *);
using ConvertFn = std::int32_t (*)(const std::uint64_t *, double *);
using WriteFn = std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t, const WTVariant *, std::int32_t);
using RemoveItemFn = std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t);
using RemoveGroupFn = std::int32_t (*)(std::int32_t, std::int32_t);
using DisconnectFn = std::int32_t (*)(std::int32_t);
using LastErrorFn = std::int32_t (*)(char *, std::int32_t);

// The entry points, bound the way the station binds them.
struct Api {
    // The pointers stay null until initTestCase resolves them from the loaded library. The library
    // is not linked in, so calling one before that would be a call through null.
    ConnectFn ConnectOPC = nullptr;
    AddGroupFn AddOPCGroup = nullptr;
    CountFn NumberOfOPCItems = nullptr;
    NameFn GetOPCItemName = nullptr;
    AddItemFn AddOPCItem = nullptr;
    ReadFn ReadOPCItem = nullptr;
    ConvertFn ConvertFileTimeToVBDate = nullptr;
    WriteFn WriteOPCItem = nullptr;
    RemoveItemFn RemoveOPCItem = nullptr;
    RemoveGroupFn RemoveOPCGroup = nullptr;
    DisconnectFn DisconnectOPC = nullptr;
    LastErrorFn GetOPCLastError = nullptr;

    // The text is copied out of buf as a C string, so the result stays valid after the call and
    // ends at the first zero byte.
    QByteArray lastError() const {
        char buf[512];
        GetOPCLastError(buf, sizeof buf);
        return buf;
    }
};

// Port 0 lets the system pick an unused port. The probe closes when it goes out of scope, which
// frees the number for the server process. Another program can take it in between, so
// TagServer::start draws a new one when an attempt fails.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One node-opcua server process; its stdin takes "get NAME" and "set NAME VALUE".
class TagServer {
public:
    explicit TagServer(const QString &pkiFolder) : pki_(pkiFolder) {}
    ~TagServer() { stop(); }

    // Starts on the given port, or on a free one; waits for the server's READY line.
    bool start(quint16 wanted = 0) {
        // Retrying only helps with a port picked here, since each round draws another one. A
        // wanted port gets a single attempt, because the caller needs exactly that address.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = wanted != 0 ? wanted : freePort();
            // The script's stderr goes straight to the test's own stderr, so only stdout has to be
            // searched for replies.
            process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process_.start(QStringLiteral("node"), {QStringLiteral(ORVEX_NODE_DIR "/opcua-server.mjs"),
                                                    QString::number(port_), pki_});
            // The two minutes are an upper limit. waitForLine gives up as soon as the process has
            // exited, so a script that fails at once does not hold up the next attempt.
            if (!waitForLine("READY", 120000).isEmpty())
                return true;
            // QProcess refuses to start while its previous process is still running, so the failed
            // one must be gone before the next round.
            stop();
            if (wanted != 0)
                break;
        }
        return false;
    }
    void stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        // A process halted by pause() could not notice that its stdin closed and would sit out the
        // whole ten seconds, so it is continued first.
        resume();
        process_.closeWriteChannel(); // the script shuts down when its stdin closes
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    // Ends the server without its orderly shutdown, as a crash would. Waiting for the exit makes
    // process_ ready for another start(), and port_ keeps its value so that the same address can
    // be used again.
    void kill() {
        process_.kill();
        process_.waitForFinished(10000);
    }
    // SIGSTOP freezes the process but leaves its sockets open, so a client sees no closed
    // connection, just no answer. It needs a running server, because processId() is 0 otherwise
    // and signal target 0 means the caller's whole process group.
    void pause() { ::kill(pid_t(process_.processId()), SIGSTOP); }
    void resume() {
        // stop() also runs from the destructor and after failed starts. The check keeps a process
        // id of 0 from reaching the signal call.
        if (process_.state() != QProcess::NotRunning)
            ::kill(pid_t(process_.processId()), SIGCONT);
    }
    quint16 port() const { return port_; }
    QByteArray machine() const { return "127.0.0.1:" + QByteArray::number(port_); }

    // Asks the server process itself rather than the client library, so a test can compare the two
    // views. An empty result means either an empty value or no answer within 20 seconds.
    QByteArray get(const QByteArray &name) {
        process_.write("get " + name + "\n");
        QByteArray line = waitForLine("VALUE " + name + " ", 20000);
        // The 7 counts "VALUE " with its space and the space after the name. For TagIdent the
        // reply "VALUE TagIdent 1" is cut at 7 + 8 = 15, which leaves "1".
        return line.mid(qsizetype(7 + name.size()));
    }
    // Waits for the server's confirmation, so a client read that follows a true result comes after
    // the change.
    bool set(const QByteArray &name, const QByteArray &value) {
        process_.write("set " + name + " " + value + "\n");
        return !waitForLine("OK " + name, 20000).isEmpty();
    }

private:
    // The server prints warnings on stdout as well; only the line with the prefix counts.
    QByteArray waitForLine(const QByteArray &prefix, int ms) {
        // One deadline covers the whole wait, so a stream of other output does not extend it line
        // by line.
        QDeadlineTimer deadline(ms);
        for (;;) {
            // Buffered lines are used up before the process state is checked, so a reply printed
            // just before the process exited is still found. Lines without the prefix are dropped,
            // which means only one request may be outstanding at a time.
            while (process_.canReadLine()) {
                QByteArray line = process_.readLine();
                line.chop(line.endsWith('\n') ? 1 : 0);
                // Callers take an empty result as failure, so a match has to return something
                // non-empty even if the line itself is empty.
                if (line.startsWith(prefix))
                    return line.isEmpty() ? QByteArray(" ") : line;
            }
            if (process_.state() == QProcess::NotRunning || deadline.hasExpired())
                return {};
            // The blocking wait also does the process I/O, as no event loop runs here. With 90000
            // ms left it waits at most 1000 and then looks at the state again; with 250 left it
            // waits 250. The floor of 1 keeps a deadline that ran out in between from giving zero.
            process_.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 1000))));
        }
    }

    // Passed to the script as its second argument. The shared server and the one in
    // serverLostAndBack use the same folder.
    QString pki_;
    QProcess process_;
    // Zero before the first start. It outlives stop() and kill(), which is what allows a restart
    // on the same port.
    quint16 port_ = 0;
};

// qstrncpy cuts at the size of the field and always writes the terminator, so an overlong text is
// shortened rather than overrun. textLength is not filled in here.
WTVariant textValue(const QByteArray &text) {
    WTVariant v{};
    v.type = WTC_VALUE_TEXT;
    qstrncpy(v.text, text.constData(), sizeof v.text);
    return v;
}

} // namespace

// Qt Test runs initTestCase first, then the test slots in the order they are declared, then
// cleanupTestCase. The tests share one library and one server process but open their own
// connections. Values written to the server outlast a test, so the order of the slots and of the
// data rows matters. A test that halts or kills a server starts its own.
class TagClientOpcUa : public QObject {
    Q_OBJECT

    QLibrary library_{QStringLiteral(WTCLIENT_LIBRARY)};
    Api api_;
    // Declared before server_ and so destroyed after it: the server process has ended by the time
    // its folder is deleted.
    QTemporaryDir work_;
    std::unique_ptr<TagServer> server_;

    // Connects to the shared server's station folder with one group.
    std::pair<std::int32_t, std::int32_t> connectStation() {
        // Returns the connection and group handles. If connecting fails, the first is the error
        // value and the group is 0, so callers check the first before using either.
        std::int32_t c = api_.ConnectOPC(server_->machine().constData(), "Linha1", -1);
        if (c <= 0)
            return {c, 0};
        std::int32_t rate = 0;
        float deadBand = 0;
        return {c, api_.AddOPCGroup(c, "", &rate, &deadBand)};
    }

private slots:
    void initTestCase() {
        // A skip in initTestCase skips the whole class, so a machine without Node.js reports
        // skipped tests instead of failures.
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
            QSKIP("node is not installed (Debian nodejs; ./test installs it)");
        if (!QDir(QStringLiteral(ORVEX_NODE_DIR "/node_modules/node-opcua")).exists())
            QSKIP("node-opcua is missing: npm ci --prefix tests/support/node (./test does it)");
        QVERIFY2(library_.load(), qPrintable(library_.errorString()));
        // The target type is deduced from each field, so one lambda serves all the signatures.
        // decltype(fn) is a reference, which has to be stripped before the cast. A failed check
        // returns from the lambda only, so the remaining names are still tried; Qt Test then skips
        // the tests because initTestCase has failed.
        auto bind = [&](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(library_.resolve(name));
            QVERIFY2(fn != nullptr, name);
        };
        bind(api_.ConnectOPC, "ConnectOPC");
        bind(api_.AddOPCGroup, "AddOPCGroup");
        bind(api_.NumberOfOPCItems, "NumberOfOPCItems");
        bind(api_.GetOPCItemName, "GetOPCItemName");
        bind(api_.AddOPCItem, "AddOPCItem");
        bind(api_.ReadOPCItem, "ReadOPCItem");
        bind(api_.ConvertFileTimeToVBDate, "ConvertFileTimeToVBDate");
        bind(api_.WriteOPCItem, "WriteOPCItem");
        bind(api_.RemoveOPCItem, "RemoveOPCItem");
        bind(api_.RemoveOPCGroup, "RemoveOPCGroup");
        bind(api_.DisconnectOPC, "DisconnectOPC");
        bind(api_.GetOPCLastError, "GetOPCLastError");
        QVERIFY(work_.isValid());
        server_ = std::make_unique<TagServer>(work_.filePath(QStringLiteral("pki")));
        QVERIFY2(server_->start(), "the OPC UA test server did not start");
    }

    void cleanupTestCase() { server_.reset(); }

    void connectListsTheFolderVariables_data() {
        QTest::addColumn<QByteArray>("machine");
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("name");
        // machine "@" stands for the test server's host:port, and "@" in the server name for its port.
        QTest::newRow("station folder")
            << QByteArray("@") << QByteArray("Linha1") << 41 << 0 << QByteArray("TagWrite");
        // TagWrite and TagIdent hold indexes 0 and 1, so TagRead[0] is at 2 and TagRead[31] at 2 +
        // 31 = 33.
        QTest::newRow("data tag 31") << QByteArray("@") << QByteArray("Linha1") << 41 << 33
                                     << QByteArray("TagRead[31]");
        // Index 40 is the last of the 41 items. A variable in a sub-folder is listed with the
        // folder's name and a dot in front.
        QTest::newRow("sub-folder variable")
            << QByteArray("@") << QByteArray("Linha1") << 41 << 40 << QByteArray("Sub.TagNested");
        // With no machine given, the server name carries the full address, and the folder follows
        // the # sign.
        QTest::newRow("url with folder") << QByteArray("") << QByteArray("opc.tcp://127.0.0.1:@#Linha1") << 41
                                         << 1 << QByteArray("TagIdent");
        // Browsing starts inside Sub here, so the same variable is listed without the "Sub."
        // prefix.
        QTest::newRow("nested folder")
            << QByteArray("@") << QByteArray("Linha1.Sub") << 1 << 0 << QByteArray("TagNested");
        // 250 variables come in pages of 100: Browse, then BrowseNext twice.
        QTest::newRow("large folder")
            << QByteArray("@") << QByteArray("Grande") << 250 << 249 << QByteArray("V249");
        // An empty server name lists everything from the top: 41 variables under Linha1 and 250
        // under Grande make 291, each named with its folder.
        QTest::newRow("objects") << QByteArray("@") << QByteArray("") << 291 << 0
                                 << QByteArray("Linha1.TagWrite");
    }
    void connectListsTheFolderVariables() {
        QFETCH(QByteArray, machine);
        QFETCH(QByteArray, server);
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(QByteArray, name);
        const QByteArray port = QByteArray::number(server_->port());
        machine.replace("@", server_->machine());
        server.replace("@", port);
        std::int32_t c = api_.ConnectOPC(machine.constData(), server.constData(), -1);
        QVERIFY2(c > 0, api_.lastError().constData());
        QCOMPARE(api_.NumberOfOPCItems(c), count);
        char buffer[100];
        QCOMPARE(api_.GetOPCItemName(c, index, buffer, sizeof buffer), 0);
        QCOMPARE(QByteArray(buffer), name);
        QCOMPARE(api_.DisconnectOPC(c), 0);
    }

    void itemNamesRespectTheBuffer() {
        auto [c, g] = connectStation();
        QVERIFY(c > 0);
        // Five bytes hold four characters and the terminator, so "TagWrite" comes back as "TagW".
        // Cutting a name short still counts as success.
        char small[5];
        QCOMPARE(api_.GetOPCItemName(c, 0, small, sizeof small), 0);
        QCOMPARE(QByteArray(small), QByteArray("TagW"));
        // The folder has 41 items, so 41 is the first index past the end.
        QVERIFY(api_.GetOPCItemName(c, 41, small, sizeof small) < 0);
        QVERIFY(api_.GetOPCItemName(c, -1, small, sizeof small) < 0);
        QCOMPARE(api_.DisconnectOPC(c), 0);
        // A closed handle gives an error code and not a count of 0, so it cannot be taken for an
        // empty folder.
        QCOMPARE(api_.NumberOfOPCItems(c), WTC_BAD_HANDLE);
    }

    // The station's set-up and one box: items 98, 99 and 0..31, the PLC fills the box, the station reads it.
    void stationReadsABox() {
        auto [c, g] = connectStation();
        QVERIFY(c > 0 && g > 0);
        std::int32_t tagWrite = api_.AddOPCItem(c, g, "TagWrite");
        std::int32_t tagIdent = api_.AddOPCItem(c, g, "TagIdent");
        QVERIFY(tagWrite > 0 && tagIdent > 0 && tagWrite != tagIdent);
        std::vector<std::int32_t> data;
        // The handles are stored in tag order, so data[i] belongs to TagRead[i] when the box is
        // read back.
        for (int i = 0; i <= 31; ++i) {
            data.push_back(
                api_.AddOPCItem(c, g, QByteArray("TagRead[" + QByteArray::number(i) + "]").constData()));
            QVERIFY2(data.back() > 0, api_.lastError().constData());
        }
        QVERIFY(server_->set("TagIdent", "1"));
        QVERIFY(server_->set("TagRead[0]", "65"));
        QVERIFY(server_->set("TagRead[1]", "66"));
        QVERIFY(server_->set("TagRead[16]", "67"));

        WTVariant v;
        std::uint64_t fileTime = 0;
        // Starts at -1 because 0 is the good status. A call that left it untouched would then fail
        // the check below.
        std::int32_t quality = -1;
        QCOMPARE(api_.ReadOPCItem(c, g, tagIdent, &v, &fileTime, &quality), 0);
        QCOMPARE(QByteArray(v.text), QByteArray("1"));
        QCOMPARE(quality, 0);
        QVERIFY(fileTime != 0);
        QByteArray box;
        for (int i = 0; i <= 31; ++i) {
            QCOMPARE(api_.ReadOPCItem(c, g, data[std::size_t(i)], &v, &fileTime, &quality), 0);
            // Each tag holds one character code as decimal text. 65, 66 and 67 in tags 0, 1 and 16
            // become A, B and C; the tags between them hold 0 and add nothing, so the result is
            // "ABC" without gaps.
            const QByteArray text(v.text);
            if (!text.isEmpty() && text != "0")
                box += char(text.toInt());
        }
        QCOMPARE(box, QByteArray("ABC"));

        for (std::int32_t item : data)
            QCOMPARE(api_.RemoveOPCItem(c, g, item), 0);
        QCOMPARE(api_.RemoveOPCItem(c, g, tagWrite), 0);
        QCOMPARE(api_.RemoveOPCItem(c, g, tagWrite), WTC_BAD_HANDLE);
        QCOMPARE(api_.RemoveOPCGroup(c, g), 0);
        // The group took its remaining item with it.
        QCOMPARE(api_.ReadOPCItem(c, g, tagIdent, &v, &fileTime, &quality), WTC_BAD_HANDLE);
        QCOMPARE(api_.DisconnectOPC(c), 0);
        QCOMPARE(api_.DisconnectOPC(c), WTC_BAD_HANDLE);
        // The server is shared with the later tests, so the identifier is set back to 0.
        QVERIFY(server_->set("TagIdent", "0"));
    }

    void readGivesTypesAndQuality_data() {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<quint32>("quality");
        QTest::newRow("boolean") << QByteArray("TagDouble") << 0 << WTC_VALUE_NUMBER << QByteArray("12.5")
                                 << 0u;
        QTest::newRow("text") << QByteArray("TagText") << 0 << WTC_VALUE_TEXT << QByteArray("Linha 1 pronta")
                              << 0u;
        // An array arrives as one text with its elements joined by commas.
        QTest::newRow("array") << QByteArray("TagLista") << 0 << WTC_VALUE_TEXT << QByteArray("1,2,3") << 0u;
        QTest::newRow("unsigned in sub-folder")
            << QByteArray("Sub.TagNested") << 0 << WTC_VALUE_NUMBER << QByteArray("42") << 0u;
        QTest::newRow("by node id") << QByteArray("ns=1;s=TagText") << 0 << WTC_VALUE_TEXT
                                    << QByteArray("Linha 1 pronta") << 0u;
        // A bad status makes the call return an error, yet the outputs are still filled: the
        // variant is empty and quality holds the server's code. In OPC UA status codes the top two
        // bits 10 mean bad, as in 0x808B0000.
        QTest::newRow("bad quality") << QByteArray("TagRuim") << WTC_BAD_STATUS << WTC_VALUE_EMPTY
                                     << QByteArray() << 0x808B0000u;
    }
    // The expected values are those the server holds before any test writes to these tags.
    // writeReachesTheServer later sets TagDouble to 3.25, so this slot has to stay ahead of it.
    void readGivesTypesAndQuality() {
        QFETCH(QByteArray, item);
        QFETCH(int, result);
        QFETCH(int, type);
        QFETCH(QByteArray, text);
        QFETCH(quint32, quality);
        auto [c, g] = connectStation();
        QVERIFY(c > 0);
        std::int32_t h = api_.AddOPCItem(c, g, item.constData());
        QVERIFY2(h > 0, api_.lastError().constData());
        WTVariant v;
        std::uint64_t fileTime = 0;
        std::int32_t q = 0;
        QCOMPARE(api_.ReadOPCItem(c, g, h, &v, &fileTime, &q), result);
        QCOMPARE(v.type, type);
        QCOMPARE(QByteArray(v.text), text);
        // The library hands the status over as a signed number, so a bad code is negative and must
        // be compared as unsigned.
        QCOMPARE(quint32(q), quality);
        QCOMPARE(api_.DisconnectOPC(c), 0);
    }

    void timestampBecomesADate() {
        auto [c, g] = connectStation();
        QVERIFY(c > 0);
        std::int32_t h = api_.AddOPCItem(c, g, "TagCarimbo");
        QVERIFY(h > 0);
        WTVariant v;
        std::uint64_t fileTime = 0;
        std::int32_t quality = -1;
        QCOMPARE(api_.ReadOPCItem(c, g, h, &v, &fileTime, &quality), 0);
        // The server stamped the value 2024-03-15 12:34:56.789 UTC.
        QCOMPARE(fileTime, std::uint64_t(133549796967890000ULL));
        // The expected date holds for UTC, so the zone is pinned during the conversion. The C
        // library picks up a changed TZ only reliably after tzset, hence a call after each change.
        const QByteArray saved = qgetenv("TZ");
        qputenv("TZ", "UTC0");
        tzset();
        double date = 0;
        QCOMPARE(api_.ConvertFileTimeToVBDate(&fileTime, &date), 0);
        qputenv("TZ", saved);
        tzset();
        // The date counts days from 1899-12-30. 2024-03-15 is day 45366, and 12:34:56.789 is
        // 45296.789 of 86400 seconds, or 0.5242683912. The tolerance of 1e-9 days is about 0.09
        // ms, so losing the milliseconds would fail.
        QVERIFY2(std::abs(date - 45366.5242683912) < 1e-9, qPrintable(QString::number(date, 'f', 12)));
        QCOMPARE(api_.ConvertFileTimeToVBDate(nullptr, &date), WTC_ERROR);
        QCOMPARE(api_.DisconnectOPC(c), 0);
    }

    void writeReachesTheServer_data() {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("onServer");
        QTest::addColumn<QByteArray>("readBack");
        QTest::newRow("ready 1 on a boolean")
            << QByteArray("TagWrite") << QByteArray("1") << 0 << QByteArray("true") << QByteArray("1");
        QTest::newRow("ready 0 on a boolean")
            << QByteArray("TagWrite") << QByteArray("0") << 0 << QByteArray("false") << QByteArray("0");
        QTest::newRow("identifier 1")
            << QByteArray("TagIdent") << QByteArray("1") << 0 << QByteArray("1") << QByteArray("1");
        QTest::newRow("identifier 0")
            << QByteArray("TagIdent") << QByteArray("0") << 0 << QByteArray("0") << QByteArray("0");
        // The client side uses Latin-1 and the server UTF-8: the single byte E1 becomes C3 A1 on
        // the server and must come back as E1.
        QTest::newRow("latin-1 text") << QByteArray("TagRead[16]") << QByteArray("Ol\xe1") << 0
                                      << QByteArray("Ol\xc3\xa1") << QByteArray("Ol\xe1");
        // A comma is accepted as the decimal sign when writing, but the value reads back with a
        // point.
        QTest::newRow("decimal comma")
            << QByteArray("TagDouble") << QByteArray("3,25") << 0 << QByteArray("3.25") << QByteArray("3.25");
        // A refused write must leave the old value in place. The 0 expected here and in the next
        // row was left by the "identifier 0" row, so these rows must come after it.
        QTest::newRow("not a number") << QByteArray("TagIdent") << QByteArray("abc") << WTC_BAD_VALUE
                                      << QByteArray("0") << QByteArray("0");
        QTest::newRow("out of range") << QByteArray("TagIdent") << QByteArray("40000") << WTC_BAD_VALUE
                                      << QByteArray("0") << QByteArray("0");
    }
    void writeReachesTheServer() {
        QFETCH(QByteArray, item);
        QFETCH(QByteArray, value);
        QFETCH(int, result);
        QFETCH(QByteArray, onServer);
        QFETCH(QByteArray, readBack);
        auto [c, g] = connectStation();
        QVERIFY(c > 0);
        std::int32_t h = api_.AddOPCItem(c, g, item.constData());
        QVERIFY(h > 0);
        const WTVariant v = textValue(value);
        QCOMPARE(api_.WriteOPCItem(c, g, h, &v, 0), result);
        // Read through the script and not through the library, so a value that never left the
        // client would be noticed. For the refused rows this shows that nothing was sent through.
        QCOMPARE(server_->get(item), onServer);
        WTVariant back;
        // The time and quality pointers are optional; null for both still gives a successful read.
        QCOMPARE(api_.ReadOPCItem(c, g, h, &back, nullptr, nullptr), 0);
        QCOMPARE(QByteArray(back.text), readBack);
        QCOMPARE(api_.DisconnectOPC(c), 0);
    }

    void unknownNamesAndHandles() {
        auto [c, g] = connectStation();
        QVERIFY(c > 0);
        QCOMPARE(api_.AddOPCItem(c, g, "TagNaoExiste"), WTC_UNKNOWN_ITEM);
        QVERIFY(api_.lastError().contains("TagNaoExiste"));
        QCOMPARE(api_.AddOPCItem(c, g, "ns=1;s=TagNaoExiste"), WTC_UNKNOWN_ITEM);
        // g + 1 was never handed out on this connection, so the group is checked even though the
        // connection and the tag name are valid.
        QCOMPARE(api_.AddOPCItem(c, g + 1, "TagWrite"), WTC_BAD_HANDLE);
        std::int32_t h = api_.AddOPCItem(c, g, "TagWrite");
        QVERIFY(h > 0);
        WTVariant v;
        QCOMPARE(api_.ReadOPCItem(c, g + 1, h, &v, nullptr, nullptr), WTC_BAD_HANDLE);
        QCOMPARE(api_.ReadOPCItem(c + 1000, g, h, &v, nullptr, nullptr), WTC_BAD_HANDLE);
        // All three handles are valid here, so the result comes from the missing value alone.
        QCOMPARE(api_.WriteOPCItem(c, g, h, nullptr, 0), WTC_BAD_VALUE);
        QCOMPARE(api_.DisconnectOPC(c), 0);
    }

    void connectFailures_data() {
        QTest::addColumn<QByteArray>("machine");
        QTest::addColumn<QByteArray>("server");
        // freePort has already released the port it returns, so nothing answers there.
        QTest::newRow("nothing listening")
            << QByteArray("127.0.0.1:" + QByteArray::number(freePort())) << QByteArray("Linha1");
        QTest::newRow("no such folder") << QByteArray("@") << QByteArray("Linha9");
        // 99999 is above 65535, the highest port number, so no connection to it is possible.
        QTest::newRow("bad port") << QByteArray("127.0.0.1:99999") << QByteArray();
    }
    void connectFailures() {
        QFETCH(QByteArray, machine);
        QFETCH(QByteArray, server);
        machine.replace("@", server_->machine());
        QCOMPARE(api_.ConnectOPC(machine.constData(), server.constData(), -1), -1);
        QVERIFY(!api_.lastError().isEmpty());
    }

    // A response larger than the agreed chunk size (64 KiB) arrives in several chunks.
    void largeValueComesInChunks() {
        auto [c, g] = connectStation();
        QVERIFY(c > 0);
        std::int32_t h = api_.AddOPCItem(c, g, "TagGrande");
        QVERIFY(h > 0);
        WTVariant v;
        QCOMPARE(api_.ReadOPCItem(c, g, h, &v, nullptr, nullptr), 0);
        // textLength reports the full length of the value even though the text field holds only
        // its beginning. Callers can tell from it that the text was cut.
        QCOMPARE(v.textLength, 200000);
        // 26 repeats give 260 characters, cut to the capacity less the terminator. If
        // WTC_TEXT_CAPACITY grows beyond 261, more repeats are needed.
        QCOMPARE(QByteArray(v.text), QByteArray("0123456789").repeated(26).left(WTC_TEXT_CAPACITY - 1));
        QCOMPARE(api_.DisconnectOPC(c), 0);
    }

    // A frozen server makes calls time out, a killed one makes them fail at once; either way the
    // connection comes back with the server, and the items keep working.
    void serverLostAndBack() {
        // Set before connecting, so the calls to the frozen server give up soon. The guard removes
        // it on every way out, because a failed check returns from the middle of the test.
        qputenv("WTCLIENT_TIMEOUT_MS", "1500");
        auto restoreTimeout = qScopeGuard([] { qunsetenv("WTCLIENT_TIMEOUT_MS"); });
        // A separate process, so the shared server is not disturbed. Its destructor also ends it
        // when a check fails while it is paused, since stop() resumes it first.
        TagServer own(work_.filePath(QStringLiteral("pki")));
        QVERIFY(own.start());
        std::int32_t c = api_.ConnectOPC(own.machine().constData(), "Linha1", -1);
        QVERIFY2(c > 0, api_.lastError().constData());
        std::int32_t g = api_.AddOPCGroup(c, "", nullptr, nullptr);
        std::int32_t h = api_.AddOPCItem(c, g, "TagIdent");
        QVERIFY(h > 0);
        WTVariant v;
        std::int32_t quality = 0;
        QCOMPARE(api_.ReadOPCItem(c, g, h, &v, nullptr, &quality), 0);

        own.pause();
        QCOMPARE(api_.ReadOPCItem(c, g, h, &v, nullptr, &quality), WTC_NOT_CONNECTED);
        // The quality is filled in even when the server gives no answer, and its top bit marks it
        // as bad.
        QVERIFY(quint32(quality) & 0x80000000u);
        const WTVariant one = textValue("1");
        QCOMPARE(api_.WriteOPCItem(c, g, h, &one, 0), WTC_NOT_CONNECTED);
        own.resume();
        // The macro repeats the read itself until it succeeds or 60 seconds pass, so these calls
        // are what finds the connection restored. The handles are still the ones from before the
        // pause.
        QTRY_COMPARE_WITH_TIMEOUT(api_.ReadOPCItem(c, g, h, &v, nullptr, nullptr), 0, 60000);

        const quint16 port = own.port();
        own.kill();
        QCOMPARE(api_.ReadOPCItem(c, g, h, &v, nullptr, &quality), WTC_NOT_CONNECTED);
        QCOMPARE(api_.WriteOPCItem(c, g, h, &one, 0), WTC_NOT_CONNECTED);
        // The client knows only the address it first connected to, so the new process has to
        // listen on the same port.
        QVERIFY(own.start(port));
        QTRY_COMPARE_WITH_TIMEOUT(api_.WriteOPCItem(c, g, h, &one, 0), 0, 60000);
        // The server process is a new one, so this shows that the write went to it through the old
        // item handle.
        QCOMPARE(own.get("TagIdent"), QByteArray("1"));
        QCOMPARE(api_.DisconnectOPC(c), 0);
    }

    // The user-interface thread disconnects while the reading thread reads: every read either
    // completes or finds the handle gone, never anything in between.
    void disconnectWaitsForARead() {
        auto [c, g] = connectStation();
        QVERIFY(c > 0);
        // This value takes several chunks to arrive, which makes it likely that the disconnect
        // falls in the middle of a read.
        std::int32_t h = api_.AddOPCItem(c, g, "TagGrande");
        QVERIFY(h > 0);
        std::atomic<int> completed{0};
        std::atomic<int> unexpected{0};
        std::atomic<bool> gone{false};
        std::thread reader([&] {
            WTVariant v;
            for (;;) {
                std::int32_t r = api_.ReadOPCItem(c, g, h, &v, nullptr, nullptr);
                // A read counts as completed only at the full length, so one that was cut off by
                // the disconnect would land in unexpected. The closed handle is the one way out of
                // the loop.
                if (r == 0 && v.textLength == 200000)
                    ++completed;
                else if (r == WTC_BAD_HANDLE)
                    break;
                else
                    ++unexpected;
            }
            gone = true;
        });
        // Three finished reads show that the reader is well into its loop before the connection is
        // taken away.
        QTRY_VERIFY_WITH_TIMEOUT(completed >= 3, 60000);
        QCOMPARE(api_.DisconnectOPC(c), 0);
        // The join comes before the checks, so the counters are final when they are compared.
        reader.join();
        QVERIFY(gone);
        QCOMPARE(unexpected.load(), 0);
    }
};

// Runs with a core application only, so the tests need no display. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TagClientOpcUa)
#include "tst_tagclient_opcua.moc"
