// The texts a program's code gives to tr(), as Qt's own extraction tool
// finds them in its sources: what each translation set must cover.
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <string>
#include <vector>

namespace translationtest {

struct SourceText {
    QString context, source, comment;
};

// Runs the extraction tool over the folder into scratch (a file the build
// tree owns, written afresh) and reads what it found; error says why not.
inline std::vector<SourceText> ExtractSourceTexts(const QString& tool, const QString& folder, const QString& scratch,
                                                  std::string* error) {
    std::vector<SourceText> texts;
    QFile::remove(scratch);
    QProcess extract;
    extract.setProcessChannelMode(QProcess::MergedChannels);
    extract.start(tool, {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"), folder,
                         QStringLiteral("-ts"), scratch});
    if (!extract.waitForFinished(120000) || extract.exitStatus() != QProcess::NormalExit || extract.exitCode() != 0) {
        *error = "the extraction tool failed: " + extract.readAll().toStdString();
        return texts;
    }
    QFile file(scratch);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "the extraction tool wrote nothing";
        return texts;
    }
    QXmlStreamReader xml(&file);
    QString context;
    SourceText text;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (xml.name() == QLatin1String("message")) {
                text = SourceText{context, {}, {}};
            } else if (xml.name() == QLatin1String("source")) {
                text.source = xml.readElementText();
            } else if (xml.name() == QLatin1String("comment")) {
                text.comment = xml.readElementText();
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("message")) {
            texts.push_back(text);
        }
    }
    file.close();
    QFile::remove(scratch);
    if (xml.hasError()) *error = "the extraction tool's output is not readable: " + xml.errorString().toStdString();
    return texts;
}

}  // namespace translationtest
