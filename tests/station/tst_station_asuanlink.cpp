// The Asuan tag link over a recording stand-in of the tag client library: item order and names,
// the handle table, set-up failures, the disconnection, the reads of the handshake, and loading
// the real library by path.
#include "station/AsuanLink.h"
#include "station/ErrorCodes.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <map>
#include <set>

namespace {

// What the stand-in library was asked and what it answers.
struct Fake {
    // The value fConnect hands out as it stands. The failure rows put -1 here, which is what a
    // failed connect returns; after that the link adds no items.
    qint32 connectionHandle = 7;
    QStringList itens; // names given to AddOPCItem, in order
    // Keyed by full item name, such as Dados[5], because a refused item never gets a handle to be
    // known by.
    std::set<QString> itensRecusados;
    std::map<qint32, QString> valores; // item handle -> text a read returns
    std::set<qint32> leiturasFalham;
    std::set<qint32> escritasFalham;
    // Accepted writes only, as item handle and text in call order; a write refused through
    // escritasFalham leaves no entry.
    QList<QPair<qint32, QString>> escritas;
    int removidos = 0, gruposRemovidos = 0, desconexoes = 0;
    // Moves on only when an item is accepted. A refused name uses up no handle, so every item
    // added after it gets a handle one lower than in a full set-up.
    qint32 proximoItem = 101;
};
// Global because the library's entries are plain functions with no context argument. All tests
// share it, so init() has to reset it.
Fake fake;

int32_t fConnect(const char *, const char *, int32_t) {
    return fake.connectionHandle;
}
int32_t fGroup(int32_t, const char *, int32_t *, float *) {
    return 3;
}
int32_t fCount(int32_t) {
    return 0;
}
int32_t fName(int32_t, int32_t, char *, int32_t) {
    return 0;
}
// The name is logged before the refusal is decided, so itens counts attempts and not successes.
// That is why a set-up with one refused item still shows 34 names.
int32_t fAdd(int32_t, int32_t, const char *nome) {
    fake.itens << QString::fromLatin1(nome);
    if (fake.itensRecusados.count(QString::fromLatin1(nome)))
        return WTC_UNKNOWN_ITEM;
    return fake.proximoItem++;
}
// A failing handle returns before any output is touched. Otherwise the value goes out as text with
// zero time and quality, and 0 signals success.
int32_t fRead(int32_t, int32_t, int32_t item, WTVariant *v, uint64_t *ft, int32_t *q) {
    if (fake.leiturasFalham.count(item))
        return WTC_NOT_CONNECTED;
    // operator[] creates an empty entry for a handle no test has filled, so such an item reads
    // successfully as empty text. Tests can therefore fill only the items they care about.
    const QByteArray t = fake.valores[item].toLatin1();
    std::memcpy(v->text, t.constData(), size_t(t.size()));
    // memcpy copies the characters without a terminator, so it is added here; an empty value
    // becomes just this zero.
    v->text[t.size()] = 0;
    *ft = 0;
    *q = 0;
    return 0;
}
int32_t fFileTime(const uint64_t *, double *d) {
    *d = 0;
    return 0;
}
int32_t fWrite(int32_t, int32_t, int32_t item, const WTVariant *v, int32_t) {
    if (fake.escritasFalham.count(item))
        return WTC_BAD_STATUS;
    fake.escritas << qMakePair(item, QString::fromLatin1(v->text));
    return 0;
}
int32_t fRemoveItem(int32_t, int32_t, int32_t) {
    // The comma operator counts the call and then yields 0, the success code; the two functions
    // below work the same way.
    return ++fake.removidos, 0;
}
int32_t fRemoveGroup(int32_t, int32_t) {
    return ++fake.gruposRemovidos, 0;
}
int32_t fDisconnect(int32_t) {
    return ++fake.desconexoes, 0;
}

void biblioteca(TagLibrary &lib) {
    lib.ConnectOPC = fConnect;
    lib.AddOPCGroup = fGroup;
    lib.NumberOfOPCItems = fCount;
    lib.GetOPCItemName = fName;
    lib.AddOPCItem = fAdd;
    lib.ReadOPCItem = fRead;
    lib.ConvertFileTimeToVBDate = fFileTime;
    lib.WriteOPCItem = fWrite;
    lib.RemoveOPCItem = fRemoveItem;
    lib.RemoveOPCGroup = fRemoveGroup;
    lib.DisconnectOPC = fDisconnect;
}

// Ident is reached as index 99 and Pronto as index 98, while Dados is the base name of the indexed
// items Dados[0] to Dados[31].
const AsuanTags kTags{QStringLiteral("Linha"), QStringLiteral("Ident"), QStringLiteral("Dados"),
                      QStringLiteral("Pronto")};

// Handle of item index k after a full set-up: 98 first, 99 second, then 0..31.
qint32 handleDe(int k) {
    // For example, index 5 gives 103 + 5 = 108. This holds only with a freshly reset fake and no
    // refused item, since a refusal shifts the later handles.
    return k == 98 ? 101 : k == 99 ? 102 : 103 + k;
}

} // namespace

