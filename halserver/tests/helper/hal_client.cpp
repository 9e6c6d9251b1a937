// A HAL client in a process of its own for the service's tests: it binds to
// a HAL class by class id and runs one command per input line, answering
// with one line. With --as-nobody it first becomes the unprivileged account,
// as an ordinary user's program calls the service that runs as root.
//
//   bind {CLSID}|installed    -> "hr 0x%08X" (installed: the class the first scanner's class key names)
//   lock PID|self TIMEOUT     -> "hr 0x%08X status N"
//   unlock                    -> "hr 0x%08X status N"
//   control CODE [UI4]        -> "hr 0x%08X out TEXT"  (pvBufIn VT_UI4 when given)
//   set XML                   -> "hr 0x%08X" (KIRNHAL_CC_SET_CURRENT with the rest of the line)
//   buffers BLOCK COUNT META  -> "hr 0x%08X raster NAME meta NAME": a pool of COUNT blocks and a
//                                metadata buffer of META bytes, both made here and announced
//   announce NAME             -> "hr 0x%08X" (KIRNHAL_CC_ALLOCATEVBUFF of any name)
//   read BOUNDARY [RASTER META] -> "hr 0x%08X" then the blocks and the metadata buffer, see ReadAnswer
//   call BOUNDARY [RASTER META] -> "hr 0x%08X": a read whose buffers this client does not look at after
//   show                      -> the blocks and the metadata buffer as read leaves them, see ReadAnswer
//   allocate MEMSIZE BLOCKSIZE -> "hr 0x%08X out TEXT" (KIRNHAL_CC_ALLOCATE_RBLOCKS)
//   keep                      -> "kept N": the bound object is kept aside (the next bind makes another)
//   release                   -> "released" (the kept ones too)
//   pid                       -> the process id
#include "hal_text_calls.h"

#include <KirnHAL.h>
#include <KirnRaster.h>

#include <platform/utf.h>
#include <platform/windows.h>

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

void RegisterClientProxies();

namespace {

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

BSTR Wide(const std::string& text) { return SysAllocString(platform::from_utf8(text).c_str()); }

std::string Narrow(BSTR text) { return text ? platform::to_utf8(text) : std::string(); }

// The client's side of a read: its pool of raster blocks and its metadata
// buffer, both over named buffers of its own making.
struct ClientBuffers {
    platform::ComPtr<IKirnRasterBlocks> pool;
    platform::ComPtr<IKirnVBuffer> meta;
    std::string rasterName, metaName;

