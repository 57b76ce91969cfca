#pragma once

#include <chrono>
#include <mutex>

// The module-wide lock of port printing: a generator that prints to a printer port holds it for
// its whole run, so the runs of all generators of the process follow one another. Lockable, so
// std::unique_lock releases it on every way out; timed, so a run waiting for it can still stop.
class alignas(64) TFixCriticalSection {
public:
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }
    template <class Rep, class Period> bool try_lock_for(const std::chrono::duration<Rep, Period> &d) {
        return m_mutex.try_lock_for(d);
    }

private:
    std::timed_mutex m_mutex;
};

// The one lock of the process, made on first use and never released.
TFixCriticalSection &portPrintLock();
