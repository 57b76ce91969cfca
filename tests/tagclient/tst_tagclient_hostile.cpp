// The tag client library, loaded by path as the station loads it, against a hostile server: a small
// UA-TCP peer in this test that answers what a connect needs and then misbehaves as each case asks.
// Every case checks that the call returned, its result, and what the server saw of the connection.
#include "SecureChannel.h"
#include "UaBinary.h"
#include "WTClient.h"

#include <QtTest>

#include <QLibrary>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>

using namespace tagclient::ua;

// The largest single allocation of the process since the last reset, the library's included (it
// takes operator new from the executable).
namespace {
std::atomic<std::size_t> largestAllocation{0};
void noteAllocation(std::size_t n) {
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (n > seen && !largestAllocation.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
}
} // namespace

void *operator new(std::size_t n) {
    noteAllocation(n);
    if (void *p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) {
    return operator new(n);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using ConnectFn = std::int32_t (*)(const char *, const char *, std::int32_t);
using AddGroupFn = std::int32_t (*)(std::int32_t, const char *, std::int32_t *, float *);
using AddItemFn = std::int32_t (*)(std::int32_t, std::int32_t, const char *);
using ReadFn = std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t, WTVariant *, std::uint64_t *,
                                std::int32_t *);
using DisconnectFn = std::int32_t (*)(std::int32_t);
using LastErrorFn = std::int32_t (*)(char *, std::int32_t);

// What the server does with the next request it can misbehave on.
enum class Mode {
    Normal,
    EndlessPages,     // every Browse page ends with a continuation point
    SlowEndlessPages, // the same, 20 ms per page
    EndlessFullPages, // the same, 100 references per page
    HugeReferenceCount,
    NestedNullArrays, // a Variant array whose elements are Null arrays of the bytes left
    DeepVariants,     // Variants nested 200 deep
    ByteElements,     // a 16 MiB Boolean array
    TruncatedError,   // an ERR message cut after its status code, the socket left open
};

constexpr int PageCap = 5000; // the server gives up after this many BrowseNext
constexpr int SlowPageCap = 400;
constexpr std::size_t AllocationBound = 64 * 1024 * 1024;

Bytes toBytes(const QByteArray &b) {
    return Bytes(b.begin(), b.end());
}

void responseHeader(Writer &w, std::uint32_t typeId, std::uint32_t handle) {
    w.nodeId(NodeId::number(0, typeId));
    w.i64(dateTimeNow());
    w.u32(handle);
    w.u32(0);  // good
    w.u8(0);   // no diagnostics
    w.i32(-1); // no string table
    w.emptyExtensionObject();
}

class HostileServer {
public:
    explicit HostileServer(Mode mode) : mode_(mode) {
        std::promise<quint16> port;
        auto future = port.get_future();
        thread_ = std::thread([this, p = std::move(port)]() mutable { run(p); });
        port_ = future.get();
    }
    ~HostileServer() {
        stop_ = true;
        thread_.join();
    }
    QByteArray machine() const { return "127.0.0.1:" + QByteArray::number(port_); }
    void setMode(Mode m) { mode_ = m; }
    int connections() const { return connections_; }
    int browseNexts() const { return browseNexts_; }
    // The last connection was closed from the client's side.
    bool closedByClient() const { return closedByClient_; }
    // The client wrote on a connection after the server's ERR message.
    bool wroteAfterError() const { return wroteAfterError_; }

private:
    void run(std::promise<quint16> &port) {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port.set_value(server.serverPort());
        while (!stop_) {
            if (!server.waitForNewConnection(50))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            closedByClient_ = false;
            ++connections_;
            serve(*socket);
        }
    }

    // False when the connection ended (closedByClient_ says who ended it) or the test is over.
    bool readExact(QTcpSocket &s, qint64 n, QByteArray &out) {
        while (s.bytesAvailable() < n) {
            if (stop_)
                return false;
            if (!s.waitForReadyRead(50) && s.state() != QAbstractSocket::ConnectedState) {
                closedByClient_ = true;
                return false;
            }
        }
        out = s.read(n);
        return true;
    }

    void send(QTcpSocket &s, const Bytes &data) {
        s.write(reinterpret_cast<const char *>(data.data()), qint64(data.size()));
        while (s.bytesToWrite() > 0 && s.state() == QAbstractSocket::ConnectedState && !stop_)
            s.waitForBytesWritten(50);
    }

    void sendMessage(QTcpSocket &s, std::uint32_t requestId, const Bytes &body) {
        for (const Bytes &chunk : encodeSymmetricChunks("MSG", 1, 1, ++sequence_, requestId, body, 65536))
            send(s, chunk);
        sequence_ += 1000;
    }

    void serve(QTcpSocket &s) {
        bool errorSent = false;
        for (;;) {
            QByteArray header;
            QByteArray body;
            if (!readExact(s, 8, header))
                return;
            const Bytes headerBytes = toBytes(header);
            Reader h(headerBytes);
            auto type = h.raw(4);
            const std::uint32_t size = h.u32();
            if (size < 8 || !readExact(s, qint64(size) - 8, body))
                return;
            if (errorSent) {
                wroteAfterError_ = true;
                continue;
            }
            const std::string kind(reinterpret_cast<const char *>(type.data()), 3);
            const Bytes in = toBytes(body);
            if (kind == "HEL") {
                Writer w;
                w.raw(toBytes("ACKF"));
                w.u32(28);
                for (std::uint32_t v : {0u, 65536u, 65536u, 16u * 1024 * 1024, 0u})
                    w.u32(v);
                send(s, w.bytes());
            } else if (kind == "OPN") {
                Reader r(in);
                r.u32();
                r.optString();
                r.optString();
                r.optString();
                r.u32();
                const std::uint32_t requestId = r.u32();
                Writer w;
                w.raw(toBytes("OPNF"));
                w.u32(0);
                w.u32(1);
                w.string(SecurityPolicyNone);
                w.nullString();
                w.nullString();
                w.u32(++sequence_);
                w.u32(requestId);
                responseHeader(w, typeids::OpenSecureChannelResponse, 0);
                w.u32(0);
                w.u32(1); // channel
                w.u32(1); // token
                w.i64(dateTimeNow());
                w.u32(3600000);
                w.string("");
                w.putU32At(4, std::uint32_t(w.bytes().size()));
                send(s, w.bytes());
            } else if (kind == "MSG") {
                if (!answer(s, in, errorSent))
                    return;
            }
            // CLO: the client closes next.
        }
    }

    // False when the server drops the connection.
    bool answer(QTcpSocket &s, const Bytes &in, bool &errorSent) {
        Reader r(in);
        r.raw(12); // channel, token, sequence
        const std::uint32_t requestId = r.u32();
        const NodeId type = r.nodeId();
        r.nodeId(); // authentication token
        r.i64();
        const std::uint32_t handle = r.u32();
        r.u32();
        r.optString();
        r.u32();
        r.skipExtensionObject();
        Writer w;
        switch (type.numeric) {
        case typeids::CreateSessionRequest:
            responseHeader(w, typeids::CreateSessionResponse, handle);
            w.nodeId(NodeId::number(1, 1));  // session id
            w.nodeId(NodeId::number(1, 42)); // authentication token
            w.f64(600000);
            w.string("");
            w.nullString();
            w.i32(1);
            w.string("opc.tcp://127.0.0.1");
            w.string("urn:hostile");
            w.string("urn:hostile");
            w.localizedText({});
            w.u32(0);
            w.nullString();
            w.nullString();
            w.i32(-1);
            w.nullString();
            w.u32(1);
            w.string(SecurityPolicyNone);
            w.i32(1);
            w.string("anonymous");
            w.u32(0);
            w.nullString();
            w.nullString();
            w.nullString();
            w.string("");
            w.u8(0);
            break;
        case typeids::ActivateSessionRequest:
            responseHeader(w, typeids::ActivateSessionResponse, handle);
            break;
        case typeids::CloseSessionRequest:
            responseHeader(w, typeids::CloseSessionResponse, handle);
            break;
        case typeids::BrowseRequest:
        case typeids::BrowseNextRequest: {
            const bool next = type.numeric == typeids::BrowseNextRequest;
            const Mode mode = mode_;
            // Past its cap the server drops the connection, so that a client without limits ends too.
            if (next && ++browseNexts_ >= (mode == Mode::SlowEndlessPages ? SlowPageCap : PageCap))
                return false;
            if (mode == Mode::SlowEndlessPages)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            responseHeader(w, next ? typeids::BrowseNextResponse : typeids::BrowseResponse, handle);
            w.i32(1);
            w.u32(0);
            const bool endless = mode == Mode::EndlessPages || mode == Mode::SlowEndlessPages ||
                                 mode == Mode::EndlessFullPages;
            if (endless)
                w.string("more");
            else
                w.nullString();
            if (mode == Mode::HugeReferenceCount) {
                // Zeros decode as references; the count is as many bytes as follow.
                const std::size_t rest = 8 * 1024 * 1024;
                w.i32(std::int32_t(rest));
                w.bytes().resize(w.bytes().size() + rest);
                break;
            }
            const int references = mode == Mode::EndlessFullPages ? 100 : 1;
            w.i32(references);
            for (int i = 0; i < references; ++i) {
                const std::string name = i == 0 ? std::string("Tag") : "V" + std::to_string(i);
                w.nodeId(NodeId::number(0, 47)); // HasComponent
                w.boolean(true);
                w.expandedNodeId({NodeId::string(1, name), {}, 0});
                w.qualifiedName({1, name});
                w.localizedText({{}, name});
                w.u32(2); // variable
                w.expandedNodeId({NodeId::number(0, 63), {}, 0});
            }
            w.i32(-1); // diagnostics
            break;
        }
        case typeids::ReadRequest: {
            r.f64();
            r.u32();
            r.i32();
            r.nodeId();
            const std::uint32_t attribute = r.u32();
            if (attribute == 14) {
                responseHeader(w, typeids::ReadResponse, handle);
                w.i32(1);
                w.u8(0x01);
                w.u8(std::uint8_t(BuiltinType::NodeId));
                w.nodeId(NodeId::number(0, 6));
                break;
            }
            const Mode mode = mode_;
            mode_ = Mode::Normal; // one hostile answer, then the server behaves
            if (mode == Mode::TruncatedError) {
                // Status code, no reason: the chunk ends before its reason's length.
                Writer e;
                e.raw(toBytes("ERRF"));
                e.u32(12);
                e.u32(0x80020000);
                send(s, e.bytes());
                errorSent = true;
                return true;
            }
            responseHeader(w, typeids::ReadResponse, handle);
            w.i32(1);
            w.u8(0x01); // a value only
            if (mode == Mode::NestedNullArrays) {
                const std::size_t n = 200000;
                w.u8(0x80 | std::uint8_t(BuiltinType::Variant));
                w.i32(std::int32_t(n));
                for (std::size_t i = 0; i < n; ++i) {
                    w.u8(0x80);
                    w.i32(std::int32_t((n - i - 1) * 5));
                }
            } else if (mode == Mode::DeepVariants) {
                for (int i = 0; i < 200; ++i)
                    w.u8(std::uint8_t(BuiltinType::Variant));
                w.u8(0);
            } else if (mode == Mode::ByteElements) {
                const std::size_t n = 16 * 1024 * 1024 - 200;
                w.u8(0x80 | std::uint8_t(BuiltinType::Boolean));
                w.i32(std::int32_t(n));
                w.bytes().resize(w.bytes().size() + n, 1);
            } else {
                w.u8(std::uint8_t(BuiltinType::Int32));
                w.i32(7);
            }
            break;
        }
        default:
            qWarning("hostile server: request %s", type.toString().c_str());
            return false;
        }
        sendMessage(s, requestId, w.bytes());
        return true;
    }

    std::thread thread_;
    quint16 port_ = 0;
    std::atomic<Mode> mode_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> browseNexts_{0};
    std::atomic<bool> closedByClient_{false};
    std::atomic<bool> wroteAfterError_{false};
    std::uint32_t sequence_ = 0;
};

} // namespace

Q_DECLARE_METATYPE(Mode)

class TagClientHostile : public QObject {
    Q_OBJECT

