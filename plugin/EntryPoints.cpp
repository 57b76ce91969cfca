#include "EntryPoints.h"

#include "ModuleGlobals.h"
#include "U_Erro.h"
#include "forms/WidgetMessageSink.h"
#include "labels/GeraEtiquetaTesteira.h"
#include "labels/LabelFailure.h"
#include "labels/PrinterOutput.h"
#include "module/AppError.h"
#include "module/DbQuery.h"
#include "module/ExceptionHandler.h"
#include "module/Messages.h"
#include "module/U_Datamodule_Library.h"
#include "module/U_ORVEX.h"
#include "plugin/PagePrinter.h"
#include "station/window/U_ProducaoAutomatizada.h"

#include <QApplication>
#include <QDebug>
#include <memory>

namespace {

using namespace std::chrono_literals;

TDataModule_Library *dataModuleObject = nullptr;
QPointer<TF_ProducaoAutomatizada> stationWindowObject;
// The message windows, when the host left the messages to the module and there is a screen.
WidgetMessageSink *widgetMessages = nullptr;
// How long the module waits for running label generators when it unloads before it says so.
constexpr auto GeneratorJoinLimit = 10s;

// The error dialog, made on the first error: it needs the host's application object.
QPointer<TF_Erro> errorDialogObject;

// The C entry points must not let an exception reach the host.
template <typename F> void atTheEdge(const char *entryPoint, F &&body) {
    try {
        body();
    } catch (...) {
        try {
            ExceptionHandler::handleCurrent();
        } catch (...) {
            qCritical() << "Erro não tratado em" << entryPoint;
        }
    }
}

} // namespace

void Module::load() {
    if (dataModuleObject)
        return;
    dataModuleObject = new TDataModule_Library(QString(), qApp);
    PagePrinter::install();
    // A label failure is shown in the standard message window, and the label's run waits for the
    // operator, as at a station with a label printer.
    LabelNotices::setHandler([](const LabelFailure &f) {
        Messages::show(MessageKind::Standard, QStringLiteral("Mensagem"), f.text, f.fontSize);
    });
}

TF_Erro *Module::errorDialog() {
    if (!errorDialogObject) {
        errorDialogObject = new TF_Erro;
        errorDialogObject->ShowWindows = QGuiApplication::platformName() != QLatin1String("offscreen");
    }
    return errorDialogObject.data();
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
    // Label runs still printing are joined before the code they run goes away.
    TGeraEtiquetaTesteira::joinRuns(GeneratorJoinLimit);
    LabelNotices::setHandler(nullptr);
    setTextPagePrinter(nullptr);
    ExceptionHandler::remove();
    delete errorDialogObject.data();
    if (widgetMessages) {
        Messages::set(nullptr);
        delete widgetMessages;
        widgetMessages = nullptr;
    }
    TDataModule_Library *dm = dataModuleObject;
    dataModuleObject = nullptr;
    delete dm;
}

bool Module::clocksAgree(const QDateTime &server, const QDateTime &local) {
    const qint64 limit = 3 * 3600; // 0.125 day
    return !(server.addSecs(-limit) > local) && !(server.addSecs(limit) < local);
}

void DBSync(void *, void *handle, void *) {
    atTheEdge("DBSync", [&] {
        Module::load();
        TDataModule_Library *dm = Module::dataModule();
        if (!Messages::isSet() && QGuiApplication::platformName() != QLatin1String("offscreen")) {
            widgetMessages = new WidgetMessageSink(qApp);
            Messages::set(widgetMessages);
        }
        ExceptionHandler::install(
            [](const QString &message) { Module::errorDialog()->Translate(nullptr, message); });
        if (!handle)
            throw AppError(QStringLiteral("DBSync: nenhuma conexão com o banco de dados foi informada."));
        const QString hostConnection = QString::fromUtf8(static_cast<const char *>(handle));
        dm->Database1.unbind();
        dm->Database1.bindHandle(hostConnection);
        const QString params = ParametrosSessaoBDE();
        dm->Database1.unbind();
        dm->Database1.replaceParams(params);
        dm->Database1.bindHandle(hostConnection);
        bool ok = false;
        const int language = dm->Database1.param(QStringLiteral("LANGUAGE")).toInt(&ok);
        dm->siLangDispatcher_Main.ActiveLanguage = ok ? language : 1;
    });
}

void Ex_F_ProducaoAutomatizada(void *, bool modal) {
    atTheEdge("Ex_F_ProducaoAutomatizada", [&] {
        Module::load();
        auto window = std::make_unique<TF_ProducaoAutomatizada>();
        Module::setStationWindow(window.get());
        // Instants, so that a session time zone other than the station's does not move the server.
        const QDateTime server = QDateTime::fromSecsSinceEpoch(serverEpochSeconds());
        const QDateTime local = QDateTime::currentDateTime();
        if (!modal) {
            window->setAttribute(Qt::WA_DeleteOnClose);
            window.release()->show();
            return;
        }
        if (!Module::clocksAgree(server, local))
            Messages::warning(QStringLiteral("Data/hora do servidor é muito diferente do computador local."));
        else
            window->exec();
    });
}

void LibExit() {
    atTheEdge("LibExit", [] { Module::release(); });
}
