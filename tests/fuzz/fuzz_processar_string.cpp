// Any layout and any texts: the decoder never fails, keeps a finite weight and, when it refuses
// a text, keeps the weight it had.
#include "FuzzInput.h"

#include "devices/U_RotinaBalanca.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    TBalanca balanca;
    balanca.setPosicaoInicioPeso(in.take<int8_t>());
    balanca.setTamanhoPeso(in.take<int8_t>());
    balanca.setCasasDecimaisPeso(in.take<int16_t>());
    balanca.setPosicaoCaracterEstabilizacao(in.take<int8_t>());
    balanca.setCaracterPesoEstavel(QString(QChar(in.take<uint8_t>())));
    balanca.setUtilizaEstabilizacaoBalanca(in.take<int8_t>() % 3);
    balanca.setQuantidadeVerificacoesPeso(in.take<int8_t>());
    balanca.setUtilizaProtocoloPrt1(in.take<uint8_t>() & 1);
    balanca.setTamanhoBuffer(in.take<int8_t>());
    for (const QString &texto : in.texts('\n')) {
        const long double antes = balanca.Peso();
        balanca.processarString(texto);
        if (!std::isfinite(balanca.Peso()))
            std::abort();
        if (!balanca.StringProcessada() && balanca.Peso() != antes)
            std::abort();
        if (balanca.UtilizaProtocoloPrt1() && balanca.StringProcessada() && !balanca.PesoEstavel())
            std::abort();
    }
    return 0;
}
