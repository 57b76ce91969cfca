/*
 * Holds one connection to a tag server and turns its items into box readings. connectItems opens
 * the connection and group, then adds the items one after another; each handle goes into its
 * index's table at the position given by a running count. Writes, polls and the disconnection look
 * handles up in those tables. LeituraEsteira reads the data-ready item first and the character
 * items only when that gave 1, then joins the characters into the string. m_mutex guards the
 * shared fields and is always taken before the library's callLock.
 */
#include "AsuanLink.h"

#include "ErrorCodes.h"
#include "module/Telemetry.h"

#include <QMutexLocker>
#include <cstring>

namespace {

// Zero-terminated single-byte copy of at most 100 characters.
std::array<char, 101> shortName(const QString &nome) {
    // The buffer starts zeroed and at most 100 bytes are copied, so byte 101 stays as the
    // terminator.
    std::array<char, 101> buffer{};
    const QByteArray bytes = nome.left(100).toLatin1();
    std::memcpy(buffer.data(), bytes.constData(), size_t(bytes.size()));
    return buffer;
}

// Counts days, with the time as a fraction, from 30 December 1899: 1.5 becomes 31 December 1899,
// 12:00.
QDateTime vbDate(double days) {
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(qint64(days * 86400000.0));
}

} // namespace

AsuanLink::AsuanLink(const TagLibrary *lib, AsuanTags tags, Monitor monitor)
    : m_lib(lib), m_tags(std::move(tags)), m_monitor(std::move(monitor)) {}

// Callers may hold m_mutex, which is not recursive, so a monitor that calls a locking method of
// this object from the same thread would deadlock. The same goes for the error-row callback of
// connectItems.
void AsuanLink::mon(const QString &t) const {
    if (m_monitor)
        m_monitor(t);
}

QString AsuanLink::lastError() const {
    return locked(m_lastError);
}

QString AsuanLink::vERRO() const {
    return locked(m_vERRO);
}

qint32 AsuanLink::connectionHandle() const {
    return locked(myconnectionhandle);
}

int AsuanLink::addedItems() const {
    return locked(mynumselecteditems);
}

std::array<qint32, 101> AsuanLink::handles(int index) const {
    QMutexLocker lock(&m_mutex);
    auto *t = const_cast<AsuanLink *>(this)->table(index);
    return t ? *t : std::array<qint32, 101>{};
}

// Null for 32 to 97 and anything else outside the known indexes; DesconectarThread counts straight
// through 0 to 99 and relies on that.
std::array<qint32, 101> *AsuanLink::table(int index) {
    if (index >= 0 && index <= QtdeTagLeitura)
        return &m_readHandles[size_t(index)];
    if (index == kReadyItem)
        return &myitemhandle98;
    if (index == kDataReadyItem)
        return &myitemhandle99;
    return nullptr;
}

void AsuanLink::connectItems(const ErrorRow &linha) {
    QMutexLocker lock(&m_mutex);
    if (!m_lib)
        return;
    ConectarServidorOPC(m_tags.TagServer);
    // Only a refused connection ends the set-up here. When just the group was refused, the
    // connection handle is set and the items are still tried.
    if (myconnectionhandle == -1)
        return;
    // An item that cannot be added has its own row; the others are added all the same.
    AdicionarItemOPC(m_tags.TagWrite, kReadyItem, linha);
    AdicionarItemOPC(m_tags.TagIdent, kDataReadyItem, linha);
    for (int i = 0; i <= QtdeTagLeitura; ++i)
        AdicionarItemOPC(m_tags.TagRead + QLatin1Char('[') + QString::number(i) + QLatin1Char(']'), i, linha);
}

void AsuanLink::ConectarServidorOPC(const QString &server) {
    const std::array<char, 101> mysvrname = shortName(server);
    const std::array<char, 101> mymachinename{};
    const std::array<char, 101> mygroupname{};
    qint32 myrate = 0;
    float mydeadband = 0;
    QMutexLocker callLock(&m_lib->callLock);
    myconnectionhandle = m_lib->ConnectOPC(mymachinename.data(), mysvrname.data(), -1);
    if (myconnectionhandle == -1) {
        const QString detail = m_lib->lastError();
        m_vERRO = errorText(ErrorCode::ERROR_9995);
        Telemetry::seenFailing(Telemetry::Peer::Plc, m_vERRO + QStringLiteral(" ") + detail);
        mon(m_vERRO + (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + QLatin1Char(')')));
        return;
    }
    mygrouphandle = m_lib->AddOPCGroup(myconnectionhandle, mygroupname.data(), &myrate, &mydeadband);
    if (mygrouphandle < 0) {
        m_vERRO = errorText(ErrorCode::ERROR_9995);
        Telemetry::seenFailing(Telemetry::Peer::Plc, m_vERRO + QStringLiteral(" ") + m_lib->lastError());
        mon(m_vERRO + QStringLiteral(" (") + m_lib->lastError() + QLatin1Char(')'));
        return;
    }
    Telemetry::lineConnected();
    Telemetry::seenWell(Telemetry::Peer::Plc);
    // The names the server offers are read as the station always did; nothing uses them further.
    const int n = qMin(100, int(m_lib->NumberOfOPCItems(myconnectionhandle)));
    for (int position = 1; position <= n; ++position) {
        std::array<char, 101> myitemname{};
        m_lib->GetOPCItemName(myconnectionhandle, position - 1, myitemname.data(), 100);
    }
}

