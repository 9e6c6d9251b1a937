// Identities and interfaces of the outside diagnostics-configuration server
// and the signature of its emitter library's Emit export.
#pragma once
#include <platform/objbase.h>
#include <platform/windows.h>

// {45B835A2-13B9-4254-BD73-7B7607B19E19}
DEFINE_GUID(CLSID_ZafDiagConfig, 0x45B835A2, 0x13B9, 0x4254, 0xBD, 0x73, 0x7B, 0x76, 0x07, 0xB1, 0x9E, 0x19);
// {080AEA10-544D-4930-A730-E723C4C3EEED}
DEFINE_GUID(IID_IZafDiagConfig, 0x080AEA10, 0x544D, 0x4930, 0xA7, 0x30, 0xE7, 0x23, 0xC4, 0xC3, 0xEE, 0xED);
// {2A3E6AFB-6708-401F-975E-EDF23668F4BD}
DEFINE_GUID(IID_IZafDiagFeatureList, 0x2A3E6AFB, 0x6708, 0x401F, 0x97, 0x5E, 0xED, 0xF2, 0x36, 0x68, 0xF4, 0xBD);
// {4910CBCE-26EA-46C2-A5AB-E5C79E66DAA0}
DEFINE_GUID(DIID__IZafDiagConfigEvents, 0x4910CBCE, 0x26EA, 0x46C2, 0xA5, 0xAB, 0xE5, 0xC7, 0x9E, 0x66, 0xDA, 0xA0);

// DISPID of the configuration-changed event (no parameters).
#define DISPID_ZAFDIAG_CONFIGCHANGED 1

// Dual interface of the configuration object. The slots the system does not
// call keep their places so that the ones it calls sit where it expects them.
struct IZafDiagConfig : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE AddFeature(BSTR feature, LONG* level) = 0;        // slot 7
    virtual HRESULT STDMETHODCALLTYPE GetFeatureLevel(BSTR feature, LONG* level) = 0;   // slot 8
    virtual HRESULT STDMETHODCALLTYPE _Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCompany(BSTR company) = 0;                     // slot 11
    virtual HRESULT STDMETHODCALLTYPE _Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetApplication(BSTR module) = 0;                  // slot 13
    virtual HRESULT STDMETHODCALLTYPE _Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFeatures(BSTR module, IDispatch** list) = 0;   // slot 15
    virtual HRESULT STDMETHODCALLTYPE GetEmitterPath(BSTR* path) = 0;                   // slot 16
};

struct IZafDiagFeatureList : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE _Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(LONG index, BSTR* name) = 0;  // slot 8, index from 1
    virtual HRESULT STDMETHODCALLTYPE Count(LONG* count) = 0;            // slot 9
};

// Emit(company, level, process id, thread id, timestamp, "module.feature", message)
typedef void(WINAPI* ZafDiagEmitProc)(const wchar_t* company, DWORD level, DWORD processId, DWORD threadId,
                                      const wchar_t* timestamp, const wchar_t* moduleFeature,
                                      const wchar_t* message);