class TestAsuanLink : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so handles
    // restart at 101 and no recorded call or planned failure leaks into the next case.
    void init() { fake = Fake(); }
    void setUpAddsItemsInOrder();
    void setUpFailures_data();
    void setUpFailures();
    void disconnectsOnce();
    void writesGoToTheItemOfTheIndex();
    void reading_data();
    void reading();
    void readFailureReportedOncePerOutage();
    void readFailureAnywhereGivesNoBox_data();
    void readFailureAnywhereGivesNoBox();
    void readsTheReadySignalBack();
    void loadsTheLibraryByPath();
};

void TestAsuanLink::setUpAddsItemsInOrder() {
    TagLibrary lib;
    biblioteca(lib);
    AsuanLink link(&lib, kTags, {});
    QStringList linhas;
    link.connectItems([&](const QString &e) { linhas << e; });
    QStringList esperado{QStringLiteral("Pronto"), QStringLiteral("Ident")};
    for (int i = 0; i <= 31; ++i)
        esperado << QStringLiteral("Dados[%1]").arg(i);
    QCOMPARE(fake.itens, esperado);
    // Pronto and Ident take places 0 and 1, so data item 5 lands at 2 + 5 = 7.
    QCOMPARE(fake.itens.at(7), QStringLiteral("Dados[5]"));
    // Two signals and 32 data items make 34.
    QCOMPARE(link.addedItems(), 34);
    QCOMPARE(link.connectionHandle(), 7);
    // The callback receives one line per error, so a clean set-up must leave it uncalled.
    QVERIFY(linhas.isEmpty());
    QVERIFY(link.vERRO().isEmpty());
    // Position n - 1 of an index's table holds the handle of the n-th item added.
    QCOMPARE(link.handles(98)[0], 101);
    QCOMPARE(link.handles(99)[1], 102);
    const auto cinco = link.handles(5);
    QCOMPARE(cinco[7], 108);
    // The zeros are counted to show that index 5 holds its own handle and nobody else's: another
    // handle stored in the same table would lower the count.
    QCOMPARE(int(std::count(cinco.begin(), cinco.end(), 0)), 100);
    // Index 31 is the 34th item added, hence position 33 and handle 103 + 31 = 134.
    QCOMPARE(link.handles(31)[33], 134);
    // An index with no item can still be asked for and gives 0, which stands for no handle.
    QCOMPARE(link.handles(50)[0], 0);
}

