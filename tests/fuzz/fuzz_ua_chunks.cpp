// Any bytes as what the server sends after a request, read as the secure channel reads them: a
// chunk header, then as many bytes as it gives; ERR messages decoded, MSG chunks joined into the
// response, which is decoded as a Read reply. Nothing past the limits is ever kept.
#include "SecureChannel.h"
#include "UaBinary.h"
#include "UaClient.h"

#include <cstdlib>

using namespace tagclient::ua;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    // Small limits, so that small inputs reach their edges.
    const std::uint32_t receiveBuffer = 8 + (std::uint32_t(data[0]) << 4);
    const std::size_t maxMessage = (std::size_t(data[1]) + 1) << 4;
    const std::size_t maxChunks = 1 + (data[1] & 0x07);
    ResponseCollector collector(1, 1, maxMessage, maxChunks);
    std::span<const std::uint8_t> stream(data + 2, size - 2);
    try {
        while (stream.size() >= ChunkHeaderSize) {
            ChunkHeader h = checkChunkHeader(stream.first(ChunkHeaderSize), receiveBuffer);
            if (h.size > receiveBuffer || h.size < ChunkHeaderSize)
                std::abort();
            if (h.size > stream.size())
                return 0; // the channel would wait for the rest
            const auto chunk = stream.first(h.size);
            stream = stream.subspan(h.size);
            if (h.messageType == "ERR") {
                decodeErrorMessage(chunk.subspan(ChunkHeaderSize));
                return 0;
            }
            switch (collector.add(chunk)) {
            case ResponseCollector::Result::Complete: {
                const Bytes message = collector.take();
                if (message.size() > maxMessage)
                    std::abort();
                decodeReadResponse(message, 1);
                return 0;
            }
            case ResponseCollector::Result::Aborted:
                return 0;
            case ResponseCollector::Result::Incomplete:
            case ResponseCollector::Result::Skipped:
                break;
            }
        }
    } catch (const DecodeError &) {
    } catch (const UaError &) {
    }
    return 0;
}
