// Translators chosen by the system locale, installed once per process; the
// last installed is searched first: driver page, then alternate, then module.
#include "HWPropPageManager.h"

#include "qtwinmigrate/qmfcapp.h"

#include <platform/modules.h>

#include <QCoreApplication>
#include <QLocale>
#include <QResource>
#include <QTranslator>

extern const unsigned char kDriverPageTranslationResources[];

namespace {

struct TranslationState {
    // Members go in reverse order at unload: alternate, module, driver page.
    QTranslator driverPage;
    QTranslator module;
    QTranslator alternate;
    bool appCreated = false;
    bool translatorsLoaded = false;
    bool driverPageRegistered = false;

    ~TranslationState() {
        // The library is leaving the process: the driver set goes with it.
        if (driverPageRegistered) QResource::unregisterResource(kDriverPageTranslationResources);
        translatorsLoaded = false;
    }
};

TranslationState& State() {
    static TranslationState state;
    return state;
}

void LoadAndInstall(QTranslator& translator, const QString& name) {
    if (translator.load(name)) QCoreApplication::installTranslator(&translator);
}

}  // namespace

bool CHWPropPageManager::LoadTranslations() {
    TranslationState& state = State();
    if (!state.appCreated) state.appCreated = QMfcApp::pluginInstance(GetModuleHandleW(nullptr));
    const QString language = QLocale::system().name().left(2);
    if (state.translatorsLoaded) return true;
    LoadAndInstall(state.module, QStringLiteral(":translations/scannerwz_") + language);
    // Another module of the process may offer these; the plug-in ships none.
    LoadAndInstall(state.alternate, QStringLiteral(":flatbed_translations/scannerwz_") + language);
    RegisterDriverPageTranslations();
    LoadAndInstall(state.driverPage, QStringLiteral(":translations/kirndriverconfigui_") + language);
    state.translatorsLoaded = true;
    return true;
}

void CHWPropPageManager::RegisterDriverPageTranslations() {
    TranslationState& state = State();
    if (state.driverPageRegistered) return;
    state.driverPageRegistered = QResource::registerResource(kDriverPageTranslationResources);
}

void CHWPropPageManager::UnregisterDriverPageTranslations() {
    TranslationState& state = State();
    if (!state.driverPageRegistered) return;
    QResource::unregisterResource(kDriverPageTranslationResources);
    state.driverPageRegistered = false;
}

void CHWPropPageManager::ClearTranslationsLoaded() { State().translatorsLoaded = false; }
bool CHWPropPageManager::AppCreated() { return State().appCreated; }
void CHWPropPageManager::SetAppCreated(bool created) { State().appCreated = created; }
bool CHWPropPageManager::TranslatorsLoaded() { return State().translatorsLoaded; }