bool AsuanLink::AdicionarItemOPC(const QString &nome, int index, const ErrorRow &linha) {
    // Counted before the call, so a failed item uses up its position too. In a first set-up item
    // 98 gets position 0, item 99 position 1, item 0 position 2 and item 31 position 33.
    ++mynumselecteditems;
    const std::array<char, 101> myitemname = shortName(nome);
    qint32 handle = -1;
    QString detail;
    {
        QMutexLocker callLock(&m_lib->callLock);
        handle = m_lib->AddOPCItem(myconnectionhandle, mygrouphandle, myitemname.data());
        if (handle <= 0)
            detail = m_lib->lastError();
    }
    if (handle <= 0) {
        m_vERRO = errorText(ErrorCode::ERROR_9996);
        mon(m_vERRO + QStringLiteral(": ") + nome + QStringLiteral(" (") + detail + QLatin1Char(')'));
        if (linha)
            linha(m_vERRO);
        return false;
    }
    // Failed items never get here: their slot stays 0, which the readers and writers skip as no
    // handle.
    if (auto *t = table(index))
        (*t)[size_t(mynumselecteditems - 1)] = handle;
    return true;
}

bool AsuanLink::EscreverItemOPC(int index, const QString &valor) {
    QMutexLocker lock(&m_mutex);
    if (!m_lib || myconnectionhandle <= 0)
        return false;
    // Once the signal is withdrawn only "0" still passes for this item; any other value returns
    // false, just as a failed write does.
    if (index == kReadyItem && m_readyWithdrawn && valor != QLatin1String("0"))
        return false;
    const auto *t = table(index);
    if (!t)
        return false;
    // The last positive handle in the table wins; 0 means the item was never added.
    qint32 handle = 0;
    for (qint32 h : *t)
        if (h > 0)
            handle = h;
    if (handle == 0)
        return false;
    WTVariant v{};
    v.type = WTC_VALUE_TEXT;
    // Cut one byte short of the capacity, which leaves a zero from the cleared variant after the
    // text.
    const QByteArray bytes = valor.toLatin1().left(WTC_TEXT_CAPACITY - 1);
    v.textLength = int32_t(bytes.size());
    std::memcpy(v.text, bytes.constData(), size_t(bytes.size()));
    QMutexLocker callLock(&m_lib->callLock);
    if (m_lib->WriteOPCItem(myconnectionhandle, mygrouphandle, handle, &v, 0) >= 0)
        return true;
    m_lastError = m_lib->lastError();
    return false;
}

// Takes the same lock as the writes, so a write under way finishes first and no later one can
// raise the signal. Nothing sets the flag back: it lasts as long as this object.
void AsuanLink::withdrawReady() {
    QMutexLocker lock(&m_mutex);
    m_readyWithdrawn = true;
}

void AsuanLink::DesconectarThread() {
    QMutexLocker lock(&m_mutex);
    if (!m_lib || myconnectionhandle == -1 || myconnectionhandle == 0)
        return;
    QMutexLocker callLock(&m_lib->callLock);
    for (int index = 0; index <= kDataReadyItem; ++index) {
        if (const auto *t = table(index))
            for (qint32 h : *t)
                if (h > 0)
                    m_lib->RemoveOPCItem(myconnectionhandle, mygrouphandle, h);
    }
    m_lib->RemoveOPCGroup(myconnectionhandle, mygrouphandle);
    m_lib->DisconnectOPC(myconnectionhandle);
    // Positions start again at 0 for a later connectItems. Each set-up uses 34, so without this a
    // third one would reach position 101, past the end of the 101 slots.
    mynumselecteditems = 0;
    myconnectionhandle = -1;
}

// An item without a handle gives false with m_lastError empty, and *valor keeps the caller's value
// on failure. The table pointer is not checked, so index must be 0 to 31, 98 or 99.
bool AsuanLink::readItem(int index, QString *valor) {
    m_lastError.clear();
    if (!m_lib || myconnectionhandle <= 0)
        return false;
    const auto *t = table(index);
    bool read = false;
    for (int p = 0; p < mynumselecteditems; ++p) {
        const qint32 h = (*t)[size_t(p)];
        if (h <= 0)
            continue;
        WTVariant v{};
        uint64_t filetime = 0;
        double data = 0;
        QMutexLocker callLock(&m_lib->callLock);
        if (m_lib->ReadOPCItem(myconnectionhandle, mygrouphandle, h, &v, &filetime, &myquality) < 0) {
            m_lastError = m_lib->lastError();
            return false;
        }
        m_lib->ConvertFileTimeToVBDate(&filetime, &data);
        mytimestamp = vbDate(data);
        *valor = QString::fromLatin1(v.text);
        read = true;
    }
    return read;
}

