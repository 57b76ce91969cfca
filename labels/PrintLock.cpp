/*
 * Hands out one lock, which no static destructor destroys at exit.
 */
#include "PrintLock.h"

TFixCriticalSection &portPrintLock() {
    static TFixCriticalSection *trava = new TFixCriticalSection;
    return *trava;
}
