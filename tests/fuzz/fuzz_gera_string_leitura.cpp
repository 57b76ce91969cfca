// Any frame length, start code and chunks: the framer never fails, and every frame it returns
// has exactly the frame length.
#include "FuzzInput.h"

#include "devices/U_RotinaBalanca.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    TBalanca balanca;
    const auto tamanho = in.take<int16_t>();
    balanca.setTamanhoBuffer(tamanho);
    balanca.setCaracterInicioString(in.take<int32_t>());
    const qsizetype esperado = tamanho > 0 ? tamanho : 25;
    for (const QString &pedaco : in.texts('\xff')) {
        const QString quadro = balanca.geraStringLeitura(pedaco);
        if (!quadro.isEmpty() && quadro.size() != esperado)
            std::abort();
    }
    return 0;
}
