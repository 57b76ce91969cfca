#pragma once

#include "Acquisition.h"
#include "TagLibrary.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <array>
#include <functional>
#include <optional>

// PLC tag names of the station (orvex_pcp.parametro_balanca).
struct AsuanTags {
    QString TagServer, TagIdent, TagRead, TagWrite;
};

// What one poll of the tags found: the box's reading string (empty when there is no box to
// handle) or why the poll failed (ERROR_9996, ERROR_9997), and what the handshake needs to know.
struct AsuanReading : Acquisition {
    // The PLC's box was read whole but its items are no reading string: a box refused with its
    // own row, whose handshake is done so that the line goes on. Otherwise an error is a failed
    // read: no box, and nothing is told to the PLC, which keeps the box for the next poll.
    bool invalidBox = false;
    // First failed read of an outage: the one row the outage gets.
    bool newOutage = false;
    // Item 99 read as 1: the PLC holds a box (maybe the one handled last).
    bool dataReady = false;
};

// The tags of an "Asuan" line through the tag client library: item 98 is the station's ready
// signal (TagWrite), item 99 the PLC's data-ready signal (TagIdent), items 0 to 31 hold the box's
// reading string one character code each (TagRead[i]). Set-up, writes and the disconnection come
// from the user-interface thread, reads from the reading thread; one lock orders them all.
class AsuanLink {
public:
    static constexpr int kReadyItem = 98;
    static constexpr int kDataReadyItem = 99;
    static constexpr int QtdeTagLeitura = 31;

    using Monitor = std::function<void(const QString &)>;
    // Writes a production-log error row for a set-up failure.
    using ErrorRow = std::function<void(const QString &)>;

    AsuanLink(const TagLibrary *lib, AsuanTags tags, Monitor monitor);

    // Connects and adds the items 98, 99, 0 ... 31 in this order. Failures leave vERRO (and the
    // error rows the caller writes through `linha`, one per item that cannot be added); the run
    // may still start.
    void connectItems(const ErrorRow &linha);
    // Writes `valor` as automation text to the item added for `index`; false when it failed.
    bool EscreverItemOPC(int index, const QString &valor);
    // From now on the ready signal stays down: writes of "1" to item 98 are ignored.
    void withdrawReady();
    // Removes the items and the group and disconnects; once, however often it is called.
    void DesconectarThread();

    // The Asuan branch of the acquisition: the reading string when the PLC raised item 99, else
    // empty. `previous` is the previous cycle's string (not handled twice). A read that fails
    // anywhere gives no string and its error, every time; newOutage marks the first poll of an
    // outage, so that a lost server gives one error row, not one per poll.
    AsuanReading LeituraEsteira(const QString &previous);
    // Reads item 98 back: its text, or nullopt when the read failed.
    std::optional<QString> readReady();
    // The tag client's text for the calling thread's last failure (empty when it gives none).
    QString lastError() const;

    const AsuanTags &tags() const { return m_tags; }
    QString vERRO() const;
    qint32 connectionHandle() const;
    int addedItems() const;
    // Handle table of one item index (0..31, 98, 99): position n - 1 holds the handle of the
    // n-th item added.
    std::array<qint32, 101> handles(int index) const;

private:
    void ConectarServidorOPC(const QString &server);
    bool AdicionarItemOPC(const QString &nome, int index, const ErrorRow &linha);
    // Reads every handle of `index` in turn; false on failure. Call with m_mutex held.
    bool readItem(int index, QString *valor);
    std::array<qint32, 101> *table(int index);
    void mon(const QString &t) const;

    template <typename T> T locked(const T &field) const {
        QMutexLocker lock(&m_mutex);
        return field;
    }

    mutable QMutex m_mutex;
    const TagLibrary *m_lib;
    AsuanTags m_tags;
    Monitor m_monitor;
    QString m_vERRO;
    qint32 myconnectionhandle = 0;
    qint32 mygrouphandle = 0;
    int mynumselecteditems = 0;
    std::array<std::array<qint32, 101>, 32> m_readHandles{};
    std::array<qint32, 101> myitemhandle98{};
    std::array<qint32, 101> myitemhandle99{};
    QDateTime mytimestamp;
    qint32 myquality = 0;
    bool m_readyWithdrawn = false;
    bool m_readFailing = false; // the last poll failed: the outage has its row already
    QString m_lastError;
    QString m_lastDtr; // the wait lines are logged when the value changes
};
