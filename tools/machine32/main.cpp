// machine32: the machine tool's helper in the 32-bit build. It proves that
// the kernel runs 32-bit programs (probe), and registers the 32-bit
// libraries and type libraries in a 32-bit process, so that what they write
// lands in the registry's 32-bit view, as the 32-bit regsvr32 on 64-bit
// Windows does.
//
//   machine32 probe
//   machine32 register|unregister inproc|typelib WINDOWS-PATH
//
// Exit code 0 on success; otherwise a line on stderr says why.
#include <platform/typelib.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: machine32 probe | machine32 register|unregister inproc|typelib PATH\n");
    return 2;
}

int call_library(const std::wstring& path, bool do_register) {
    const char* entry = do_register ? "DllRegisterServer" : "DllUnregisterServer";
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code = 0;
    HMODULE lib = LoadLibraryW(path.c_str());
    if (!lib) {
        std::fprintf(stderr, "machine32: cannot load %s (error %lu)\n", platform::to_utf8(path).c_str(),
                     static_cast<unsigned long>(GetLastError()));
        code = 3;
    } else if (auto fn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(lib, entry)); !fn) {
        std::fprintf(stderr, "machine32: %s has no %s\n", platform::to_utf8(path).c_str(), entry);
        code = 4;
    } else if (HRESULT hr = fn(); FAILED(hr)) {
        std::fprintf(stderr, "machine32: %s of %s failed with 0x%08X\n", entry, platform::to_utf8(path).c_str(),
                     static_cast<unsigned>(hr));
        code = 5;
    }
    if (lib) FreeLibrary(lib);
    if (SUCCEEDED(init)) CoUninitialize();
    return code;
}

int register_typelib(const std::wstring& path, bool do_register) {
    const HRESULT hr = PlatformRegisterTypeLibOf(path.c_str(), do_register);
    if (FAILED(hr)) {
        std::fprintf(stderr, "machine32: %s the type library %s failed with 0x%08X\n",
                     do_register ? "registering" : "unregistering", platform::to_utf8(path).c_str(),
                     static_cast<unsigned>(hr));
        return 5;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "probe") == 0) {
        std::printf("%d-bit\n", static_cast<int>(sizeof(void*) * 8));
        return sizeof(void*) == 4 ? 0 : 1;
    }
    if (argc != 4) return usage();
    const bool do_register = std::strcmp(argv[1], "register") == 0;
    if (!do_register && std::strcmp(argv[1], "unregister") != 0) return usage();
    const std::wstring path = platform::from_utf8(argv[3]);
    if (std::strcmp(argv[2], "inproc") == 0) return call_library(path, do_register);
    if (std::strcmp(argv[2], "typelib") == 0) return register_typelib(path, do_register);
    return usage();
}
