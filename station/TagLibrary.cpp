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

template <typename F> bool bindEntry(QLibrary &lib, const char *nome, F &target, QString *error) {
    target = reinterpret_cast<F>(lib.resolve(nome));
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

    const QString arquivo = path.isEmpty() ? tagLibraryPath() : path;
    QMutexLocker lock(&librariesMutex);
    if (const auto it = registered.find(arquivo); it != registered.end())
        return it->second;
    if (const auto it = loaded.find(arquivo); it != loaded.end())
        return it->second.get();
    if (!QFileInfo(arquivo).isFile()) {
        *error = QStringLiteral("Ocorreu uma falha na carga da biblioteca dinâmica \"") + arquivo +
                 QStringLiteral("\"!");
        return nullptr;
    }
    QLibrary lib(arquivo);
    if (!lib.load()) {
        *error = lib.errorString();
        return nullptr;
    }
    auto t = std::make_unique<TagLibrary>();
    QString e;
    bool ok = bindEntry(lib, "ConnectOPC", t->ConnectOPC, &e);
    ok = bindEntry(lib, "AddOPCGroup", t->AddOPCGroup, &e) && ok;
    ok = bindEntry(lib, "NumberOfOPCItems", t->NumberOfOPCItems, &e) && ok;
    ok = bindEntry(lib, "GetOPCItemName", t->GetOPCItemName, &e) && ok;
    ok = bindEntry(lib, "AddOPCItem", t->AddOPCItem, &e) && ok;
    ok = bindEntry(lib, "ReadOPCItem", t->ReadOPCItem, &e) && ok;
    ok = bindEntry(lib, "ConvertFileTimeToVBDate", t->ConvertFileTimeToVBDate, &e) && ok;
    ok = bindEntry(lib, "WriteOPCItem", t->WriteOPCItem, &e) && ok;
    ok = bindEntry(lib, "RemoveOPCItem", t->RemoveOPCItem, &e) && ok;
    ok = bindEntry(lib, "RemoveOPCGroup", t->RemoveOPCGroup, &e) && ok;
    ok = bindEntry(lib, "DisconnectOPC", t->DisconnectOPC, &e) && ok;
    if (!ok) {
        *error = e;
        return nullptr;
    }
    t->GetOPCLastError = reinterpret_cast<decltype(t->GetOPCLastError)>(lib.resolve("GetOPCLastError"));
    return loaded.emplace(arquivo, std::move(t)).first->second.get();
}
