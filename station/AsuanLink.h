#pragma once

#include "TagLibrary.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <array>
#include <functional>

// PLC tag names of the station (orvex_pcp.parametro_balanca).
struct AsuanTags {
    QString TagServer, TagIdent, TagRead, TagWrite;
};

// The tags of an "Asuan" line through the tag client library: item 98 is the station's ready
// signal (TagWrite), item 99 the PLC's data-ready signal (TagIdent), items 0 to 31 hold the box's
// reading string one character code each (TagRead[i]). Set-up, writes and the disconnection come
// from the user-interface thread, reads from the reading thread; one lock orders them all.
class AsuanLink {
public:
    static constexpr int ItemPronto = 98;
    static constexpr int ItemIdentificador = 99;
    static constexpr int QtdeTagLeitura = 31;

    using Monitor = std::function<void(const QString &)>;
    // Writes a production-log error row for a set-up failure.
    using ErrorRow = std::function<void(const QString &)>;

    AsuanLink(const TagLibrary *lib, AsuanTags tags, Monitor monitor);

    // Connects and adds the items 98, 99, 0 ... 31 in this order. Failures leave vERRO (and the
    // error rows the caller writes through `linha`); the run may still start.
    void montar(const ErrorRow &linha);
    // Writes `valor` as automation text to the item added for `indice`; false when it failed.
    bool EscreverItemOPC(int indice, const QString &valor);
    // From now on the ready signal stays down: writes of "1" to item 98 are ignored.
    void retirarProntidao();
    // Removes the items and the group and disconnects; once, however often it is called.
    void DesconectarThread();

    // The Asuan branch of the acquisition: the reading string when the PLC raised item 99, else
    // empty. `anterior` is the previous cycle's string (not handled twice). A read failure sets
    // `erro` once per outage, so a lost server gives one error row, not one per poll.
    QString LeituraEsteira(const QString &anterior, QString *erro);

    const AsuanTags &tags() const { return m_tags; }
    QString vERRO() const;
    qint32 conexao() const;
    int itensAdicionados() const;
    // Handle table of one item index (0..31, 98, 99): position n - 1 holds the handle of the
    // n-th item added.
    std::array<qint32, 101> handles(int indice) const;

private:
    void ConectarServidorOPC(const QString &servidor);
    bool AdicionarItemOPC(const QString &nome, int indice, const ErrorRow &linha);
    // Reads every handle of `indice` in turn; false on failure. Call with m_mutex held.
    bool lerItem(int indice, QString *valor);
    std::array<qint32, 101> *tabela(int indice);
    void mon(const QString &t) const;

    mutable QMutex m_mutex;
    const TagLibrary *m_lib;
    AsuanTags m_tags;
    Monitor m_monitor;
    QString m_vERRO;
    qint32 myconnectionhandle = 0;
    qint32 mygrouphandle = 0;
    int mynumselecteditems = 0;
    std::array<std::array<qint32, 101>, 32> m_handlesLeitura{};
    std::array<qint32, 101> myitemhandle98{};
    std::array<qint32, 101> myitemhandle99{};
    QDateTime mytimestamp;
    qint32 myquality = 0;
    bool m_semProntidao = false;
    bool m_falhaLeitura = false; // the last poll failed: the outage has its error already
    QString m_ultimoDtr;         // the wait lines are logged when the value changes
};
