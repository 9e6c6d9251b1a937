// A second process for the raster payload tests: opens buffers and pools by
// name and reads and writes them on command, one line in, one line out.
// With --as-nobody first it runs as the account "nobody", as a client of a
// service running as root would. With --serve it is instead a local server
// that makes buffers while serving its clients' calls, as the HAL server
// makes a pool for its client.
#include <kirnraster/registration.h>

#include <KirnHALps.h>

#include <KirnRaster.h>

#include <platform/utf.h>
#include <platform/windows.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../descriptor_fields.h"
#include "serving.h"

using platform::ComPtr;

namespace {

std::string hr_text(HRESULT hr) {
    char s[32];
    snprintf(s, sizeof s, "hr %08X", unsigned(hr));
    return s;
}

BSTR bstr(const std::string& s) { return SysAllocString(platform::from_utf8(s).c_str()); }

// Another account cannot use the registry of a test's machine root, so as
// "nobody" the objects come from the library's class objects directly.
bool g_direct = false;

template <class I>
HRESULT make_object(REFCLSID clsid, ComPtr<I>& object) {
    if (!g_direct) return object.CoCreateInstance(clsid);
    HMODULE module = LoadLibraryW(L"" KIRN_RASTER_LIBRARY);
    auto entry = module ? reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
                              GetProcAddress(module, "DllGetClassObject"))
                        : nullptr;
    if (!entry) return E_FAIL;
    ComPtr<IClassFactory> factory;
    HRESULT hr = entry(clsid, IID_PPV_ARGS(&factory));
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, platform::IidOf<I>(), reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()));
}

bool become_nobody() {
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534;
    return setgroups(0, nullptr) == 0 && setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0;
}

std::string run(const std::string& line, ComPtr<IKirnVBuffer>& buffer, ComPtr<IKirnRasterBlocks>& pool) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    HRESULT hr = S_OK;
    if (cmd == "create" || cmd == "open") {
        std::string arg;
        in >> arg;
        buffer = nullptr;
        hr = make_object(CLSID_KirnVBuffer, buffer);
        if (FAILED(hr)) return hr_text(hr);
        BSTR name = bstr(cmd == "create" ? "Child" : arg);
        hr = cmd == "create" ? buffer->Create(std::stoll(arg), name) : buffer->Open(name);
        SysFreeString(name);
        if (FAILED(hr) || cmd == "open") return FAILED(hr) ? hr_text(hr) : "ok";
        BSTR created = nullptr;
        buffer->get_Name(&created);
        std::string text = platform::to_utf8(created);
        SysFreeString(created);
        return text;
    }
    if (cmd == "write" || cmd == "read") {
        long long offset = 0;
        std::string text;
        in >> offset >> text;
        const LONGLONG size = cmd == "write" ? LONGLONG(text.size()) : std::stoll(text);
        BYTE* p = nullptr;
        if (FAILED(hr = buffer->Map(offset, size, &p))) return hr_text(hr);
        std::string out = "ok";
        if (cmd == "write")
            memcpy(p, text.data(), text.size());
        else
            out.assign(reinterpret_cast<char*>(p), size_t(size));
        buffer->Unmap(p);
        return out;
    }
    if (cmd == "write-end") {
        // write-end SIZE TEXT: maps the first SIZE bytes, as a filler maps
        // the room it fills, and writes TEXT at their end.
        LONGLONG size = 0;
        std::string text;
        in >> size >> text;
        BYTE* p = nullptr;
        if (FAILED(hr = buffer->Map(0, size, &p))) return hr_text(hr);
        memcpy(p + size - LONGLONG(text.size()), text.data(), text.size());
        buffer->Unmap(p);
        return "ok";
    }
    if (cmd == "attach") {
        pool = nullptr;
        if (FAILED(hr = make_object(CLSID_KirnRasterBlocks, pool))) return hr_text(hr);
        hr = pool->putref_VBuffer(buffer.Get());
        return FAILED(hr) ? hr_text(hr) : "ok";
    }
    if (cmd == "fill") {
        // fill INDEX TEXT BOUNDARY: the block's bytes, its bytes filled, a
        // descriptor whose field f holds INDEX * 100 + f, and the pool's level.
        LONG index = 0, boundary = 0;
        std::string text;
        in >> index >> text >> boundary;
        BYTE* p = nullptr;
        if (FAILED(hr = pool->Seek(index))) return hr_text(hr);
        if (FAILED(hr = pool->MapBlock(0, LONGLONG(text.size()), &p))) return hr_text(hr);
        memcpy(p, text.data(), text.size());
        pool->UnmapBlock(p);
        pool->put_BytesFilled(LONGLONG(text.size()));
        auto descriptor = pool.As<IKirnRasterDescriptor>();
        IKirnRasterDescriptor* d = descriptor.Get();
        for (int f = 0; f < kirnraster::kDescriptorFieldCount; ++f) (d->*kirnraster::kFieldPutters[f])(index * 100 + f);
        pool->put_SessionBoundary(boundary);
        LONGLONG offset = -1;
        pool->get_BlockOffset(&offset);
        return "offset " + std::to_string(offset);
    }
    if (cmd == "fill-part") {
        // fill-part INDEX SIZE TEXT: maps SIZE bytes of the block, as the HAL
        // server maps the room left, and writes only TEXT at their start.
        LONG index = 0;
        LONGLONG size = 0;
        std::string text;
        in >> index >> size >> text;
        BYTE* p = nullptr;
        if (FAILED(hr = pool->Seek(index))) return hr_text(hr);
        if (FAILED(hr = pool->MapBlock(0, size, &p))) return hr_text(hr);
        memcpy(p, text.data(), text.size());
        hr = pool->UnmapBlock(p);
        return FAILED(hr) ? hr_text(hr) : "ok";
    }
    if (cmd == "hold") {
        // The buffer stays open (and mapped) after the next one is opened.
        static std::vector<ComPtr<IKirnVBuffer>> held;
        held.push_back(buffer);
        return "ok";
    }
    if (cmd == "shared-kb") {
        // This process's resident pages of shared sections.
        FILE* status = fopen("/proc/self/status", "r");
        char text[256];
        std::string kb = "none";
        while (status && fgets(text, sizeof text, status))
            if (strncmp(text, "RssShmem:", 9) == 0) kb = std::to_string(atol(text + 9));
        if (status) fclose(status);
        return kb;
    }
    if (cmd == "direct") {
        g_direct = true;
        return "ok";
    }
    if (cmd == "become-nobody") return become_nobody() ? "ok" : "failed";
    if (cmd == "pool") {
        // pool SIZE: a pool of one block of SIZE bytes, made and released at
        // once; the name of its buffer.
        LONGLONG size = 0;
        in >> size;
        ComPtr<IKirnRasterBlocks> made;
        ComPtr<IKirnVBuffer> buffer;
        if (FAILED(hr = make_object(CLSID_KirnRasterBlocks, made)) || FAILED(hr = made->Allocate(size, 1)) ||
            FAILED(hr = made->get_VBuffer(&buffer)))
            return hr_text(hr);
        BSTR name = nullptr;
        if (FAILED(hr = buffer->get_Name(&name))) return hr_text(hr);
        std::string text = platform::to_utf8(name);
        SysFreeString(name);
        return text;
    }
    if (cmd == "grown") {
        // grown SIZE: a buffer of SIZE bytes made by Create, filled and
        // released without its name asked; where its view was.
        LONGLONG size = 0;
        in >> size;
        ComPtr<IKirnVBuffer> made;
        BSTR name = bstr("Grown");
        BYTE* p = nullptr;
        if (FAILED(hr = make_object(CLSID_KirnVBuffer, made)) || FAILED(hr = made->Create(size, name)) ||
            FAILED(hr = made->Map(0, size, &p))) {
            SysFreeString(name);
            return hr_text(hr);
        }
        SysFreeString(name);
        memset(p, 0x5A, size_t(size));
        made->Unmap(p);
        return "at " + std::to_string(reinterpret_cast<uintptr_t>(p));
    }
    return "unknown";
}

