// The process-wide state of the plug-in's pages: whether the plug-in made the
// Qt application, and the three translators with the system locale's language.
#pragma once

class CHWPropPageManager {
public:
    // Makes the Qt application when the host has none and installs the
    // translators that exist for the system language; true always.
    static bool LoadTranslations();

    // The driver page's translations are compiled in but registered only
    // while pages use them.
    static void RegisterDriverPageTranslations();
    static void UnregisterDriverPageTranslations();
    // Lets the next LoadTranslations install the translators again.
    static void ClearTranslationsLoaded();

    static bool AppCreated();
    static void SetAppCreated(bool created);
    static bool TranslatorsLoaded();
};
