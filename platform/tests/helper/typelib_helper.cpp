// Type-library subcommands: registration by an account of its own.
#include <platform/objbase.h>
#include <platform/typelib.h>
#include <platform/utf.h>

#include <cstring>

#include "helper.h"

// typelib_register PATH machine|user|none: loads the library at PATH,
// registers it for the machine or for the calling user (or not at all), and
// loads it back through the registry. Exit 0 when all succeed, 10 when
// registration is refused (TYPE_E_REGISTRYACCESS), 11 when loading back
// fails, 2 otherwise.
HELPER_COMMAND(typelib_register) {
    if (argc < 3) return 3;
    std::wstring path = platform::from_utf8(argv[1]);
    ITypeLib* lib = nullptr;
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib))) return 2;
    TLIBATTR* attr = nullptr;
    lib->GetLibAttr(&attr);
    const TLIBATTR a = *attr;
    lib->ReleaseTLibAttr(attr);
    HRESULT hr = strcmp(argv[2], "none") == 0   ? S_OK
                 : strcmp(argv[2], "user") == 0 ? RegisterTypeLibForUser(lib, path.data(), nullptr)
                                                : RegisterTypeLib(lib, path.c_str(), nullptr);
    lib->Release();
    if (hr == TYPE_E_REGISTRYACCESS) return 10;
    if (FAILED(hr)) return 2;
    ITypeLib* back = nullptr;
    if (FAILED(LoadRegTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, 0, &back))) return 11;
    back->Release();
    return 0;
}