void TestAsuanLink::setUpFailures_data() {
    QTest::addColumn<qint32>("conexao");
    QTest::addColumn<QString>("recusado");
    QTest::addColumn<QStringList>("linhas");
    QTest::addColumn<QString>("erro");
    QTest::addColumn<int>("itens");
    // A failed connect leaves its text in vERRO but sends no line to the callback, and set-up
    // stops before the first AddOPCItem, hence 0 items.
    QTest::newRow("server unreachable")
        << qint32(-1) << QString() << QStringList() << errorText(ErrorCode::ERROR_9995) << 0;
    // An item that cannot be added gives its own row and no other.
    QTest::newRow("one data item unknown")
        << qint32(7) << QStringLiteral("Dados[5]") << QStringList{errorText(ErrorCode::ERROR_9996)}
        << errorText(ErrorCode::ERROR_9996) << 34;
    // Ident is the second name tried, yet all 34 are attempted: a refusal does not end the set-up,
    // even for a signal of the handshake.
    QTest::newRow("identifier unknown")
        << qint32(7) << QStringLiteral("Ident") << QStringList{errorText(ErrorCode::ERROR_9996)}
        << errorText(ErrorCode::ERROR_9996) << 34;
}

void TestAsuanLink::setUpFailures() {
    QFETCH(qint32, conexao);
    QFETCH(QString, recusado);
    // The fake must be prepared before connectItems, which makes all the connect and add calls.
    fake.connectionHandle = conexao;
    if (!recusado.isEmpty())
        fake.itensRecusados.insert(recusado);
    TagLibrary lib;
    biblioteca(lib);
    AsuanLink link(&lib, kTags, {});
    QStringList linhas;
    link.connectItems([&](const QString &e) { linhas << e; });
    QTEST(linhas, "linhas");
    QTEST(link.vERRO(), "erro");
    QTEST(int(fake.itens.size()), "itens");
}

void TestAsuanLink::disconnectsOnce() {
    TagLibrary lib;
    biblioteca(lib);
    AsuanLink link(&lib, kTags, {});
    link.connectItems({});
    link.DesconectarThread();
    // The second call finds the connection already closed and must not repeat any removal; the
    // counts below would double if it did.
    link.DesconectarThread();
    QCOMPARE(fake.desconexoes, 1);
    QCOMPARE(fake.gruposRemovidos, 1);
    QCOMPARE(fake.removidos, 34);
    // Back to -1, the same value a failed connect gives.
    QCOMPARE(link.connectionHandle(), -1);
    QCOMPARE(link.addedItems(), 0);
    // Nothing reaches a closed connection.
    QVERIFY(!link.EscreverItemOPC(98, QStringLiteral("0")));
    // fWrite would have logged the text, so an empty list shows that the link refused the write
    // itself, before calling the library.
    QVERIFY(fake.escritas.isEmpty());
}

void TestAsuanLink::writesGoToTheItemOfTheIndex() {
    TagLibrary lib;
    biblioteca(lib);
    AsuanLink link(&lib, kTags, {});
    link.connectItems({});
    QVERIFY(link.EscreverItemOPC(98, QStringLiteral("1")));
    QVERIFY(link.EscreverItemOPC(99, QStringLiteral("0")));
    // Index 40 has no item, so the write is refused without a library call and does not appear in
    // the expected list.
    QVERIFY(!link.EscreverItemOPC(40, QStringLiteral("0")));
    // From here on a "1" for index 98 is refused while a "0" still goes through. The call itself
    // writes nothing: the three expected entries are exactly the three accepted writes.
    link.withdrawReady();
    QVERIFY(!link.EscreverItemOPC(98, QStringLiteral("1")));
    QVERIFY(link.EscreverItemOPC(98, QStringLiteral("0")));
    const QList<QPair<qint32, QString>> esperado{
        {101, QStringLiteral("1")}, {102, QStringLiteral("0")}, {101, QStringLiteral("0")}};
    QCOMPARE(fake.escritas, esperado);
}

