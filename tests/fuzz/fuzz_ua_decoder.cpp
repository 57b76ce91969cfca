// Any bytes as the body of any reply the tag client reads (the first byte picks the reply): each
// decoder returns or throws its own errors, and what it returns is no more than the bytes can hold.
#include "SecureChannel.h"
#include "UaBinary.h"
#include "UaClient.h"
#include "ValueConversion.h"

#include <cstdlib>
#include <cstring>

using namespace tagclient;
using namespace tagclient::ua;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t which = data[0];
    const std::span<const std::uint8_t> body(data + 1, size - 1);
    // Read and Write take the count of the request from the high bits.
    const std::size_t expected = 1 + (which >> 4);
    try {
        switch (which & 0x0F) {
        case 0:
            decodeCreateSessionResponse(body);
            break;
        case 1:
            decodeActivateSessionResponse(body);
            break;
        case 2:
            decodeCloseSessionResponse(body);
            break;
        case 3:
        case 4: {
            BrowsePage page = decodeBrowseResponse(body, (which & 0x0F) == 4);
            if (page.references.size() > body.size() / MinReferenceSize)
                std::abort();
            break;
        }
        case 5: {
            auto values = decodeReadResponse(body, expected);
            if (values.size() != expected)
                std::abort();
            for (const DataValue &dv : values) {
                WTVariant out;
                fillVariant(dv.value ? &*dv.value : nullptr, out);
                if (std::memchr(out.text, '\0', sizeof out.text) == nullptr)
                    std::abort();
            }
            break;
        }
        case 6:
            if (decodeWriteResponse(body, expected).size() != expected)
                std::abort();
            break;
        case 7:
            decodeAcknowledge(body);
            break;
        case 8:
            decodeErrorMessage(body);
            break;
        case 9:
            decodeOpenSecureChannelResponse(body);
            break;
        default: {
            Reader r(body);
            while (!r.atEnd())
                r.dataValue();
        }
        }
    } catch (const DecodeError &) {
    } catch (const UaError &) {
    }
    return 0;
}
