/*
 * A pass through a named point runs the hook first, then the hang check, then the kill check. A
 * point named for both therefore hangs. The environment is read once, on first use, so only the
 * hook can change later.
 */
#include "CrashPoint.h"

#include <QByteArray>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {

struct Armed {
    QByteArray name;
    int letThrough = 0;
};

const Armed *armed() {
    static const Armed *point = []() -> const Armed * {
        const QByteArray value = qgetenv("ORVEX_CRASH_AFTER").trimmed();
        if (value.isEmpty())
            return nullptr;
        auto *a = new Armed;
        const int at = value.indexOf('@');
        a->name = at < 0 ? value : value.left(at);
        // The number is the pass that kills: "@3" stores 2, so two passes return; "@0" or text
        // that is no number stores 0, killing on the first.
        if (at >= 0)
            a->letThrough = qMax(0, value.mid(at + 1).toInt() - 1);
        return a;
    }();
    return point;
}

const QByteArray &hangPoint() {
    static const QByteArray point = qgetenv("ORVEX_HANG_AT").trimmed();
    return point;
}

[[noreturn]] void hangForGood() {
    for (;;)
        ::pause();
}

// Counts passes of the armed point only, over all threads together.
std::atomic<int> passes{0};

std::atomic<bool> hooked{false};
std::mutex hookMutex;
std::shared_ptr<const std::function<void(const char *)>> hook;

} // namespace

void setCrashPointHook(std::function<void(const char *name)> h) {
    std::lock_guard<std::mutex> lock(hookMutex);
    hook = h ? std::make_shared<const std::function<void(const char *)>>(std::move(h)) : nullptr;
    hooked.store(hook != nullptr);
}

void crashPoint(const char *name) {
    if (hooked.load()) {
        // This copy keeps the hook alive if another thread replaces it during the call.
        std::shared_ptr<const std::function<void(const char *)>> h;
        {
            std::lock_guard<std::mutex> lock(hookMutex);
            h = hook;
        }
        // Run outside the lock: a hook may wait, or pass another point.
        if (h)
            (*h)(name);
    }
    if (const QByteArray &hang = hangPoint(); !hang.isEmpty() && hang == name)
        hangForGood();
    const Armed *a = armed();
    if (!a || a->name != name)
        return;
    if (passes.fetch_add(1) < a->letThrough)
        return;
    ::kill(::getpid(), SIGKILL);
    std::abort(); // not reached
}
