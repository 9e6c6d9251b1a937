// The scripted HAL server and its binding through the in-process HAL.
#include "scripted_hal.h"

#include <gtest/gtest.h>

namespace settingsui_test {
namespace {

// {6E1F0F0A-3C55-4E0B-9E0D-6B8E2A1C4D31}
DEFINE_GUID(kScriptedServer, 0x6E1F0F0A, 0x3C55, 0x4E0B, 0x9E, 0x0D, 0x6B, 0x8E, 0x2A, 0x1C, 0x4D, 0x31);
const wchar_t kScriptedServerText[] = L"{6E1F0F0A-3C55-4E0B-9E0D-6B8E2A1C4D31}";

}  // namespace

// One script serves the whole process, so results and answers set by one test last until they are
// changed; connecting clears only the calls.
HalScript& Script() {
    static HalScript script;
    return script;
}

class ScriptedHAL final : public platform::ComObject<ScriptedHAL, platform::WithoutTypeInfo<IKirnHAL>> {
public:
    HRESULT STDMETHODCALLTYPE LockScanner(LONG, LONG* status, DWORD) override {
        if (status) *status = 0;
        // Only S_OK counts as a held lock; a scripted failure or S_FALSE leaves the count alone.
        if (Script().lockResult == S_OK) ++Script().locks;
        return Script().lockResult;
    }
    HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* status) override {
        if (status) *status = 0;
        --Script().locks;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Control(LONG code, BSTR in, BSTR* out, VARIANT*, VARIANT*) override {
        Script().calls.push_back({code, in ? in : L"", out != nullptr});
        // The caller owns and frees this string. With an empty answer *out is not written, so it
        // must start as null.
        if (out && !Script().answer.empty()) *out = SysAllocString(Script().answer.c_str());
        return Script().result;
    }
    HRESULT STDMETHODCALLTYPE Read(BSTR, BSTR, LONG) override { return E_NOTIMPL; }
};

ScriptedHalConnection::ScriptedHalConnection() {
    using GetClassFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto factory = platform::ClassFactory<ScriptedHAL>::make();
    EXPECT_EQ(CoRegisterClassObject(kScriptedServer, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    library_ = LoadLibraryW(L"PX4820IP.dll");
    EXPECT_NE(library_, nullptr);
    if (!library_) return;
    auto getClass = reinterpret_cast<GetClassFn>(GetProcAddress(library_, "DllGetClassObject"));
    platform::ComPtr<IClassFactory> inprocFactory;
    if (!getClass || FAILED(getClass(CLSID_KirnHALPX4820InProc, IID_PPV_ARGS(&inprocFactory)))) return;
    inprocFactory->CreateInstance(nullptr, IID_PPV_ARGS(&inproc_));
    if (!inproc_) return;
    std::wstring request = std::wstring(L"<HAL_CLSID>\r\n\t") + kScriptedServerText + L"\r\n</HAL_CLSID>";
    BSTR text = SysAllocString(request.c_str());
    BSTR answer = nullptr;
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    HRESULT hr = inproc_->Control(KIRNHAL_CC_CONNECT, text, &answer, &in, &out);
    SysFreeString(text);
    SysFreeString(answer);
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) inproc_.Reset();
    // Drops whatever the binding itself sent to the server, so a test sees only its own calls.
    Script().calls.clear();
}

ScriptedHalConnection::~ScriptedHalConnection() {
    // Goes first: a live object keeps DllCanUnloadNow from answering S_OK, and its code must stay
    // loaded until it is released.
    inproc_.Reset();
    if (cookie_) CoRevokeClassObject(cookie_);
    using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
    if (library_) {
        auto canUnload = reinterpret_cast<CanUnloadFn>(GetProcAddress(library_, "DllCanUnloadNow"));
        if (canUnload && canUnload() == S_OK) FreeLibrary(library_);
    }
}

}  // namespace settingsui_test
