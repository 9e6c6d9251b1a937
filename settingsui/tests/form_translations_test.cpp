// Every text a form shows to be translated has a translation in each of the
// seven languages the plug-in ships, in the set that serves the form.
#include "HWPropPageManager.h"
#include "ui_JqScannerQTModuleConfigPanel.h"
#include "support/source_texts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTranslator>
#include <QXmlStreamReader>

#include <utility>
#include <vector>

namespace {

// The form's translation context (its class) and its translatable texts.
std::pair<QString, std::vector<QString>> FormTexts(const QString& path) {
    std::pair<QString, std::vector<QString>> form;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return form;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("class") && form.first.isEmpty()) {
            form.first = xml.readElementText();
        } else if (xml.name() == QLatin1String("string") &&
                   xml.attributes().value(QLatin1String("notr")) != QLatin1String("true")) {
            const QString text = xml.readElementText();
            if (!text.isEmpty()) form.second.push_back(text);
        }
    }
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return form;
}

TEST(FormTranslations, EveryTextOfEachFormIsTranslatedInEachLanguage) {
    const struct {
        const char* form;
        const char* set;
    } forms[] = {
        {"JqScannerQTModuleConfigPanel.ui", "scannerwz"},
        {"AppsConfig.ui", "scannerwz"},
        {"DriversConfig.ui", "kirndriverconfigui"},
    };
    CHWPropPageManager::RegisterDriverPageTranslations();
    for (const auto& entry : forms) {
        const auto [context, texts] = FormTexts(QStringLiteral(FORMS_DIR "/") + entry.form);
        ASSERT_FALSE(context.isEmpty()) << entry.form;
        ASSERT_FALSE(texts.empty()) << entry.form;
        for (const char* language : {"en", "de", "es", "pt", "ru", "fr", "it"}) {
            QTranslator translator;
            ASSERT_TRUE(translator.load(QStringLiteral(":translations/") + entry.set + "_" + language))
                << entry.set << " " << language;
            for (const QString& text : texts) {
                EXPECT_FALSE(translator.translate(context.toUtf8().constData(), text.toUtf8().constData()).isEmpty())
                    << entry.form << " in " << language << ": \"" << text.toStdString() << "\"";
            }
        }
    }
    CHWPropPageManager::UnregisterDriverPageTranslations();
}

// The texts the plug-in's code shows (error boxes, tips, words put into
// other texts) are translated too, each in one of the two sets.
TEST(SourceTranslations, EveryTextThePlugInsCodeShowsIsTranslatedInEachLanguage) {
    std::string error;
    const auto texts = translationtest::ExtractSourceTexts(QStringLiteral(LUPDATE_PROGRAM), QStringLiteral(SOURCES_DIR),
                                                           QStringLiteral(SCRATCH_DIR "/plugin_source_texts.ts"), &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_GT(texts.size(), 20u);
    CHWPropPageManager::RegisterDriverPageTranslations();
    for (const char* language : {"en", "de", "es", "pt", "ru", "fr", "it"}) {
        QTranslator module, driver;
        ASSERT_TRUE(module.load(QStringLiteral(":translations/scannerwz_") + language)) << language;
        ASSERT_TRUE(driver.load(QStringLiteral(":translations/kirndriverconfigui_") + language)) << language;
        for (const auto& text : texts) {
            const QByteArray context = text.context.toUtf8(), source = text.source.toUtf8(),
                             comment = text.comment.toUtf8();
            const char* disambiguation = comment.isEmpty() ? nullptr : comment.constData();
            EXPECT_TRUE(!module.translate(context.constData(), source.constData(), disambiguation).isEmpty() ||
                        !driver.translate(context.constData(), source.constData(), disambiguation).isEmpty())
                << text.context.toStdString() << " in " << language << ": \"" << text.source.toStdString() << "\"";
        }
    }
    CHWPropPageManager::UnregisterDriverPageTranslations();
}

// A translator that marks every text of the device settings form it is asked for.
class MarkingTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (QLatin1String(context) != QLatin1String("JqScannerQTModuleConfigPanel")) return QString();
        return QStringLiteral("<%1>").arg(QString::fromUtf8(source));
    }
    bool isEmpty() const override { return false; }
};

// Of the counters' placeholders, the pad and roller counts go through the
// form's translation; the other counts, the serial number, the versions and
// the date stay as the set-up step puts them.
TEST(FormTranslations, PadAndRollerCountPlaceholdersAreTranslatedTheOthersAreNot) {
    MarkingTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    QWidget form;
    Ui::JqScannerQTModuleConfigPanel ui;
    ui.setupUi(&form);
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(ui.m_panelCfgAboutPadCtVal->text(), QStringLiteral("<XXXX>"));
    EXPECT_EQ(ui.m_panelCfgAboutRollerCtVal->text(), QStringLiteral("<X>"));
    EXPECT_EQ(ui.m_panelCfgAboutPadCtHdr->text(), QStringLiteral("<Pad scan:>"));
    const std::pair<QLabel*, const char*> untranslated[] = {
        {ui.m_panelCfgAboutSxCtVal, "XXXX"},
        {ui.m_panelCfgAboutDxCtVal, "X"},
        {ui.m_panelCfgAboutJamCtVal, "X"},
        {ui.m_panelCfgAboutSerNumVal, "XXXXXXXXXXXXXXXXXXXXXXX"},
        {ui.m_panelCfgAboutDrvVersionVal, "X, XXXX, X, XX"},
        {ui.m_panelCfgAboutTwainVersionVal, "X, X, X, XXXX"},
        {ui.m_panelCfgAboutDofsVal, "XXXX XX XX"},
    };
    for (const auto& [label, text] : untranslated)
        EXPECT_EQ(label->text(), QString::fromLatin1(text)) << label->objectName().toStdString();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Scanner Config Panel"));
}

}  // namespace
