// A collector object wired to a scripted source and a scripted owner in a
// machine root of its own.
#pragma once
#include "scripted_precursor.h"
#include "test_root.h"

#include <kirnactivity/ActivityStatus.h>
#include <kirnraster/registration.h>

using kirnactivity::ActivityStatus;
using kirnactivity::CallKind;

class CollectorTest : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(kirnraster::RegisterRasterClasses(), S_OK);
        collector = CKirnRasterCllct::make();
        collector->SetSleep([](DWORD ms) { sleptMs += ms; });
        collector->SetClock([] { return sleptMs; });
        sleptMs = 0;
        source = ScriptedSource::make();
        owner = ActivityStatus::make();
    }
    void TearDown() override {
        // The COM objects are released before CoUninitialize, while the apartment they were
        // created in still exists.
        collector.Reset();
        source.Reset();
        owner.Reset();
        CoUninitialize();
        RootedTest::TearDown();
    }
    // A null status stands for the fixture's owner, so a test that wants no owner at all has to
    // call collector->Configure itself. Module id 7 is what the progress reports are later checked
    // against.
    HRESULT Configure(const std::wstring& settings, IUnknown* status = nullptr, LONG moduleId = 7) {
        CBstrWrapper text(settings.c_str());
        return collector->Configure(moduleId, source->identity(), nullptr,
                                    status ? status : owner->identity(), text.Get());
    }

    platform::ComPtr<CKirnRasterCllct> collector;
    platform::ComPtr<ScriptedSource> source;
    platform::ComPtr<ActivityStatus> owner;
    // Static because the sleep and clock lambdas capture nothing. Time advances by the requested
    // sleeps alone, so waits cost no real time.
    static inline DWORD sleptMs = 0;
};