    QLibrary library_{QStringLiteral(WTCLIENT_LIBRARY)};
    ConnectFn ConnectOPC = nullptr;
    AddGroupFn AddOPCGroup = nullptr;
    AddItemFn AddOPCItem = nullptr;
    ReadFn ReadOPCItem = nullptr;
    DisconnectFn DisconnectOPC = nullptr;
    LastErrorFn GetOPCLastError = nullptr;

    QByteArray lastError() const {
        char buf[512];
        GetOPCLastError(buf, sizeof buf);
        return buf;
    }

private slots:
    void initTestCase() {
        QVERIFY2(library_.load(), qPrintable(library_.errorString()));
        auto bind = [&](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(library_.resolve(name));
            QVERIFY2(fn != nullptr, name);
        };
        bind(ConnectOPC, "ConnectOPC");
        bind(AddOPCGroup, "AddOPCGroup");
        bind(AddOPCItem, "AddOPCItem");
        bind(ReadOPCItem, "ReadOPCItem");
        bind(DisconnectOPC, "DisconnectOPC");
        bind(GetOPCLastError, "GetOPCLastError");
    }

    void cleanup() { qunsetenv("WTCLIENT_TIMEOUT_MS"); }

    // The connect lists Objects: Browse, then BrowseNext for as long as the server says there is more.
    void browseRepliesAreBounded_data() {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QByteArray>("timeoutMs");
        QTest::addColumn<int>("pagesBelow"); // BrowseNext requests the client may make, exclusive
        QTest::newRow("endless continuation points") << Mode::EndlessPages << QByteArray() << 1000;
        // At 20 ms a page, a call of 1 s cannot get to 100 pages.
        QTest::newRow("endless pages past the call's time")
            << Mode::SlowEndlessPages << QByteArray("1000") << 100;
        // 200 pages of 100 references reach the 20,000 of one browse: the page after them is refused.
        QTest::newRow("endless full pages") << Mode::EndlessFullPages << QByteArray() << 201;
        QTest::newRow("reference count as large as the reply")
            << Mode::HugeReferenceCount << QByteArray() << 1;
    }
    void browseRepliesAreBounded() {
        QFETCH(Mode, mode);
        QFETCH(QByteArray, timeoutMs);
        QFETCH(int, pagesBelow);
        if (!timeoutMs.isEmpty())
            qputenv("WTCLIENT_TIMEOUT_MS", timeoutMs);
        HostileServer server(mode);
        largestAllocation = 0;
        QCOMPARE(ConnectOPC(server.machine().constData(), "", -1), -1);
        QVERIFY2(largestAllocation < AllocationBound,
                 QByteArray::number(qulonglong(largestAllocation.load())));
        QVERIFY2(server.browseNexts() < pagesBelow, QByteArray::number(server.browseNexts()));
        QTRY_VERIFY_WITH_TIMEOUT(server.closedByClient(), 20000);
    }