namespace {

// The character a data item holds: its text read as an integer is the character's code. 0 and
// an empty text are unused items; a code that is no UTF-16 character is nullopt.
std::optional<QChar> charOf(const QString &valor, bool *blank) {
    *blank = false;
    if (valor.isEmpty()) {
        *blank = true;
        return QChar();
    }
    bool ok = false;
    // "65" gives A, while "12.5", "70000" or a text of spaces alone gives nullopt.
    const qlonglong code = valor.trimmed().toLongLong(&ok);
    if (!ok || code < 0 || code > 0xFFFF)
        return std::nullopt;
    if (code == 0) {
        // No reading string holds NUL.
        *blank = true;
        return QChar();
    }
    const QChar c{char16_t(code)};
    if (c.isSurrogate())
        return std::nullopt;
    return c;
}

} // namespace

// Leaves m_readFailing alone, so a failure here neither starts nor ends an outage for
// LeituraEsteira.
std::optional<QString> AsuanLink::readReady() {
    QMutexLocker lock(&m_mutex);
    QString valor;
    if (!readItem(kReadyItem, &valor))
        return std::nullopt;
    return valor;
}

AsuanReading AsuanLink::LeituraEsteira(const QString &previous) {
    QMutexLocker lock(&m_mutex);
    AsuanReading r;
    QString myitemdata99 = QStringLiteral("0");
    const bool dtrRead = readItem(kDataReadyItem, &myitemdata99);
    // A failed read leaves the preset "0", so the second condition logs the first failure of an
    // outage even when the value looks unchanged.
    if (myitemdata99 != m_lastDtr || (!dtrRead && !m_readFailing)) {
        // Logged when the value changes: an idle line would fill the log many times a second.
        mon(QStringLiteral("Inicio GetValue"));
        mon(QStringLiteral("Info: Aguardando DTR = 1 para inciar leitura da tag's \"") + m_lastDtr +
            QLatin1Char('"'));
        mon(QStringLiteral("Valor DTR = ") + myitemdata99);
        m_lastDtr = myitemdata99;
    }
    if (!dtrRead) {
        r.fail(ErrorCode::ERROR_9996);
    } else if (myitemdata99 == QLatin1String("1")) {
        // Stays true when a character item fails below, so the caller must look at failure and
        // invalidBox as well before it answers the PLC.
        r.dataReady = true;
        mon(QStringLiteral("Try Balança DATA"));
        QString leitura;
        for (int k = 0; k <= QtdeTagLeitura; ++k) {
            QString valor;
            if (!readItem(k, &valor)) {
                // Whatever was read so far is no box: the PLC keeps it for the next poll.
                r.fail(ErrorCode::ERROR_9997);
                leitura.clear();
                break;
            }
            bool blank = false;
            const std::optional<QChar> c = charOf(valor, &blank);
            if (!valor.isEmpty())
                mon(QStringLiteral("\"GetValue myitemdata") + QString::number(k) +
                    QStringLiteral("\" : valor retornado ") + valor);
            if (!c) {
                r.fail(ErrorCode::ERROR_9997);
                r.invalidBox = true;
                leitura.clear();
                break;
            }
            // Blank items are skipped and do not end the string: "65", "0", "66" reads as AB.
            if (!blank)
                leitura += *c;
        }
        if (!r.failure) {
            mon(QStringLiteral("String Lida Atual = ") + leitura);
            mon(QStringLiteral("FStringAnterior = ") + previous);
            // The same box still standing on the line gives an empty reading without a failure,
            // while dataReady stays true.
            if (leitura == previous)
                leitura.clear();
            mon(QStringLiteral("Valor Retorno Balanca: ") + leitura);
            r.reading = leitura;
        }
    }
    // A refused box counts as a working link, because its items could be read. Three failed polls
    // in a row give newOutage true, false, false; a poll that reads well, or a refused box, ends
    // the outage and the next failure is new again. m_readFailing therefore changes only after
    // newOutage is worked out.
    const bool failed = r.failure && !r.invalidBox;
    r.newOutage = failed && !m_readFailing;
    if (failed)
        Telemetry::seenFailing(Telemetry::Peer::Plc, r.errorMessage() + QStringLiteral(" ") + m_lastError);
    else
        Telemetry::seenWell(Telemetry::Peer::Plc);
    if (r.newOutage && !m_lastError.isEmpty())
        mon(r.errorMessage() + QStringLiteral(" (") + m_lastError + QLatin1Char(')'));
    m_readFailing = failed;
    return r;
}
