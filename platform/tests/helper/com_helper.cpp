// COM subcommands for the tests that check activation from a second process
// of the same machine root.
#include <platform/windows.h>
#include <platform/comhelpers.h>

#include <cstdio>
#include <cstdlib>

#include "com_test_iface.h"
#include "helper.h"

// com_inproc_value VALUE: enters an STA, creates the registered test class
// through the registry, stores VALUE in it and reads it back. Exits 0 when
// all of that works, 1 when a step fails (printing its HRESULT).
HELPER_COMMAND(com_inproc_value) {
    if (argc != 2) return 2;
    LONG value = static_cast<LONG>(strtol(argv[1], nullptr, 0));
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int result = 1;
    {
        platform::ComPtr<ITestValue> object;
        HRESULT hr = CoCreateInstance(CLSID_ComTestValue, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object));
        LONG back = 0;
        if (SUCCEEDED(hr)) hr = object->SetValue(value);
        if (SUCCEEDED(hr)) hr = object->GetValue(&back);
        if (SUCCEEDED(hr) && back == value)
            result = 0;
        else
            fprintf(stderr, "com_inproc_value: 0x%08X\n", static_cast<unsigned>(hr));
    }
    CoUninitialize();
    return result;
}

// com_uninitialized_create: CoCreateInstance without entering an apartment;
// exits 0 when COM refuses with CO_E_NOTINITIALIZED.
HELPER_COMMAND(com_uninitialized_create) {
    void* object = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ComTestValue, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue, &object);
    if (hr == CO_E_NOTINITIALIZED && object == nullptr) return 0;
    fprintf(stderr, "com_uninitialized_create: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}
