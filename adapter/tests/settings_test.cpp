// The settings commands and a page read through the exports with the
// adapter's own settings library: the supported and current forms of an
// opened device, a request that is taken and one that is refused, and a
// simplex page whose image has the size of the window the settings give.
#include "adapter_fixture.h"
#include "request_builder.h"

#include <shared/xmlstore.h>

#include <vector>

namespace adaptertest {
namespace {

class AdapterSettings : public AdapterTest {
protected:
    // The text of the first node the xpath selects in a document, or
    // "(none)" when the document does not parse or nothing matches.
    static std::wstring ValueIn(const std::wstring& document, const std::wstring& xpath) {
        MSXML6StoreSTL store;
        std::wstring text;
        if (!store.LoadXML(document.c_str()) || !store.MoveToRoot() || !store.GetValue(xpath.c_str(), text))
            return L"(none)";
        return text;
    }
    std::wstring Current(void* handle) {
        const Answer a = Call(handle, ccGetScannerCurrentString, nullptr, true);
        EXPECT_EQ(a.code, 0) << a.result;
        return a.out;
    }
};

// The resolution the current form gives the ADF's front gray stream.
const std::wstring kGrayResolution =
    L"//Item[@ID=\"ADF\"]//Item[@ID=\"Front1\"]//Item[@ID=\"Gray1\"]/Resolutions/Enum/Value[@IsCurrent=\"true\"]";

TEST_F(AdapterSettings, AnOpenedDeviceGivesTheSupportedAndCurrentFormsOfItsSettings) {
    const std::wstring path = StartMachine();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);

    const Answer supported = Call(handle, ccGetScannerSupportedString, nullptr, true);
    EXPECT_EQ(supported.code, 0) << supported.result;
    ASSERT_TRUE(supported.hasOut);
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML(supported.out.c_str())) << supported.out;
    // The scanner's own data is written into the capability document.
    EXPECT_EQ(ValueIn(supported.out, L"//HardwareSettings/ProductName"), L"Quorval Paxline 4820");
    EXPECT_EQ(ValueIn(supported.out, L"//HardwareSettings/ModelID"), L"2593");
    EXPECT_EQ(ValueIn(supported.out, L"//HardwareSettings/VendorID"), L"3900");
    EXPECT_EQ(ValueIn(supported.out, L"//HardwareSettings/SerialNumber"), L"ADAPT01");
    EXPECT_EQ(ValueIn(supported.out, L"//HardwareSettings/ScannerModel"), L"PX4820");

    const std::wstring current = Current(handle);
    ASSERT_FALSE(current.empty());
    ASSERT_TRUE(store.LoadXML(current.c_str())) << current;
    EXPECT_EQ(ValueIn(current, L"//Item[@ID=\"Mono1\"]/Resolutions/Enum/Value[@IsCurrent=\"true\"]"), L"200");
    EXPECT_EQ(ValueIn(current, L"//Item[@ID=\"Mono1\"]/@IsSet"), L"true");

    // A reset answers the reset current form.
    const Answer reset = Call(handle, ccResetCurrentSettings, nullptr, true);
    EXPECT_EQ(reset.code, 0) << reset.result;
    EXPECT_EQ(reset.out, current);
    EXPECT_EQ(Close(handle), 0);
}

