#pragma once

#include <QDateTime>
#include <QPointer>

class TDataModule_Library;
class TF_ProducaoAutomatizada;
class TF_Erro;

// The module-wide objects. They are made on the first call of an entry point rather than when the
// library is loaded: widgets need the host's application object, which a test that links the
// library directly has not made yet at load time.
namespace Module {
void load();
bool isLoaded();
TDataModule_Library *dataModule();
// The station window of the latest Ex_F_ProducaoAutomatizada call, or null once it is gone.
TF_ProducaoAutomatizada *stationWindow();
void setStationWindow(TF_ProducaoAutomatizada *window);
void release();
// The error dialog that Translate runs in; made on first use, released by release().
TF_Erro *errorDialog();

// True when the server clock and the local clock are within 0.125 day of each other.
bool clocksAgree(const QDateTime &server, const QDateTime &local);
} // namespace Module
