#include "TagLibrary.h"

#include "module/ModuleSettings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QSettings>
#include <map>
#include <memory>

QString TagLibrary::ultimoErro() const {
    if (!GetOPCLastError)
        return QString();
    char buffer[512] = {};
    GetOPCLastError(buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

QString caminhoBibliotecaTags() {
    const QString env = qEnvironmentVariable("ORVEX_WTCLIENT_LIBRARY");
    if (!env.isEmpty())
        return env;
    const QString configurado = QSettings(ModuleSettings::file(), QSettings::IniFormat)
                                    .value(QStringLiteral("plc/library"))
                                    .toString();
    if (!configurado.isEmpty())
        return configurado;
    const QString pasta = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return pasta + QStringLiteral("/libWTClient.so");
}

namespace {

template <typename F> bool ligar(QLibrary &lib, const char *nome, F &destino, QString *erro) {
    destino = reinterpret_cast<F>(lib.resolve(nome));
    if (!destino && erro->isEmpty())
        *erro = lib.errorString();
    return destino != nullptr;
}

} // namespace

namespace {
QMutex mutexBibliotecas;
// Stand-ins a test registered, by path.
std::map<QString, const TagLibrary *> registradas;
} // namespace

void registrarBibliotecaTags(const QString &caminho, const TagLibrary *lib) {
    QMutexLocker lock(&mutexBibliotecas);
    if (lib)
        registradas[caminho] = lib;
    else
        registradas.erase(caminho);
}

const TagLibrary *carregarBibliotecaTags(QString *erro, const QString &caminho) {
    // Bound libraries by path; never unloaded, as the library keeps connections of its own.
    static std::map<QString, std::unique_ptr<TagLibrary>> carregadas;

    const QString arquivo = caminho.isEmpty() ? caminhoBibliotecaTags() : caminho;
    QMutexLocker lock(&mutexBibliotecas);
    if (const auto it = registradas.find(arquivo); it != registradas.end())
        return it->second;
    if (const auto it = carregadas.find(arquivo); it != carregadas.end())
        return it->second.get();
    if (!QFileInfo(arquivo).isFile()) {
        *erro = QStringLiteral("Ocorreu uma falha na carga da biblioteca dinâmica \"") + arquivo +
                QStringLiteral("\"!");
        return nullptr;
    }
    QLibrary lib(arquivo);
    if (!lib.load()) {
        *erro = lib.errorString();
        return nullptr;
    }
    auto t = std::make_unique<TagLibrary>();
    QString e;
    bool ok = ligar(lib, "ConnectOPC", t->ConnectOPC, &e);
    ok = ligar(lib, "AddOPCGroup", t->AddOPCGroup, &e) && ok;
    ok = ligar(lib, "NumberOfOPCItems", t->NumberOfOPCItems, &e) && ok;
    ok = ligar(lib, "GetOPCItemName", t->GetOPCItemName, &e) && ok;
    ok = ligar(lib, "AddOPCItem", t->AddOPCItem, &e) && ok;
    ok = ligar(lib, "ReadOPCItem", t->ReadOPCItem, &e) && ok;
    ok = ligar(lib, "ConvertFileTimeToVBDate", t->ConvertFileTimeToVBDate, &e) && ok;
    ok = ligar(lib, "WriteOPCItem", t->WriteOPCItem, &e) && ok;
    ok = ligar(lib, "RemoveOPCItem", t->RemoveOPCItem, &e) && ok;
    ok = ligar(lib, "RemoveOPCGroup", t->RemoveOPCGroup, &e) && ok;
    ok = ligar(lib, "DisconnectOPC", t->DisconnectOPC, &e) && ok;
    if (!ok) {
        *erro = e;
        return nullptr;
    }
    t->GetOPCLastError = reinterpret_cast<decltype(t->GetOPCLastError)>(lib.resolve("GetOPCLastError"));
    return carregadas.emplace(arquivo, std::move(t)).first->second.get();
}
