// The calibrator's translations: chosen by the system's language for other
// vendors' devices, none for the maker's own.
#include "CalibratorTranslation.h"
#include "HALWrapper.h"
#include "KirnScannerCalibrator.h"
#include "support/source_texts.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

// Each case loads a translator for its vendor and locale, then compares one text of the dialog and
// one of the wrapper, since tr() looks texts up by class.
TEST(CalibratorTranslation, TheLanguageOfTheSystemPicksTheTextsAndTheMakersDevicesKeepTheirOwn) {
    struct Case {
        const wchar_t* vendor;
        const char* locale;
        // When false, title and notFound hold the English source texts, because tr() gives back
        // its argument when no installed translator knows it.
        bool loaded;
        const char* title;
        const char* notFound;
    };
    // The last row repeats the first one's de_DE, so only the vendor can account for its English
    // texts.
    const Case cases[] = {
        {L"Quorval Incorporated", "de_DE", true, "Scannerkalibrierung", "Der Scanner wurde in der Registrierung nicht gefunden"},
        {L"Quorval Incorporated", "fr_FR", true, "Calibrage du scanner", "Le scanner est introuvable dans le registre"},
        {L"Quorval Incorporated", "zh_CN", false, "Scanner Calibration", "Scanner could not be found in the registry"},
        {L"Lumeran", "de_DE", false, "Scanner Calibration", "Scanner could not be found in the registry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        QTranslator translator;
        ASSERT_EQ(LoadCalibratorTranslation(translator, c.vendor, QString::fromLatin1(c.locale)), c.loaded);
        if (c.loaded) QCoreApplication::installTranslator(&translator);
        EXPECT_EQ(KirnScannerCalibrator::tr("Scanner Calibration"), QString::fromUtf8(c.title));
        EXPECT_EQ(CHALWrapper::tr("Scanner could not be found in the registry"), QString::fromUtf8(c.notFound));
        // Taken out before the next case, so that German texts cannot answer for a row that
        // expects English; without an installed translator this does nothing.
        QCoreApplication::removeTranslator(&translator);
    }
}

// Every text the calibrator's code shows is in each language it ships.
TEST(CalibratorTranslation, EveryTextTheCodeShowsIsTranslatedInEachLanguage) {
    std::string error;
    const auto texts =
        translationtest::ExtractSourceTexts(QStringLiteral(LUPDATE_PROGRAM), QStringLiteral(CALIBRATOR_SOURCES_DIR),
                                            QStringLiteral(SCRATCH_DIR "/calibrator_source_texts.ts"), &error);
    ASSERT_TRUE(error.empty()) << error;
    // An extraction that found nothing would let the loops below pass without checking a text.
    ASSERT_GT(texts.size(), 10u);
    for (const char* language : {"en", "de", "es", "pt", "ru", "fr", "it"}) {
        QTranslator translator;
        // The translator is loaded but not installed: the texts are asked of it directly, one
        // language at a time.
        ASSERT_TRUE(translator.load(QStringLiteral(":translations/kirnscannercalibrator_") + language)) << language;
        for (const auto& text : texts) {
            const QByteArray context = text.context.toUtf8(), source = text.source.toUtf8(),
                             comment = text.comment.toUtf8();
            // A missing text comes back empty here, whereas tr() would hide the gap by showing the
            // English source.
            EXPECT_FALSE(translator
                             .translate(context.constData(), source.constData(),
                                        comment.isEmpty() ? nullptr : comment.constData())
                             .isEmpty())
                << text.context.toStdString() << " in " << language << ": \"" << text.source.toStdString() << "\"";
        }
    }
}

}  // namespace