    // A read whose reply is refused returns its code; a reply that cannot be trusted closes the
    // connection (and nothing more is written on it), and the next read connects again.
    void valueRepliesAreRefused_data() {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<int>("result");
        QTest::addColumn<quint32>("quality");
        QTest::addColumn<bool>("closes");
        QTest::newRow("nested empty arrays")
            << Mode::NestedNullArrays << int(WTC_NOT_CONNECTED) << status::BadDecodingError << true;
        QTest::newRow("variants nested 200 deep")
            << Mode::DeepVariants << int(WTC_NOT_CONNECTED) << status::BadDecodingError << true;
        QTest::newRow("16 MiB of one-byte elements")
            << Mode::ByteElements << int(WTC_BAD_STATUS) << status::BadResponseTooLarge << false;
        QTest::newRow("truncated ERR chunk")
            << Mode::TruncatedError << int(WTC_NOT_CONNECTED) << status::BadDecodingError << true;
    }
    void valueRepliesAreRefused() {
        QFETCH(Mode, mode);
        QFETCH(int, result);
        QFETCH(quint32, quality);
        QFETCH(bool, closes);
        HostileServer server(Mode::Normal);
        const std::int32_t c = ConnectOPC(server.machine().constData(), "", -1);
        QVERIFY2(c > 0, lastError().constData());
        const std::int32_t g = AddOPCGroup(c, "", nullptr, nullptr);
        const std::int32_t item = AddOPCItem(c, g, "Tag");
        QVERIFY(item > 0);
        WTVariant v;
        std::int32_t q = 0;
        QCOMPARE(ReadOPCItem(c, g, item, &v, nullptr, &q), 0);
        QCOMPARE(QByteArray(v.text), QByteArray("7"));

        server.setMode(mode);
        largestAllocation = 0;
        QCOMPARE(ReadOPCItem(c, g, item, &v, nullptr, &q), result);
        QVERIFY2(largestAllocation < AllocationBound,
                 QByteArray::number(qulonglong(largestAllocation.load())));
        if (result == WTC_BAD_STATUS)
            QCOMPARE(quint32(q), quality);
        QCOMPARE(v.type, int(WTC_VALUE_EMPTY));
        if (closes)
            QTRY_VERIFY_WITH_TIMEOUT(server.closedByClient(), 20000);
        QVERIFY(!server.wroteAfterError());

        // The server behaves again: the item reads, over a new connection when the old one was closed.
        QTRY_COMPARE_WITH_TIMEOUT(ReadOPCItem(c, g, item, &v, nullptr, &q), 0, 20000);
        QCOMPARE(QByteArray(v.text), QByteArray("7"));
        QCOMPARE(server.connections(), closes ? 2 : 1);
        QCOMPARE(DisconnectOPC(c), 0);
    }
};

QTEST_GUILESS_MAIN(TagClientHostile)
#include "tst_tagclient_hostile.moc"
