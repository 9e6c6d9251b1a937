// A client of the in-process HAL in a process of its own, for the tests
// against the HAL service: it creates the in-process HAL by its class id,
// builds raster block pools as the collector does, and runs one command per
// input line, answering with one line. With --as-nobody it first becomes the
// unprivileged account, as an ordinary user's scanning program would be.
//
//   connect {CLSID}           -> "hr 0x%08X"   (the connect request naming that server class)
//   lock TIMEOUT | unlock     -> "hr 0x%08X status N"
//   control CODE              -> "hr 0x%08X out TEXT"
//   configure XML             -> "hr 0x%08X"   (source module, with the activity status)
//   cancel on|off             -> "cancel on|off"
//   produce BLOCKSIZE COUNT   -> "hr 0x%08X boundary N blocks N front N back N lines N bytes N bpl N
//                                 starts N nonzero N results N meta N bgfront N bgback N"
//                                (starts: blocks that begin an image side)
//   release                   -> "released"
//   pid                       -> the process id
#include <KirnHAL.h>
#include <KirnHALClasses.h>
#include <KirnModule.h>
#include <KirnRaster.h>

#include <kirnactivity/ActivityStatus.h>

#include <platform/utf.h>
#include <platform/windows.h>

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using platform::ComPtr;

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(hr));
    return text;
}

bool BecomeNobody() {
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534;
    return setgroups(0, nullptr) == 0 && setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0;
}