    HRESULT Make(LONGLONG blockSize, LONG count, LONGLONG metaSize) {
        HRESULT hr = pool.CoCreateInstance(CLSID_KirnRasterBlocks);
        if (SUCCEEDED(hr)) hr = pool->Allocate(blockSize, count);
        platform::ComPtr<IKirnVBuffer> raster;
        platform::ComPtr<IKirnVBufferInfo> info;
        BSTR name = nullptr;
        if (SUCCEEDED(hr)) hr = pool->get_VBuffer(&raster);
        if (SUCCEEDED(hr)) hr = raster.As(&info);
        if (SUCCEEDED(hr)) hr = info->get_BufferName(&name);
        rasterName = Narrow(name);
        SysFreeString(name);
        name = nullptr;
        if (SUCCEEDED(hr)) hr = meta.CoCreateInstance(CLSID_KirnVBuffer);
        BSTR wanted = SysAllocString(L"Meta");
        if (SUCCEEDED(hr)) hr = meta->Create(metaSize, wanted);
        SysFreeString(wanted);
        if (SUCCEEDED(hr)) hr = meta->get_Name(&name);
        metaName = Narrow(name);
        SysFreeString(name);
        return hr;
    }
};

HRESULT Announce(IKirnHAL* hal, const std::string& name, LONGLONG size) {
    return haltext::Announce(hal, platform::from_utf8(name), size);
}

// FNV-1a over the bytes, so that two processes can compare images by a word.
uint64_t Digest(const BYTE* bytes, size_t count, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

LONG Get(IKirnRasterDescriptor* d, HRESULT (STDMETHODCALLTYPE IKirnRasterDescriptor::*get)(LONG*)) {
    LONG value = -99;
    (d->*get)(&value);
    return value;
}

// What a read left in the buffers, on one line:
//   blocks N filled BYTES lines L bpl B width W bits P res R sides FB.. bounds 1.. errors E digest D
//   meta H0 H1 H2 H3 H4 results N bg BYTES text TEXT-PREFIX
std::string ReadAnswer(ClientBuffers& b) {
    std::ostringstream out;
    platform::ComPtr<IKirnRasterDescriptor> block;
    b.pool.As(&block);
    LONGLONG filledTotal = 0, lines = 0;
    int blocks = 0, errors = 0;
    std::string sides, bounds;
    LONG bpl = 0, width = 0, bits = 0, res = 0;
    uint64_t digest = 1469598103934665603ull;
    LONGLONG blockSize = 0;
    b.pool->get_BlockSize(&blockSize);
    for (HRESULT moved = b.pool->MoveFirst(); moved == S_OK; moved = b.pool->MoveNext()) {
        LONGLONG filled = 0;
        b.pool->get_BytesFilled(&filled);
        if (filled == 0) break;
        ++blocks;
        filledTotal += filled;
        lines += Get(block.Get(), &IKirnRasterDescriptor::get_NumberOfLines);
        bpl = Get(block.Get(), &IKirnRasterDescriptor::get_BytesPerLine);
        width = Get(block.Get(), &IKirnRasterDescriptor::get_Width);
        bits = Get(block.Get(), &IKirnRasterDescriptor::get_BitsPerPixel);
        res = Get(block.Get(), &IKirnRasterDescriptor::get_XResolution);
        errors += Get(block.Get(), &IKirnRasterDescriptor::get_ErrorCode) != 0;
        const LONG side = Get(block.Get(), &IKirnRasterDescriptor::get_Side);
        sides += side == KIRN_SIDE_FRONT ? 'F' : side == KIRN_SIDE_BACK ? 'B' : '?';
        bounds += std::to_string(Get(block.Get(), &IKirnRasterDescriptor::get_SessionBoundary));
        BYTE* view = nullptr;
        b.pool->MapBlock(0, filled, &view);
        if (view) {
            digest = Digest(view, size_t(filled), digest);
            b.pool->UnmapBlock(view);
        }
    }
    out << "blocks " << blocks << " filled " << filledTotal << " lines " << lines << " bpl " << bpl << " width "
        << width << " bits " << bits << " res " << res << " sides " << (sides.empty() ? "-" : sides) << " bounds "
        << (bounds.empty() ? "-" : bounds) << " errors " << errors << " digest " << std::hex << digest << std::dec;
    LONGLONG size = 0;
    BYTE* view = nullptr;
    b.meta->get_Size(&size);
    b.meta->Map(0, size, &view);
    ULONGLONG header[5] = {};
    std::wstring text;
    ULONGLONG background = 0;
    if (view) {
        std::memcpy(header, view, sizeof header);
        if (header[0] + header[1] <= ULONGLONG(size) && header[1] >= 2)
            text = platform::from_utf16le_bytes(view + header[0], size_t(header[1] - 2));
        if (header[2] + header[3] <= ULONGLONG(size)) background = header[3];
        b.meta->Unmap(view);
    }
    size_t results = 0;
    for (size_t at = text.find(L"<Result>"); at != std::wstring::npos; at = text.find(L"<Result>", at + 1)) ++results;
    out << " meta";
    for (ULONGLONG h : header) out << ' ' << h;
    // The first adapter error's description, when a read failed.
    const size_t error = text.find(L"<Description>");
    std::string description = error == std::wstring::npos ? "-" : platform::to_utf8(text.substr(error + 13, 60));
    for (char& c : description) c = c == ' ' ? '_' : c;
    out << " results " << results << " bg " << background << " error " << description;
    out << " text " << platform::to_utf8(text.substr(0, 40));
    return out.str();
}

// The HAL class of the first scanner installed on the machine.
std::string InstalledClass() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    wchar_t value[64] = {};
    DWORD bytes = sizeof value - sizeof(wchar_t);
    const LONG found = RegQueryValueExW(key, L"HAL_CLSID", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    return found == ERROR_SUCCESS ? Narrow(value) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--as-nobody" && !BecomeNobody()) return 4;
    RegisterClientProxies();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    platform::ComPtr<IKirnHAL> hal;
    std::vector<platform::ComPtr<IKirnHAL>> kept;
    ClientBuffers buffers;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string answer;
        if (command == "bind") {
            std::string text;
            words >> text;
            CLSID clsid{};
            if (text == "installed") text = InstalledClass();
            HRESULT hr = CLSIDFromString(platform::from_utf8(text).c_str(), &clsid);
            if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&hal));
            answer = "hr " + Hex(hr);
        } else if (command == "lock" || command == "unlock") {
            LONG status = -1;
            HRESULT hr = E_POINTER;
            if (command == "lock") {
                std::string pid;
                DWORD timeout = 0;
                words >> pid >> timeout;
                const LONG claimed = pid == "self" ? LONG(GetCurrentProcessId()) : LONG(std::stol(pid));
                if (hal) hr = hal->LockScanner(claimed, &status, timeout);
            } else if (hal) {
                hr = hal->UnlockScanner(&status);
            }
            answer = "hr " + Hex(hr) + " status " + std::to_string(status);
        } else if (command == "control") {
            long code = 0;
            words >> code;
            VARIANT in, out;
            VariantInit(&in);
            VariantInit(&out);
            unsigned long value = 0;
            if (words >> value) {
                V_VT(&in) = VT_UI4;
                V_UI4(&in) = ULONG(value);
            }
            BSTR text = nullptr;
            const HRESULT hr = hal ? hal->Control(LONG(code), nullptr, &text, &in, &out) : E_POINTER;
            // A document's line breaks would end the answer early: one line it is.
            std::string document = text ? platform::to_utf8(text) : std::string();
            std::replace_if(document.begin(), document.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
            answer = "hr " + Hex(hr) + " out " + document;
            SysFreeString(text);
            VariantClear(&out);
        } else if (command == "set") {
            std::string xml;
            std::getline(words >> std::ws, xml);
            answer = "hr " + Hex(haltext::ControlText(hal.Get(), KIRNHAL_CC_SET_CURRENT, platform::from_utf8(xml)));
        } else if (command == "buffers") {
            LONGLONG block = 0, meta = 0;
            LONG count = 0;
            words >> block >> count >> meta;
            HRESULT hr = buffers.Make(block, count, meta);
            if (SUCCEEDED(hr)) hr = Announce(hal.Get(), buffers.rasterName, block * count);
            if (SUCCEEDED(hr)) hr = Announce(hal.Get(), buffers.metaName, meta);
            answer = "hr " + Hex(hr) + " raster " + buffers.rasterName + " meta " + buffers.metaName;
        } else if (command == "announce") {
            std::string name;
            words >> name;
            answer = "hr " + Hex(Announce(hal.Get(), name, 4096));
        } else if (command == "read" || command == "call") {
            LONG boundary = 0;
            std::string raster = buffers.rasterName, meta = buffers.metaName;
            words >> boundary >> raster >> meta;
            if (raster.empty()) raster = buffers.rasterName;
            if (meta.empty()) meta = buffers.metaName;
            BSTR r = Wide(raster), m = Wide(meta);
            const HRESULT hr = hal ? hal->Read(r, m, boundary) : E_POINTER;
            SysFreeString(r);
            SysFreeString(m);
            const bool look = command == "read" && buffers.pool && buffers.meta;
            answer = "hr " + Hex(hr) + (look ? " " + ReadAnswer(buffers) : std::string());
        } else if (command == "show") {
            answer = buffers.pool && buffers.meta ? ReadAnswer(buffers) : std::string("no buffers");
        } else if (command == "allocate") {
            std::string mem, block;
            words >> mem >> block;
            BSTR in = Wide("<Allocate><MemSize>" + mem + "</MemSize><BlockSize>" + block + "</BlockSize></Allocate>");
            BSTR text = nullptr;
            VARIANT none, back;
            VariantInit(&none);
            VariantInit(&back);
            const HRESULT hr = hal ? hal->Control(KIRNHAL_CC_ALLOCATE_RBLOCKS, in, &text, &none, &back) : E_POINTER;
            answer = "hr " + Hex(hr) + " out " + Narrow(text);
            SysFreeString(in);
            SysFreeString(text);
            VariantClear(&back);
        } else if (command == "keep") {
            if (hal) kept.push_back(std::move(hal));
            answer = "kept " + std::to_string(kept.size());
        } else if (command == "release") {
            hal.Reset();
            kept.clear();
            answer = "released";
        } else if (command == "pid") {
            answer = std::to_string(GetCurrentProcessId());
        } else {
            answer = "unknown";
        }
        std::cout << answer << std::endl;
    }
    hal.Reset();
    kept.clear();
    buffers = {};
    CoUninitialize();
    return 0;
}
