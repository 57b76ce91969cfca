#include "CrashPoint.h"

#include <QByteArray>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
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
        if (at >= 0)
            a->letThrough = qMax(0, value.mid(at + 1).toInt() - 1);
        return a;
    }();
    return point;
}

std::atomic<int> passes{0};

} // namespace

void crashPoint(const char *name) {
    const Armed *a = armed();
    if (!a || a->name != name)
        return;
    if (passes.fetch_add(1) < a->letThrough)
        return;
    ::kill(::getpid(), SIGKILL);
    std::abort(); // not reached
}
