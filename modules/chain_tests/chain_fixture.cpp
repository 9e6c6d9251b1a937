/*
 * Builds a simulated scanner setup for each test, drives the scan chain band by band, and holds
 * the result against a direct engine scan. StartMachine must come first: it sets the serial that
 * the simulator commands, the chain and the engine scan use to find the device. Chain then yields
 * a configured session, PullAll repeats Pull on one reused band and groups the answers into sides,
 * and ExpectEngineLevelSides reloads the tray and compares bytes.
 */
#include "chain_fixture.h"

#include <KirnHALps.h>
#include <kirnraster/registration.h>

#include <cstring>

namespace chaintest {

scanstack::ScanChoice DuplexColour(int dpi, bool jpeg) {
    scanstack::ScanChoice c;
    c.duplex = true;
    c.mode = scanstack::Mode::Color;
    c.dpi = dpi;
    c.jpeg = jpeg;
    return c;
}

// The jpeg flag is not carried over, so the engine's sides are raw lines whatever the choice says.
// A duplex colour choice gives mode 4 and method 4; a mode other than colour or gray gives 0. The
// dpi must fit a WORD.
exporttest::ScanRequest EngineRequest(const scanstack::ScanChoice& choice) {
    exporttest::ScanRequest r;
    r.mode = choice.mode == scanstack::Mode::Color ? 4 : choice.mode == scanstack::Mode::Gray ? 2 : 0;
    r.method = choice.duplex ? 4 : 1;
    r.dpi = WORD(choice.dpi);
    r.width_in = choice.width;
    r.length_in = choice.length;
    return r;
}

// S_OK is demanded exactly: S_FALSE, the answer on a thread where COM is already initialised,
// fails the setup too.
void ChainTest::SetUp() {
    HalServiceTest::SetUp();
    // The chain runs on this thread, as in a front-end's main thread.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(KirnHALRegisterProxyStub(), S_OK);
}

// Undoes SetUp in reverse. Interface pointers must be released before this, while COM is still up
// on the thread.
void ChainTest::TearDown() {
    CoFreeUnusedLibraries();
    CoUninitialize();
    HalServiceTest::TearDown();
}

void ChainTest::StartMachine(const std::string& serial, const std::vector<std::string>& sheets) {
    serial_ = serial;
    InstallAdapter();
    AttachScanner(serial, sheets);
    InstallAndStart();
    StartHalService();
    ASSERT_EQ(kirnraster::RegisterRasterClasses(), S_OK);
    for (const char* library : {INPROC_LIBRARY, COLLECTOR_LIBRARY, CONVERTER_LIBRARY}) {
        HMODULE module = LoadLibraryW(platform::from_utf8(library).c_str());
        ASSERT_NE(module, nullptr) << library;
        auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(module, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr) << library;
        EXPECT_EQ(reg(), S_OK) << library;
        FreeLibrary(module);
    }
}

void ChainTest::Sim(std::vector<std::string> args) {
    args.insert(args.end(), {"--serial", serial_});
    const simtest::Run run = daemons_.back()->run(args);
    ASSERT_EQ(run.code, 0) << args.front() << ": " << run.err;
}

void ChainTest::LoadTray(int sheets) {
    // LoadTray(2) runs "load --tray chart chart", with Sim adding the serial at the end.
    std::vector<std::string> args{"load", "--tray"};
    for (int i = 0; i < sheets; ++i) args.push_back("chart");
    Sim(args);
}

std::unique_ptr<scanstack::ScanSession> ChainTest::Chain(const scanstack::ScanChoice& choice,
                                                         IKirnActivityStatus* owner, const std::wstring& collector) {
    std::string problem;
    scanstack::DeviceEntry entry;
    auto session = std::make_unique<scanstack::ScanSession>();
    // The steps depend on each other, and && stops at the first that fails. EXPECT_TRUE does not
    // leave the function, so callers learn of a failure from the null session, which is decided by
    // the message in problem.
    EXPECT_TRUE(scanstack::find_device_entry(serial_, &entry, &problem) && session->bind(entry, &problem) &&
                session->lock(5000, &problem) && session->configure(choice, owner, &problem, collector))
        << problem;
    return problem.empty() ? std::move(session) : nullptr;
}

Pulled ChainTest::Pull(IKirnModule* module, IKirnRasterBand* band, LONGLONG toRead) {
    Pulled p;
    band->put_BytesToRead(toRead);
    // The band is reused between pulls, so the count is reset lest an earlier one be read back
    // after this call.
    band->put_BytesWritten(0);
    p.hr = module->Produce(band);
    scanstack::describe_band(band, &p.info);
    platform::ComPtr<IKirnRasterDescriptor> desc;
    // Read even when Produce failed, because a failing module can leave its error document in the
    // metadata.
    if (SUCCEEDED(band->QueryInterface(IID_PPV_ARGS(&desc)))) {
        desc->get_Length(&p.length);
        desc->get_LineOffset(&p.lineOffset);
        BSTR text = nullptr;
        if (SUCCEEDED(desc->get_MetaData(&text)) && text) p.metadata.assign(text, SysStringLen(text));
        SysFreeString(text);
    }
    band->get_BytesWritten(&p.bytes);
    BYTE* data = nullptr;
    // The bytes are copied out before ReleaseData, as the band may only point at a module's data
    // and is reused by the next pull.
    if (SUCCEEDED(p.hr) && p.bytes > 0 && SUCCEEDED(band->get_Data(&data)) && data) {
        p.data.assign(data, data + p.bytes);
        band->ReleaseData();
    }
    return p;
}

Pulls ChainTest::PullAll(IKirnModule* module, LONG until, LONGLONG toRead, bool ownBuffer) {
    Pulls out;
    platform::ComPtr<IKirnRasterBand> band;
    if (FAILED(band.CoCreateInstance(CLSID_KirnRasterBand)) || (ownBuffer && FAILED(band->Allocate(toRead)))) {
        out.last = E_OUTOFMEMORY;
        return out;
    }
    Side side;
    bool open = false;
    for (int n = 0; n < 100000; ++n) {
        Pulled p = Pull(module, band.Get(), toRead);
        out.last = p.hr;
        out.lastMetadata = p.metadata;
        // A failed pull shows only in last and lastMetadata; a side still being gathered is
        // dropped.
        if (FAILED(p.hr)) break;
        out.lastBoundary = p.info.boundary;
        if (!open) {
            side = Side{};
            side.page = p.info.page;
            side.side = p.info.side;
            side.first = p.info;
            open = true;
        }
        if (open) {
            side.data.insert(side.data.end(), p.data.begin(), p.data.end());
            Pulled shown = p;
            shown.data.clear();
            side.bands.push_back(shown);
        }
        p.data.clear();
        out.bands.push_back(std::move(p));
        // Boundaries are ordered, so a page or session end closes a side as well. With until at
        // page, a duplex sheet's front closes at image and pulling goes on; its back closes at
        // page and ends the loop.
        if (open && out.bands.back().info.boundary >= KIRN_BOUNDARY_IMAGE) {
            out.sides.push_back(std::move(side));
            open = false;
        }
        if (out.bands.back().info.boundary >= until) break;
    }
    return out;
}

std::vector<exporttest::Image> ChainTest::EngineScan(const scanstack::ScanChoice& choice) {
    std::vector<exporttest::Image> sides;
    exporttest::Library lib;
    EXPECT_TRUE(lib.loaded());
    // The multi-scanner service registered the device: this process opens it.
    HMEKDEVICE device = nullptr;
    for (const DEVICE_LIST_ENTRY& e : lib.List()) {
        // The comparison is bounded by the field's size, so a serial filling it without a
        // terminator is not overrun.
        if (strncmp(e.szSerial, serial_.c_str(), sizeof e.szSerial) == 0) device = lib.Open(e.szIdentity);
    }
    EXPECT_NE(device, nullptr) << "the scanner is not open to the engine";
    if (!device) return sides;
    std::string problem;
    EXPECT_TRUE(exporttest::ScanTray(lib, device, EngineRequest(choice), &sides, &problem)) << problem;
    lib.Close(device);
    return sides;
}

void ChainTest::ExpectEngineLevelSides(const Pulls& got, const scanstack::ScanChoice& choice, size_t sheets) {
    ASSERT_EQ(got.last, S_OK);
    // The tray ran empty: the scanner ended the session with the last page.
    EXPECT_EQ(got.lastBoundary, KIRN_BOUNDARY_SESSION);
    ASSERT_EQ(got.sides.size(), 2 * sheets);
    LoadTray(int(sheets));
    const std::vector<exporttest::Image> engine = EngineScan(choice);
    // Both counts are asserted before the loop indexes the two lists together. Side 3, for
    // instance, must be page 2, back.
    ASSERT_EQ(engine.size(), 2 * sheets);
    for (size_t i = 0; i < got.sides.size(); ++i) {
        SCOPED_TRACE("side " + std::to_string(i));
        EXPECT_EQ(got.sides[i].page, LONG(i / 2 + 1));
        EXPECT_EQ(got.sides[i].side, i % 2 ? KIRN_SIDE_BACK : KIRN_SIDE_FRONT);
        EXPECT_TRUE(got.sides[i].data == engine[i].data) << "not the engine-level scan's lines";
    }
}

}  // namespace chaintest
