#pragma once

#include <mutex>

// The module-wide lock of port printing: a generator that prints to a printer port holds it for
// its whole run, so the runs of all generators of the process follow one another. Lockable, so
// std::unique_lock releases it on every way out.
class alignas(64) TFixCriticalSection {
public:
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::mutex m_mutex;
};

// The one lock of the process, made on first use and never released.
TFixCriticalSection &portPrintLock();
