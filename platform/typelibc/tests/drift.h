// IDrift declared as its library describes it, or with one fault, chosen by
// DRIFT_FAULT, to show that the build stops on each kind of drift.
#pragma once
#include <platform/oleauto.h>

struct IDrift : public IDispatch {
#if DRIFT_FAULT == 1  // renamed
    virtual HRESULT STDMETHODCALLTYPE OpenFile(BSTR name, LONG flags, LONG* handle) = 0;
#elif DRIFT_FAULT == 2  // a parameter of another type
    virtual HRESULT STDMETHODCALLTYPE Open(BSTR name, DWORD flags, LONG* handle) = 0;
#elif DRIFT_FAULT == 3  // a parameter too few
    virtual HRESULT STDMETHODCALLTYPE Open(BSTR name, LONG* handle) = 0;
#else
    virtual HRESULT STDMETHODCALLTYPE Open(BSTR name, LONG flags, LONG* handle) = 0;
#endif
#if DRIFT_FAULT == 4  // the property's two halves swapped: same names and types, other slots
    virtual HRESULT STDMETHODCALLTYPE put_Size(DOUBLE size) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(DOUBLE* size) = 0;
#else
    virtual HRESULT STDMETHODCALLTYPE get_Size(DOUBLE* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Size(DOUBLE size) = 0;
#endif
    virtual HRESULT STDMETHODCALLTYPE Pass(VARIANT* in, IUnknown* with, SAFEARRAY** out) = 0;
#if DRIFT_FAULT == 5  // a method the description lacks
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
#endif
};

struct IDriftMore : public IDrift {
    virtual HRESULT STDMETHODCALLTYPE Close(LONG handle) = 0;
};