size_t Count(const std::wstring& text, const std::wstring& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class Client {
public:
    Client() : status_(kirnactivity::ActivityStatus::make()) {}

    std::string Run(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "pid") return std::to_string(GetCurrentProcessId());
        if (command == "release") {
            hal_.Reset();
            return "released";
        }
        if (command == "cancel") {
            std::string state;
            words >> state;
            status_->set_cancelled(state == "on");
            return "cancel " + state;
        }
        if (!hal_ && FAILED(Create())) return "hr " + Hex(created_);
        if (command == "connect") {
            std::string clsid;
            words >> clsid;
            // As a front-end writes it: the class id on a line of its own.
            return "hr " + Hex(Control(KIRNHAL_CC_CONNECT, L"<HAL_CLSID>\r\n\t" + platform::from_utf8(clsid) +
                                                                L"\r\n</HAL_CLSID>"));
        }
        if (command == "lock" || command == "unlock") {
            DWORD timeout = 0;
            words >> timeout;
            LONG status = -1;
            const HRESULT hr = command == "lock" ? hal_->LockScanner(LONG(GetCurrentProcessId()), &status, timeout)
                                                 : hal_->UnlockScanner(&status);
            return "hr " + Hex(hr) + " status " + std::to_string(status);
        }
        if (command == "control") {
            long code = 0;
            words >> code;
            std::wstring out;
            const HRESULT hr = Control(LONG(code), L"", &out);
            return "hr " + Hex(hr) + " out " + platform::to_utf8(out);
        }
        if (command == "configure") {
            std::string xml;
            std::getline(words >> std::ws, xml);
            ComPtr<IKirnModule> module;
            ComPtr<IUnknown> memMgr;
            HRESULT hr = hal_.As(&module);
            if (SUCCEEDED(hr)) hr = hal_.As(&memMgr);
            if (FAILED(hr)) return "hr " + Hex(hr);
            BSTR settings = SysAllocString(platform::from_utf8(xml).c_str());
            hr = module->Configure(1, nullptr, memMgr.Get(), static_cast<IKirnActivityStatus*>(status_.Get()),
                                   settings);
            SysFreeString(settings);
            return "hr " + Hex(hr);
        }
        if (command == "produce") {
            LONGLONG blockSize = 0;
            LONG count = 0;
            words >> blockSize >> count;
            return Produce(blockSize, count);
        }
        return "unknown";
    }

private:
    HRESULT Create() {
        created_ = CoCreateInstance(CLSID_KirnHALPX4820InProc, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&hal_));
        return created_;
    }

    HRESULT Control(LONG code, const std::wstring& in, std::wstring* out = nullptr) {
        BSTR text = in.empty() ? nullptr : SysAllocString(in.c_str());
        BSTR answer = nullptr;
        VARIANT vin, vout;
        VariantInit(&vin);
        VariantInit(&vout);
        const HRESULT hr = hal_->Control(code, text, &answer, &vin, &vout);
        if (out) *out = answer ? answer : L"";
        SysFreeString(answer);
        SysFreeString(text);
        VariantClear(&vout);
        return hr;
    }

    // One pool as the collector makes it: allocated here, its buffer
    // announced to the server through the memory manager, handed to the
    // source's Produce, and withdrawn once read.
    std::string Produce(LONGLONG blockSize, LONG count) {
        ComPtr<IKirnModule> module;
        ComPtr<IKirnMemMgr> memMgr;
        ComPtr<IKirnRasterBlocks> pool;
        ComPtr<IKirnVBuffer> buffer;
        ComPtr<IKirnVBufferInfo> info;
        HRESULT hr = hal_.As(&module);
        if (SUCCEEDED(hr)) hr = hal_.As(&memMgr);
        if (SUCCEEDED(hr)) hr = CoCreateInstance(CLSID_KirnRasterBlocks, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&pool));
        if (SUCCEEDED(hr)) hr = pool->Allocate(blockSize, count);
        if (SUCCEEDED(hr)) hr = pool->get_VBuffer(&buffer);
        if (SUCCEEDED(hr)) hr = buffer.As(&info);
        BSTR name = nullptr;
        if (SUCCEEDED(hr)) hr = info->get_BufferName(&name);
        if (FAILED(hr)) return "setup " + Hex(hr);
        const HRESULT announced = memMgr->CreateMMFile(name, LONG(blockSize * count));
        if (FAILED(announced)) {
            SysFreeString(name);
            return "announce " + Hex(announced);
        }
        const HRESULT produced = module->Produce(pool.Get());
        memMgr->ReleaseMMFile(name);
        SysFreeString(name);
        return "hr " + Hex(produced) + Describe(pool.Get(), buffer.Get());
    }

    static std::string Describe(IKirnRasterBlocks* pool, IKirnVBuffer* buffer) {
        ComPtr<IKirnRasterDescriptor> block;
        pool->QueryInterface(IID_PPV_ARGS(&block));
        // The metadata rides on the pool's descriptor as the source left it.
        BSTR metadata = nullptr;
        if (block) block->get_MetaData(&metadata);
        const std::wstring meta = metadata ? metadata : L"";
        SysFreeString(metadata);
        LONG boundary = -1, front = 0, back = 0, bpl = 0, bgFront = 0, bgBack = 0, blocks = 0, starts = 0;
        LONGLONG lines = 0, bytes = 0;
        pool->get_SessionBoundary(&boundary);
        pool->get_FrontBackgroundSize(&bgFront);
        pool->get_BackBackgroundSize(&bgBack);
        bool nonzero = false;
        if (block && pool->MoveFirst() == S_OK) {
            do {
                LONGLONG filled = 0;
                pool->get_BytesFilled(&filled);
                if (filled == 0) break;
                ++blocks;
                bytes += filled;
                LONG n = 0, side = -1, lineOffset = -1;
                block->get_NumberOfLines(&n);
                block->get_LineOffset(&lineOffset);
                starts += lineOffset == 0;
                block->get_BytesPerLine(&bpl);
                block->get_Side(&side);
                lines += n;
                (side == KIRN_SIDE_BACK ? back : front) += 1;
                LONGLONG offset = 0;
                BYTE* view = nullptr;
                if (SUCCEEDED(pool->get_BlockOffset(&offset)) && SUCCEEDED(buffer->Map(offset, filled, &view)) &&
                    view) {
                    for (LONGLONG i = 0; i < filled && !nonzero; ++i) nonzero = view[i] != 0;
                    buffer->Unmap(view);
                }
            } while (pool->MoveNext() == S_OK);
        }
        std::ostringstream s;
        s << " boundary " << boundary << " blocks " << blocks << " front " << front << " back " << back << " lines "
          << lines << " bytes " << bytes << " bpl " << bpl << " starts " << starts << " nonzero " << nonzero << " results "
          << Count(meta, L"<Result>") << " meta " << meta.size() << " bgfront " << bgFront << " bgback " << bgBack;
        return s.str();
    }

    ComPtr<kirnactivity::ActivityStatus> status_;
    ComPtr<IKirnHAL> hal_;
    HRESULT created_ = S_OK;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--as-nobody" && !BecomeNobody()) return 4;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    {
        Client client;
        std::string line;
        while (std::getline(std::cin, line)) std::cout << client.Run(line) << std::endl;
    }
    // Unused libraries go as the COM runtime lets them: the in-process
    // HAL's diagnostics listener stops there.
    CoFreeUnusedLibraries();
    CoUninitialize();
    return 0;
}
