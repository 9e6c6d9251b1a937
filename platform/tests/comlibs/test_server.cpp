// An in-process server for the COM tests: one value-holder class, built twice,
// as ComTestServer.dll (unloadable when idle) and as ComTestPinned.dll (whose
// DllCanUnloadNow always refuses).
#include <platform/comhelpers.h>

#include "com_test_iface.h"

namespace {

#ifdef COMTEST_PINNED
// DllGetClassObject hands COM a factory for the value class, and that factory creates the objects.
// The build flag picks both the class id answered here and the number Origin reports, so the two
// always match.
constexpr LONG kPinned = 1;
const CLSID& kServedClass = CLSID_ComTestPinned;
#else
constexpr LONG kPinned = 0;
const CLSID& kServedClass = CLSID_ComTestValue;
#endif

class TestValue final : public platform::ComObject<TestValue, ITestValue> {
public:
    HRESULT STDMETHODCALLTYPE SetValue(LONG value) override {
        value_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(LONG* value) override {
        if (!value) return E_POINTER;
        *value = value_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Origin(LONG* pinned) override {
        if (!pinned) return E_POINTER;
        *pinned = kPinned;
        return S_OK;
    }

private:
    // GetValue before any SetValue succeeds and yields 0.
    LONG value_ = 0;
};

}  // namespace

extern "C" DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The out pointer is already null here, so a refused class id leaves the caller nothing stale
    // to release.
    if (rclsid != kServedClass) return CLASS_E_CLASSNOTAVAILABLE;
    auto factory = platform::ClassFactory<TestValue>::make();
    if (!factory) return E_OUTOFMEMORY;
    // riid names an interface of the factory, usually IClassFactory, and not one of the value
    // object.
    return factory->QueryInterface(riid, ppv);
}

extern "C" DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow(void) {
#ifdef COMTEST_PINNED
    return S_FALSE;
#else
    return platform::ModuleLock::can_unload_now();
#endif
}
