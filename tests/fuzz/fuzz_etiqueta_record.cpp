// Any bytes read back as a label record: refused or read, never a crash, a hang or an allocation
// larger than the bytes; a record it reads writes back to the same bytes.
#include "labels/EtiquetaRecord.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<TEtiqueta> etiqueta = etiquetaFromBytes(bytes);
    if (etiqueta && etiquetaToBytes(*etiqueta) != bytes)
        std::abort();
    return 0;
}
