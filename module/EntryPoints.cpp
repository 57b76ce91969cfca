/*
 * Holds the module's process-wide objects and the functions the host calls. DBSync() creates the
 * data module, chooses where messages and errors go and binds Database1 to the host's connection;
 * Ex_F_ProducaoAutomatizada() opens the station window; LibExit() undoes the set-up. Opening the
 * window loads the data module if needed but binds no connection, which is left to DBSync().
 */
#include "EntryPoints.h"

#include "ExceptionHandler.h"
#include "Messages.h"
#include "ModuleGlobals.h"
#include "U_Datamodule_Library.h"
#include "U_ORVEX.h"
#include "forms/WidgetMessageSink.h"
#include "station/U_ProducaoAutomatizada.h"

#include <QApplication>
#include <QLocale>

namespace {
TDataModule_Library *dataModuleObject = nullptr;
// Turns null by itself when the window is deleted, so stationWindow() never returns a dangling
// pointer.
QPointer<TF_ProducaoAutomatizada> stationWindowObject;
// The message windows, when the host left the messages to the module and there is a screen.
WidgetMessageSink *widgetMessages = nullptr;
} // namespace

void Module::load() {
    if (dataModuleObject)
        return;
    dataModuleObject = new TDataModule_Library(QString(), qApp);
}

bool Module::isLoaded() {
    return dataModuleObject != nullptr;
}

TDataModule_Library *Module::dataModule() {
    load();
    return dataModuleObject;
}

TF_ProducaoAutomatizada *Module::stationWindow() {
    return stationWindowObject.data();
}

void Module::setStationWindow(TF_ProducaoAutomatizada *window) {
    stationWindowObject = window;
}

void Module::release() {
    // The order matters: the installed handler shows through Messages, and the sink is unset
    // before it is deleted so that later messages go to the recording sink.
    ExceptionHandler::remove();
    if (widgetMessages) {
        Messages::set(nullptr);
        delete widgetMessages;
        widgetMessages = nullptr;
    }
    TDataModule_Library *dm = dataModuleObject;
    // Cleared first, so that isLoaded() is already false while the destructor runs.
    dataModuleObject = nullptr;
    delete dm;
}

bool Module::clocksAgree(const QDateTime &server, const QDateTime &local) {
    const qint64 limit = 3 * 3600; // 0.125 day
    // Both limits are included: with the server at 12:00:00, local times from 09:00:00 to 15:00:00
    // agree and 15:00:01 does not.
    return !(server.addSecs(-limit) > local) && !(server.addSecs(limit) < local);
}

void DBSync(void *, void *handle, void *) {
    Module::load();
    TDataModule_Library *dm = Module::dataModule();
    // A sink set by the host is left alone.
    if (!Messages::isSet() && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        widgetMessages = new WidgetMessageSink(qApp);
        Messages::set(widgetMessages);
    }
    ExceptionHandler::install([](const QString &message) {
        Messages::show(MessageKind::Error, QStringLiteral("Mensagem"), message);
    });
    const QString hostConnection = QString::fromUtf8(static_cast<const char *>(handle));
    dm->Database1.unbind();
    dm->Database1.bindHandle(hostConnection);
    // The session parameters are fetched while the first binding is in place, then replaced while
    // unbound, so that the second binding runs with them.
    const QString params = ParametrosSessaoBDE();
    dm->Database1.unbind();
    dm->Database1.replaceParams(params);
    dm->Database1.bindHandle(hostConnection);
    bool ok = false;
    const int language = dm->Database1.param(QStringLiteral("LANGUAGE")).toInt(&ok);
    // A missing or non-numeric LANGUAGE selects 1.
    dm->siLangDispatcher_Main.ActiveLanguage = ok ? language : 1;
}

void Ex_F_ProducaoAutomatizada(void *, bool modal) {
    Module::load();
    auto *window = new TF_ProducaoAutomatizada();
    Module::setStationWindow(window);
    const QDateTime server = DataHoraServidor();
    const QDateTime local = QDateTime::currentDateTime();
    if (!modal) {
        // Shown without waiting, the window outlives this call and deletes itself on closing; the
        // modal path deletes it below.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        return;
    }
    if (!Module::clocksAgree(server, local))
        Messages::warning(QStringLiteral("Data/hora do servidor é muito diferente do computador local."));
    else
        window->exec();
    delete window;
}

void LibExit() {
    Module::release();
}