// dtr is the text of item 99, dados the texts of the data items, and anterior the previous box
// handed to LeituraEsteira. The last three columns are the expected result.
void TestAsuanLink::reading_data() {
    QTest::addColumn<QString>("dtr");
    QTest::addColumn<QStringList>("dados"); // items 0.. ; the rest stay empty
    QTest::addColumn<QString>("anterior");
    QTest::addColumn<QString>("leitura");
    QTest::addColumn<QString>("erro");
    QTest::addColumn<bool>("invalida");
    // Item 0 holds a valid code, but with 0 in item 99 the data must not be taken as a box.
    QTest::newRow("nothing ready") << "0" << QStringList{"65"} << ""
                                   << ""
                                   << "" << false;
    QTest::newRow("two characters") << "1" << QStringList{"65", "66"} << ""
                                    << "AB"
                                    << "" << false;
    // Both "0" and empty text are skipped without leaving a gap, so 65 and 66 join into AB
    // although an unused item lies between them.
    QTest::newRow("zero is an unused item") << "1" << QStringList{"65", "0", "66", ""} << ""
                                            << "AB"
                                            << "" << false;
    QTest::newRow("a box") << "1"
                           << QString("0000010040000000324R1012%20000g").split(QString(), Qt::SkipEmptyParts)
                           << ""
                           << "0000010040000000324R1012%20000g"
                           << "" << false;
    // A box equal to the previous one gives an empty reading and no error, so a box still standing
    // on the line is not reported twice.
    QTest::newRow("same as the previous box") << "1" << QStringList{"65", "66"} << "AB"
                                              << ""
                                              << "" << false;
    // A code is the character of that code, whatever its size.
    QTest::newRow("codes above 255") << "1" << QStringList{"300", "65", "233", "8364"} << ""
                                     << QStringLiteral("\u012CA\u00E9\u20AC") << "" << false;
    // Items that read but hold no character: the box is refused whole, nothing of it is used.
    QTest::newRow("not a number") << "1" << QStringList{"65", "x", "66"} << ""
                                  << "" << errorText(ErrorCode::ERROR_9997) << true;
    // No character has a negative code. The valid 65 before it is dropped too, so the reading is
    // empty and not A.
    QTest::newRow("negative") << "1" << QStringList{"65", "-1"} << ""
                              << "" << errorText(ErrorCode::ERROR_9997) << true;
    // 70000 lies above 65535, the largest value a 16-bit QChar can hold.
    QTest::newRow("beyond a character") << "1" << QStringList{"65", "70000"} << ""
                                        << "" << errorText(ErrorCode::ERROR_9997) << true;
    // 55296 is 0xD800, a high surrogate, which is no character without its low half.
    QTest::newRow("half a pair") << "1" << QStringList{"65", "55296"} << ""
                                 << "" << errorText(ErrorCode::ERROR_9997) << true;
}

void TestAsuanLink::reading() {
    QFETCH(QString, dtr);
    QFETCH(QStringList, dados);
    QFETCH(QString, anterior);
    TagLibrary lib;
    biblioteca(lib);
    AsuanLink link(&lib, kTags, {});
    link.connectItems({});
    fake.valores[handleDe(99)] = dtr;
    // A row with more than 20 entries is taken as a box spelled in characters. Its digit 0 is
    // stored as "48", which keeps it apart from the "0" of an unused item. Shorter rows already
    // hold codes and pass unchanged.
    for (int k = 0; k < dados.size(); ++k) {
        const QString &d = dados.at(k);
        // A character of the box goes as its code; the table's numbers and texts as they are.
        fake.valores[handleDe(k)] = dados.size() > 20 ? QString::number(d.at(0).unicode()) : d;
    }
    const AsuanReading r = link.LeituraEsteira(anterior);
    QTEST(r.reading, "leitura");
    QTEST(r.errorMessage(), "erro");
    QTEST(r.invalidBox, "invalida");
    // Values that read are no outage.
    QVERIFY(!r.newOutage);
}

