/*
 * Gives each caller the same lock, built on the first call.
 */
#include "TravaImpressao.h"

TFixCriticalSection &TravaImpressaoPorta() {
    static TFixCriticalSection *trava = new TFixCriticalSection;
    return *trava;
}
