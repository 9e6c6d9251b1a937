#include "scanner_fixture.h"

#include <platform/utf.h>

#include <cstring>
#include <filesystem>

namespace scannertest {

namespace {
const wchar_t kFeature[] = L"Kirn HAL Scanner";
const wchar_t kDataFeature[] = L"Kirn HAL Scanner.Data";
}  // namespace

void ScannerTest::SetUp() {
    AdapterTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // The server process puts the maker's folder first on Path; here the
    // adapter's folder stands for it.
    const std::string folder = std::filesystem::path(ADAPTER_LIBRARY).parent_path().string();
    ASSERT_TRUE(SetEnvironmentVariableW(L"Path", platform::from_utf8(folder).c_str()));
    log_ = std::make_unique<PublishedLog>();
    for (const wchar_t* feature : {kFeature, kDataFeature})
        CLogInterface::StoreLevel(CLogInterface::RegisterFeature(feature), LEC_ERROR | LEC_WARNING | LEC_INFO);
}

void ScannerTest::TearDown() {
    for (const wchar_t* feature : {kFeature, kDataFeature})
        CLogInterface::StoreLevel(CLogInterface::RegisterFeature(feature), 0);
    log_.reset();
    CoUninitialize();
    AdapterTest::TearDown();
}

std::unique_ptr<CKirnHALScanner> ScannerTest::NewScanner(const wchar_t* lld, bool serviceOwned) {
    return std::make_unique<CKirnHALScanner>(&parent_, path_.c_str(), lld, serviceOwned);
}

std::unique_ptr<CKirnHALScanner> ScannerTest::Connected() {
    auto scanner = NewScanner();
    EXPECT_EQ(Control(*scanner, KIRNHAL_CC_CONNECT).hr, S_OK);
    return scanner;
}

std::unique_ptr<CKirnHALScanner> ScannerTest::Locked() {
    auto scanner = Connected();
    LONG status = -1;
    // A service's own object beside it polls the device under the same lock,
    // which a loaded machine may hold for seconds; the wait ends as soon as
    // the lock is free, so a long one costs nothing.
    EXPECT_EQ(scanner->LockScanner(LONG(GetCurrentProcessId()), &status, 60000), S_OK);
    return scanner;
}

ControlAnswer ScannerTest::Control(IKirnHALScannerBase& scanner, LONG cc, const wchar_t* in, VARIANT bufIn,
                                   VARTYPE outType) {
    ControlAnswer a;
    // A value of nothing in whatever type the caller gives it.
    std::memset(&a.bufOut, 0, sizeof a.bufOut);
    a.bufOut.vt = outType;
    BSTR text = in ? SysAllocString(in) : nullptr;
    BSTR out = nullptr;
    a.hr = scanner.Control(cc, text, &out, &bufIn, &a.bufOut);
    if (out) {
        a.hasOut = true;
        a.out = out;
        SysFreeString(out);
    }
    SysFreeString(text);
    VariantClear(&bufIn);
    return a;
}

std::vector<std::wstring> ScannerTest::LogLines() {
    std::vector<std::wstring> lines;
    for (const LoggedLine& line : log_->log.Lines())
        if (line.feature == kFeature || line.feature == kDataFeature) lines.push_back(line.message);
    return lines;
}

size_t ScannerTest::CountLines(const std::wstring& text) {
    size_t count = 0;
    for (const std::wstring& line : LogLines())
        if (line.find(text) != std::wstring::npos) ++count;
    return count;
}

}  // namespace scannertest
