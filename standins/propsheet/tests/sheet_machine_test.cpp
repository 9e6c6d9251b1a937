// The device settings page in the property sheet against the HAL service,
// the real adapter and a simulated scanner: what the page changes lands in
// the scanner's non-volatile memory and reads back.
#include "calibrator_machine.h"
#include "sheet_fixture.h"

#include <platform/registry.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include "../../../settingsui/tests/support/modal_answerer.h"

namespace propsheettest {
namespace {

// Where the scanner keeps what the page shows and changes.
constexpr size_t kPadScanCount = 144;  // 32 bits
constexpr size_t kPowerOffTime = simulator::NvmAddr::kPowerOffTime;  // 16 bits

uint32_t Long(const simulator::NvmImage& nvm, size_t at) {
    return uint32_t(nvm[at]) | uint32_t(nvm[at + 1]) << 8 | uint32_t(nvm[at + 2]) << 16 | uint32_t(nvm[at + 3]) << 24;
}
unsigned Word(const simulator::NvmImage& nvm, size_t at) { return unsigned(nvm[at]) | unsigned(nvm[at + 1]) << 8; }

class SheetMachine : public calibratortest::CalibratorMachine {
protected:
    std::wstring ClassValue(const wchar_t* name) {
        wchar_t text[256] = {};
        DWORD bytes = sizeof text;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, classKey_.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &bytes) !=
            ERROR_SUCCESS)
            return std::wstring();
        return text;
    }
    // The sheet with the device page, bound to the scanner's HAL server through the in-process HAL.
    void ShowDevicePage() {
        ASSERT_TRUE(sheet_.Create());
        ASSERT_TRUE(sheet_.AddPage(0, ClassValue(L"INPROC_CLSID"), ClassValue(L"HAL_CLSID")));
    }
    void TearDown() override {
        sheet_.Dismiss();
        CalibratorMachine::TearDown();
    }

    PropertySheet sheet_;
};

TEST_F(SheetMachine, ACounterResetOnTheDevicePageReachesTheScannersMemory) {
    StartScanner("SHEETCNT", simulator::NvmPreset::Calibrated, [](simulator::NvmImage& nvm) {
        const uint32_t count = 1234;
        for (int n = 0; n < 4; ++n) nvm[kPadScanCount + n] = uint8_t(count >> (8 * n));
    });
    ASSERT_TRUE(sheet_.Load(platform::from_utf8(SETTINGS_PLUGIN)));
    ShowDevicePage();
    auto* count = PageWidget<QLabel>("m_panelCfgAboutPadCtVal");
    auto* serial = PageWidget<QLabel>("m_panelCfgAboutSerNumVal");
    auto* reset = PageWidget<QPushButton>("m_panelCfgAboutPadCtBtnReset");
    ASSERT_TRUE(count && serial && reset);
    EXPECT_EQ(serial->text(), QStringLiteral("SHEETCNT"));
    EXPECT_EQ(count->text(), QStringLiteral("1234"));
    ASSERT_TRUE(reset->isEnabled()) << "the test runs as an administrator";

    settingsui_test::ModalAnswerer answerer(QMessageBox::Ok);
    reset->click();
    EXPECT_TRUE(answerer.shown().empty()) << answerer.shown().front().text.toStdString();
    EXPECT_EQ(Long(scanner_->nvm(), kPadScanCount), 0u);
    EXPECT_EQ(count->text(), QStringLiteral("0")) << "the page reads the counter back";

    // The pages let go of the scanner when they close; a new sheet reads the reset counter.
    Press(sheet_, IDCANCEL);
    ShowDevicePage();
    count = PageWidget<QLabel>("m_panelCfgAboutPadCtVal");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), QStringLiteral("0"));
}

TEST_F(SheetMachine, ThePowerOffTimeOutIsWrittenAndReadBack) {
    StartScanner("SHEETOFF", simulator::NvmPreset::Calibrated);
    const unsigned initial = Word(scanner_->nvm(), kPowerOffTime);
    ASSERT_TRUE(sheet_.Load(platform::from_utf8(SETTINGS_PLUGIN)));
    ShowDevicePage();
    auto* minutes = PageWidget<QSpinBox>("m_panelCfgAboutPwrOffVal");
    auto* set = PageWidget<QPushButton>("m_panelCfgAboutBtnSetOffTimeout");
    auto* reset = PageWidget<QPushButton>("m_panelCfgAboutBtnResetOffTimeout");
    ASSERT_TRUE(minutes && set && reset);
    ASSERT_FALSE(minutes->isHidden()) << "the simulated scanner turns itself off";
    EXPECT_EQ(unsigned(minutes->value()), initial);

    settingsui_test::ModalAnswerer answerer(QMessageBox::Ok);
    const unsigned chosen = initial == 45 ? 50 : 45;
    minutes->setValue(int(chosen));
    set->click();
    EXPECT_TRUE(answerer.shown().empty()) << answerer.shown().front().text.toStdString();
    EXPECT_EQ(Word(scanner_->nvm(), kPowerOffTime), chosen);

    Press(sheet_, IDCANCEL);
    ShowDevicePage();
    minutes = PageWidget<QSpinBox>("m_panelCfgAboutPwrOffVal");
    reset = PageWidget<QPushButton>("m_panelCfgAboutBtnResetOffTimeout");
    ASSERT_TRUE(minutes && reset);
    EXPECT_EQ(unsigned(minutes->value()), chosen) << "a new page reads the scanner's value";

    // Reset goes back to the scanner's default.
    reset->click();
    EXPECT_TRUE(answerer.shown().empty()) << answerer.shown().front().text.toStdString();
    EXPECT_NE(Word(scanner_->nvm(), kPowerOffTime), chosen);
    EXPECT_EQ(Word(scanner_->nvm(), kPowerOffTime), unsigned(minutes->value()));
}

}  // namespace
}  // namespace propsheettest