// Control(size): a new buffer of size bytes, its name in strXMLOut; the
// buffers live as long as the server.
class BufferMaker final : public platform::ComObject<BufferMaker, platform::WithoutTypeInfo<IKirnHAL>> {
public:
    HRESULT STDMETHODCALLTYPE LockScanner(LONG, LONG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockScanner(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Read(BSTR, BSTR, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Control(LONG size, BSTR in, BSTR* out, VARIANT*, VARIANT*) override {
        if (in && std::wstring(in) == L"pools") return pools(size, out);
        ComPtr<IKirnVBuffer> buffer;
        HRESULT hr = make_object(CLSID_KirnVBuffer, buffer);
        if (FAILED(hr)) return hr;
        BSTR name = bstr("Served");
        hr = buffer->Create(size, name);
        SysFreeString(name);
        if (FAILED(hr)) return hr;
        made_.push_back(buffer);
        return buffer->get_Name(out);
    }

private:
    // The names of four pools of one block of size bytes, each released
    // before the next is made: made while serving this call, made twice on
    // a thread that serves none, made while serving again.
    static HRESULT pools(LONG size, BSTR* out) {
        std::string names;
        HRESULT hr = S_OK;
        const auto make = [&] {
            ComPtr<IKirnRasterBlocks> pool;
            ComPtr<IKirnVBuffer> buffer;
            BSTR name = nullptr;
            if (SUCCEEDED(hr) && FAILED(hr = make_object(CLSID_KirnRasterBlocks, pool))) return;
            if (SUCCEEDED(hr) && FAILED(hr = pool->Allocate(size, 1))) return;
            if (SUCCEEDED(hr) && FAILED(hr = pool->get_VBuffer(&buffer))) return;
            if (SUCCEEDED(hr) && FAILED(hr = buffer->get_Name(&name))) return;
            names += (names.empty() ? "" : " ") + platform::to_utf8(name);
            SysFreeString(name);
        };
        const auto make_unserved = [&] {
            std::thread([&] {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                make();
                CoUninitialize();
            }).join();
        };
        make();
        make_unserved();
        make_unserved();
        make();
        if (FAILED(hr)) return hr;
        *out = bstr(names);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    std::vector<ComPtr<IKirnVBuffer>> made_;
};

int serve() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) || FAILED(KirnHALRegisterProxyStub())) return 5;
    DWORD cookie = 0;
    {
        auto factory = platform::ClassFactory<BufferMaker>::make();
        if (FAILED(CoRegisterClassObject(CLSID_RasterTestServer, factory.Get(), CLSCTX_LOCAL_SERVER,
                                         REGCLS_MULTIPLEUSE, &cookie)))
            return 6;
    }
    struct stat st;
    while (stat(getenv("PLATFORM_ROOT"), &st) == 0) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 500, QS_ALLINPUT);
    }
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--serve") == 0) return serve();
    if (argc > 1 && strcmp(argv[1], "--as-nobody") == 0) {
        if (!become_nobody()) return 4;
        g_direct = true;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 5;
    {
        ComPtr<IKirnVBuffer> buffer;
        ComPtr<IKirnRasterBlocks> pool;
        std::string line;
        std::cout << "ready" << std::endl;
        while (std::getline(std::cin, line) && line != "quit") std::cout << run(line, buffer, pool) << std::endl;
    }
    CoUninitialize();
    return 0;
}
