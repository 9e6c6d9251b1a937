/*
 * Loads the translation resource for a two-letter language, "de_AT" giving
 * kirnscannercalibrator_de, unless the vendor contains the maker's name.
 */
#include "CalibratorTranslation.h"

#include <QTranslator>

bool LoadCalibratorTranslation(QTranslator& translator, const std::wstring& vendor, const QString& localeName) {
    if (vendor.find(L"Lumeran") != std::wstring::npos) return false;
    return translator.load(QStringLiteral(":translations/kirnscannercalibrator_") + localeName.left(2));
}
