// Every text a form shows to be translated has a translation in each of the
// seven languages the plug-in ships, in the set that serves the form.
#include "HWPropPageManager.h"

#include <gtest/gtest.h>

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

}  // namespace