void TestAsuanLink::readFailureReportedOncePerOutage() {
    TagLibrary lib;
    biblioteca(lib);
    AsuanLink link(&lib, kTags, {});
    link.connectItems({});
    fake.leiturasFalham.insert(handleDe(99));
    QList<QPair<QString, bool>> polls;
    // Three polls in one outage: each carries the error text, but only the first has newOutage
    // set.
    for (int i = 0; i < 3; ++i) {
        const AsuanReading r = link.LeituraEsteira(QString());
        QCOMPARE(r.reading, QString());
        polls << qMakePair(r.errorMessage(), r.newOutage);
    }
    fake.leiturasFalham.clear();
    // A successful poll ends the outage even with nothing ready; no box is needed for that.
    fake.valores[handleDe(99)] = QStringLiteral("0");
    AsuanReading r = link.LeituraEsteira(QString());
    polls << qMakePair(r.errorMessage(), r.newOutage);
    // The same item fails again after a good poll, so this counts as a new outage and the flag
    // returns.
    fake.leiturasFalham.insert(handleDe(99));
    r = link.LeituraEsteira(QString());
    polls << qMakePair(r.errorMessage(), r.newOutage);
    // Every failed poll says so; only the first of each outage asks for the row.
    const QList<QPair<QString, bool>> esperado{{errorText(ErrorCode::ERROR_9996), true},
                                               {errorText(ErrorCode::ERROR_9996), false},
                                               {errorText(ErrorCode::ERROR_9996), false},
                                               {QString(), false},
                                               {errorText(ErrorCode::ERROR_9996), true}};
    QCOMPARE(polls, esperado);
}

// The outage belongs to the link and not to one item: when the previous poll failed on item 99, a
// data item failing next continues it and novaFalha is false.
void TestAsuanLink::readFailureAnywhereGivesNoBox_data() {
    QTest::addColumn<bool>("emFalha"); // the previous poll failed already
    QTest::addColumn<int>("item");     // the data item whose read fails
    QTest::addColumn<bool>("novaFalha");
    QTest::newRow("first item") << false << 0 << true;
    QTest::newRow("part-way") << false << 5 << true;
    QTest::newRow("last item") << false << 31 << true;
    QTest::newRow("part-way in an outage") << true << 5 << false;
    QTest::newRow("last item in an outage") << true << 31 << false;
}

void TestAsuanLink::readFailureAnywhereGivesNoBox() {
    QFETCH(bool, emFalha);
    QFETCH(int, item);
    TagLibrary lib;
    biblioteca(lib);
    AsuanLink link(&lib, kTags, {});
    link.connectItems({});
    const QString caixa = QStringLiteral("0000010040000000324R1012%20000g");
    // The box has 31 characters and fills items 0 to 30. Item 31 stays empty, so the last-item
    // rows show that a failed read loses the box even where no character was due.
    for (int k = 0; k < caixa.size(); ++k)
        fake.valores[handleDe(k)] = QString::number(caixa.at(k).unicode());
    if (emFalha) {
        fake.leiturasFalham.insert(handleDe(99));
        // This poll only opens the outage. No successful poll may come between it and the next
        // one, or the failure below would count as new.
        QCOMPARE(link.LeituraEsteira(QString()).errorMessage(), errorText(ErrorCode::ERROR_9996));
        fake.leiturasFalham.clear();
    }
    fake.valores[handleDe(99)] = QStringLiteral("1");
    fake.leiturasFalham.insert(handleDe(item));
    AsuanReading r = link.LeituraEsteira(QString());
    QCOMPARE(r.reading, QString());
    // A data item that fails to read gives ERROR_9997, while a failure on item 99 gives
    // ERROR_9996. invalidBox stays false, since it marks values that were read but hold no
    // character.
    QCOMPARE(r.errorMessage(), errorText(ErrorCode::ERROR_9997));
    QVERIFY(!r.invalidBox);
    QTEST(r.newOutage, "novaFalha");
    // Still failing: the same, without a new row.
    r = link.LeituraEsteira(QString());
    QCOMPARE(r.reading, QString());
    QCOMPARE(r.errorMessage(), errorText(ErrorCode::ERROR_9997));
    QVERIFY(!r.newOutage);
    // The PLC kept the box: once the items read, it comes whole.
    fake.leiturasFalham.clear();
    r = link.LeituraEsteira(QString());
    // The previous reading passed in is empty, so the box is not taken for a repeat, and nothing
    // is left over from the two broken polls.
    QCOMPARE(r.reading, caixa);
    QCOMPARE(r.errorMessage(), QString());
}

