#include "TagLibrary.h"

#include "module/ModuleSettings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QSettings>
#include <map>
#include <memory>

QString TagLibrary::lastError() const {
    if (!GetOPCLastError)
        return QString();
    char buffer[512] = {};
    GetOPCLastError(buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

QString tagLibraryPath() {
    const QString env = qEnvironmentVariable("ORVEX_WTCLIENT_LIBRARY");
    if (!env.isEmpty())
        return env;
    const QString configured = QSettings(ModuleSettings::file(), QSettings::IniFormat)
                                   .value(QStringLiteral("plc/library"))
                                   .toString();
    if (!configured.isEmpty())
        return configured;
    const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return folder + QStringLiteral("/libWTClient.so");
}

namespace {

template <typename F> bool bindEntry(QLibrary &lib, const char *name, F &target, QString *error) {
    target = reinterpret_cast<F>(lib.resolve(name));
    // Keeps the text of the first failure; later missing names do not overwrite it.
    if (!target && error->isEmpty())
        *error = lib.errorString();
    return target != nullptr;
}

} // namespace

namespace {
QMutex librariesMutex;
// Stand-ins a test registered, by path.
std::map<QString, const TagLibrary *> registered;
} // namespace

void registerTagLibrary(const QString &path, const TagLibrary *lib) {
    QMutexLocker lock(&librariesMutex);
    if (lib)
        registered[path] = lib;
    else
        registered.erase(path);
}

const TagLibrary *loadTagLibrary(QString *error, const QString &path) {
    // Bound libraries by path; never unloaded, as the library keeps connections of its own.
    static std::map<QString, std::unique_ptr<TagLibrary>> loaded;

    const QString file = path.isEmpty() ? tagLibraryPath() : path;
    QMutexLocker lock(&librariesMutex);
    if (const auto it = registered.find(file); it != registered.end())
        return it->second;
    if (const auto it = loaded.find(file); it != loaded.end())
        return it->second.get();
    if (!QFileInfo(file).isFile()) {
        *error = QStringLiteral("Ocorreu uma falha na carga da biblioteca dinâmica \"") + file +
                 QStringLiteral("\"!");
        return nullptr;
    }
    // A QLibrary going out of scope does not unload what it loaded, so the bound pointers outlive
    // this local object.
    QLibrary lib(file);
    if (!lib.load()) {
        *error = lib.errorString();
        return nullptr;
    }
    auto t = std::make_unique<TagLibrary>();
    QString e;
    bool ok = true;
// bindEntry stands left of && so each name is still tried after one has failed.
#define ORVEX_BIND_TAG_ENTRY(name) ok = bindEntry(lib, #name, t->name, &e) && ok;
    ORVEX_TAG_ENTRY_POINTS(ORVEX_BIND_TAG_ENTRY)
#undef ORVEX_BIND_TAG_ENTRY
    if (!ok) {
        *error = e;
        return nullptr;
    }
    // Bound outside the list: when it is missing the load still succeeds and lastError() gives an
    // empty text.
    t->GetOPCLastError = reinterpret_cast<decltype(t->GetOPCLastError)>(lib.resolve("GetOPCLastError"));
    return loaded.emplace(file, std::move(t)).first->second.get();
}
