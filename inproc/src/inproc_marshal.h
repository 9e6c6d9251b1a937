// The marshalling code the in-process HAL carries for IKirnHALPX4820InProc,
// the dual interface of its type library that no class implements: its
// proxy/stub class object (the class id is the interface id) and the
// interface's registration.
#pragma once
#include <platform/comhelpers.h>
#include <platform/rpc.h>

// {3E829A6C-C004-4480-8AD0-EA56A60C3923}
DEFINE_GUID(IID_IKirnHALPX4820InProc, 0x3E829A6C, 0xC004, 0x4480, 0x8A, 0xD0, 0xEA, 0x56, 0xA6, 0x0C, 0x39, 0x23);

struct IKirnHALPX4820InProc : public IDispatch {};
PLATFORM_INTERFACE(IKirnHALPX4820InProc, IDispatch, IID_IKirnHALPX4820InProc);

namespace inproc_marshal {

// The class object for clsid when it is the marshalling code's; false when
// the class is not its own (*hr is then untouched).
bool GetClassObject(REFCLSID clsid, REFIID riid, void** ppv, HRESULT* hr);
HRESULT Register(const std::wstring& modulePath);
HRESULT Unregister();

}  // namespace inproc_marshal
