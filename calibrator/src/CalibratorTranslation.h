// The calibrator's own translation: the maker's devices get none, the
// others the one for the system's language when the program carries it.
#pragma once
#include <QString>

#include <string>

class QTranslator;

// Loads into translator the translation for the language (its first two
// letters count) unless the device's vendor is the maker; true when loaded.
bool LoadCalibratorTranslation(QTranslator& translator, const std::wstring& vendor, const QString& localeName);