TEST_F(AdapterSettings, ARequestThatValidatesBecomesCurrentAndOneThatDoesNotChangesNothing) {
    const std::wstring path = StartMachine();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);

    settings_test::StreamChoice gray;
    gray.stream = L"Gray1";
    gray.resolution = L"300";
    const Answer taken = Call(handle, ccSetScannerCurrentString, settings_test::BuildRequest(gray).c_str());
    EXPECT_EQ(taken.code, 0) << taken.result;
    const std::wstring changed = Current(handle);
    EXPECT_EQ(ValueIn(changed, kGrayResolution), L"300");
    EXPECT_EQ(ValueIn(changed, L"//Item[@ID=\"Gray1\"]/@IsSet"), L"true");

    struct Refusal {
        const char* name;
        std::wstring request;
        long code;
    };
    const Refusal refusals[] = {
        {"an enum without values",
         L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\"><ImageSources><List>"
         L"<Item Name=\"ImageSource\" ID=\"Front1\"><Streams><List><Item Name=\"Stream\" ID=\"Gray1\">"
         L"<Resolutions><Enum/></Resolutions></Item></List></Streams></Item></List></ImageSources></Item></List>"
         L"</DocumentSources></Scanner>",
         0x8004},
        {"a document source the scanner lacks",
         L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"Flatbed\" IsSet=\"true\"/></List>"
         L"</DocumentSources></Scanner>",
         0x8004},
        {"no XML at all", L"<Scanner", 0x8004},
        {"elements nested deeper than any document goes",
         [] {
             std::wstring deep;
             for (int i = 0; i < 20000; ++i) deep += L"<a>";
             return L"<Scanner>" + deep + L"</Scanner>";
         }(),
         0x8004},
        {"entities that multiply to gigabytes",
         [] {
             std::wstring doctype = L"<!DOCTYPE Scanner [<!ENTITY e0 \"xxxxxxxxxx\">";
             for (int i = 1; i < 10; ++i)
                 doctype += L"<!ENTITY e" + std::to_wstring(i) + L" \"" +
                            std::wstring(L"&e") + std::to_wstring(i - 1) + L";&e" + std::to_wstring(i - 1) + L";&e" +
                            std::to_wstring(i - 1) + L";&e" + std::to_wstring(i - 1) + L";&e" + std::to_wstring(i - 1) +
                            L";&e" + std::to_wstring(i - 1) + L";&e" + std::to_wstring(i - 1) + L";&e" +
                            std::to_wstring(i - 1) + L";&e" + std::to_wstring(i - 1) + L";&e" + std::to_wstring(i - 1) +
                            L";\">";
             return doctype + L"]><Scanner><HardwareSettings><SleepTimeout><Range><Value>&e9;</Value></Range>"
                              L"</SleepTimeout></HardwareSettings></Scanner>";
         }(),
         0x8004},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const Answer refused = Call(handle, ccSetScannerCurrentString, r.request.c_str());
        EXPECT_EQ(refused.code, r.code) << refused.result;
        EXPECT_EQ(Current(handle), changed) << "a refused request leaves the current form as it was";
    }

    // An accepted sleep time goes into the scanner's records the adapter
    // reports from while it cannot read the scanner itself (another handle
    // holds it), and into the supported form. That handle is opened first,
    // as an open reads the scanner's records afresh.
    void* other = Open(path);
    ASSERT_NE(other, nullptr);
    const std::wstring sleep = L"<Scanner><HardwareSettings><SleepTimeout><Range><Value>30</Value></Range>"
                               L"</SleepTimeout></HardwareSettings></Scanner>";
    EXPECT_EQ(Call(handle, ccSetScannerCurrentString, sleep.c_str()).code, 0);
    EXPECT_EQ(ValueIn(Call(handle, ccGetScannerSupportedString, nullptr, true).out,
                      L"//HardwareSettings/SleepTimeout/Range/Value"),
              L"30");
    ASSERT_EQ(Lock(other, 1000), 0);
    const Answer info = Call(handle, ccGetScannerInfoString, nullptr, true);
    EXPECT_EQ(info.code, 0) << info.result;
    EXPECT_EQ(ValueIn(info.out, L"//PowerSaveTimeout"), L"30") << info.out;
    EXPECT_EQ(Close(other), 0);
    EXPECT_EQ(Close(handle), 0);
}

TEST_F(AdapterSettings, ASimplexPageIsReadWithTheWindowTheSettingsGive) {
    // The scanner is attached with one letter-size chart sheet in its tray.
    const std::wstring path = StartMachine("ADAPT02");
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    // 8-bit gray at 300 dpi over the whole 8.5-inch width of the feeder.
    settings_test::StreamChoice gray;
    gray.stream = L"Gray1";
    gray.resolution = L"300";
    ASSERT_EQ(Call(handle, ccSetScannerCurrentString, settings_test::BuildRequest(gray).c_str()).code, 0);
    ASSERT_EQ(Lock(handle, 1000), 0);

    const size_t lineBytes = 8500 * 300 / 1000;
    std::vector<BYTE> buffer(1 << 20);
    std::vector<DWORD> boundaries;
    size_t total = 0;
    long lines = 0;
    for (int reads = 0; reads < 200; ++reads) {
        size_t size = buffer.size();
        BSTR meta = nullptr;
        DWORD boundary = 0;
        const BOOL ok = read_(handle, buffer.data(), &size, &meta, &boundary);
        const std::wstring text = meta ? meta : L"";
        if (meta) SysFreeString(meta);
        ASSERT_TRUE(ok) << text;
        SCOPED_TRACE(reads);
        EXPECT_EQ(ValueIn(text, L"//BytesPerLine"), std::to_wstring(lineBytes)) << text;
        EXPECT_EQ(ValueIn(text, L"//BitsPerPixel"), L"8");
        EXPECT_EQ(ValueIn(text, L"//X"), L"300");
        EXPECT_EQ(ValueIn(text, L"//Stream"), L"Gray1");
        EXPECT_EQ(ValueIn(text, L"//ScanMode"), L"Simplex");
        EXPECT_EQ(size % lineBytes, 0u);
        total += size;
        lines += std::wcstol(ValueIn(text, L"//NumberOfLines").c_str(), nullptr, 10);
        boundaries.push_back(boundary);
        if (boundary == 6) break;
    }
    ASSERT_FALSE(boundaries.empty());
    EXPECT_EQ(boundaries.back(), 6u) << "the page ends the session";
    for (size_t i = 0; i + 1 < boundaries.size(); ++i) EXPECT_EQ(boundaries[i], 1u) << i;
    EXPECT_EQ(lines, 11 * 300) << "length detection ends the image with the letter sheet";
    EXPECT_EQ(total, size_t(lines) * lineBytes);
    EXPECT_EQ(Close(handle), 0);
}

}  // namespace
}  // namespace adaptertest