void TestAsuanLink::readsTheReadySignalBack() {
    TagLibrary lib;
    biblioteca(lib);
    AsuanLink link(&lib, kTags, {});
    link.connectItems({});
    fake.valores[handleDe(98)] = QStringLiteral("0");
    QCOMPARE(link.readReady(), std::optional<QString>(QStringLiteral("0")));
    fake.valores[handleDe(98)] = QStringLiteral("1");
    QCOMPARE(link.readReady(), std::optional<QString>(QStringLiteral("1")));
    fake.leiturasFalham.insert(handleDe(98));
    // A failed read gives an optional without a value, which differs from one holding empty text.
    QCOMPARE(link.readReady(), std::optional<QString>());
    // A refused write says so, with the library's own text when it gives one.
    fake.escritasFalham.insert(handleDe(98));
    QVERIFY(!link.EscreverItemOPC(98, QStringLiteral("1")));
    link.DesconectarThread();
    QCOMPARE(link.readReady(), std::optional<QString>());
}

// Covers a path with no file, a file that is no library, and the real library, in that order; the
// first two must return null and fill the error text.
void TestAsuanLink::loadsTheLibraryByPath() {
    QString erro;
    const QString faltando = QStringLiteral("/nao/existe/libWTClient.so");
    QVERIFY(!loadTagLibrary(&erro, faltando));
    QCOMPARE(erro, QStringLiteral("Ocorreu uma falha na carga da biblioteca dinâmica \"%1\"!").arg(faltando));

    QTemporaryDir dir;
    QFile lixo(dir.filePath(QStringLiteral("libWTClient.so")));
    QVERIFY(lixo.open(QIODevice::WriteOnly));
    lixo.write("not a shared library");
    // Closing flushes the text to disk, so the loader meets a file with this content and not an
    // empty one.
    lixo.close();
    // Cleared so that the check below can only pass on text set by this second attempt.
    erro.clear();
    QVERIFY(!loadTagLibrary(&erro, lixo.fileName()));
    QVERIFY(!erro.isEmpty());

    erro.clear();
    // WTCLIENT_LIBRARY is a macro that must be defined as a string literal, because QStringLiteral
    // needs one at compile time.
    const TagLibrary *real = loadTagLibrary(&erro, QStringLiteral(WTCLIENT_LIBRARY));
    QVERIFY2(real, qPrintable(erro));
    QVERIFY(real->ConnectOPC && real->AddOPCGroup && real->NumberOfOPCItems && real->GetOPCItemName &&
            real->AddOPCItem && real->ReadOPCItem && real->ConvertFileTimeToVBDate && real->WriteOPCItem &&
            real->RemoveOPCItem && real->RemoveOPCGroup && real->DisconnectOPC && real->GetOPCLastError);
    // Once loaded, the same binding serves every later start.
    QCOMPARE(loadTagLibrary(&erro, QStringLiteral(WTCLIENT_LIBRARY)), real);
    // Nothing listens on this port: the real library reports the failed connect as -1.
    QMutexLocker lock(&real->callLock);
    // The lock is held until the function ends, so no other user of callLock can make a call
    // between the failed connect and the reading of its error text.
    QCOMPARE(real->ConnectOPC("127.0.0.1:1", "", -1), -1);
    QVERIFY(!real->lastError().isEmpty());
}

// Runs the tests under QCoreApplication, so no display is needed. The moc include follows because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestAsuanLink)
#include "tst_station_asuanlink.moc"
