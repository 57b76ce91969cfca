// Any start and stop strings and any byte stream: packets never carry the stop string and what
// the splitter keeps between chunks stays bounded.
#include "FuzzInput.h"

#include "devices/PacketSplitter.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    QList<QString> partes = in.texts('\xff');
    if (partes.size() < 3)
        return 0;
    PacketSplitter splitter;
    const QString inicio = partes.takeFirst().left(4);
    const QString fim = partes.takeFirst().left(4);
    splitter.setStartString(inicio);
    splitter.setStopString(fim);
    qsizetype pedacoAtual = 0;
    QObject::connect(&splitter, &PacketSplitter::packet, [&](const QString &pacote) {
        if (!fim.isEmpty() && pacote.contains(fim))
            std::abort();
        // What waits between chunks is bounded, so a packet is at most that plus one chunk.
        if (pacote.size() > PacketSplitter::MaximumPacket + pedacoAtual)
            std::abort();
    });
    for (const QString &pedaco : std::as_const(partes)) {
        pedacoAtual = pedaco.size();
        splitter.feed(pedaco.toLatin1());
    }
    return 0;
}
