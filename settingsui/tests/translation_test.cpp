// Translations chosen by the system locale. Each run of this program has its
// language set by the test list; it starts without a Qt application, as a
// native property-sheet host does, so the plug-in makes one.
#include "HWPropPageManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>

#include <cstdlib>

namespace {

QString Expected(const char* name) { return QString::fromUtf8(getenv(name) ? getenv(name) : ""); }

TEST(Translations, TheSystemLanguageChoosesTheModuleAndDriverPageTexts) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(CHWPropPageManager::LoadTranslations());
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(CHWPropPageManager::AppCreated());
    EXPECT_EQ(QCoreApplication::translate("Global", "Driver settings"), Expected("EXPECT_PAGE_NAME"));
    EXPECT_EQ(QCoreApplication::translate("DriversConfig", "General"), Expected("EXPECT_GENERAL"));
    EXPECT_EQ(QCoreApplication::translate("CJqScannerQTModuleBase", "Default settings"),
              Expected("EXPECT_DEFAULT_SETTINGS"));
    // A status text of the scanner's calibration, as the calibrator passes it
    // through the module.
    EXPECT_EQ(QCoreApplication::translate("JqScannerQTModule", "Calibration completed successfully"),
              Expected("EXPECT_CALIBRATED"));

    // The module goes and comes back: the same translators serve again, the
    // driver page's set registered anew.
    CHWPropPageManager::ClearTranslationsLoaded();
    CHWPropPageManager::UnregisterDriverPageTranslations();
    EXPECT_FALSE(CHWPropPageManager::TranslatorsLoaded());
    EXPECT_TRUE(CHWPropPageManager::LoadTranslations());
    EXPECT_TRUE(CHWPropPageManager::TranslatorsLoaded());
    EXPECT_EQ(QCoreApplication::translate("DriversConfig", "General"), Expected("EXPECT_GENERAL"));

    delete QCoreApplication::instance();
}

TEST(Resources, TheDisplayFontIsARealBoldFontAndTheDriverSetIsCompiledIn) {
    int argc = 1;
    char name[] = "translations";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    int font = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/QuorvalSans-Bold.ttf"));
    ASSERT_NE(font, -1);
    EXPECT_FALSE(QFontDatabase::applicationFontFamilies(font).isEmpty());
    EXPECT_EQ(QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Missing.ttf")), -1);

    for (const char* lang : {"en", "de", "es", "pt", "ru", "fr", "it"}) {
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/translations/scannerwz_") + lang + ".qm")) << lang;
    }
    CHWPropPageManager::RegisterDriverPageTranslations();
    for (const char* lang : {"en", "de", "es", "pt", "ru", "fr", "it"}) {
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/translations/kirndriverconfigui_") + lang + ".qm")) << lang;
    }
    CHWPropPageManager::UnregisterDriverPageTranslations();
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/translations/kirndriverconfigui_de.qm")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/translations/scannerwz_de.qm")));
}

}  // namespace
