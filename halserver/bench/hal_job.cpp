// The HAL client of the read benchmark: binds the scanner's HAL class,
// connects, sets the job, locks, and reads each sheet's session to its end
// into raster block pools made as the kind of job says, looking at each
// filled block's bytes and boundary as a client must.
#include "hal_job.h"

#include "colour_duplex_job.h"
#include "hal_text_calls.h"

#include <KirnHAL.h>
#include <KirnHALps.h>
#include <KirnRaster.h>

#include <platform/comhelpers.h>
#include <platform/windows.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace halbench {
namespace {

// Runs one scan job as a HAL client and adds its cost to the caller's JobFigures. HalJob connects,
// sends the settings, takes the lock and announces its buffers before the first Read, since each
// step runs only if the one before it succeeded. Every Read is given a Pool's name, and TakeBlocks
// then walks that same Pool, adds up its bytes and tells whether the session ended, which moves
// the job on to the next sheet. CPU is the sum of this process's clock and the service process
// that HalServiceProcess finds.
constexpr LONGLONG kMetaSize = 0x100000;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
double OwnCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// An empty string stands for a name that could not be had; the BSTR is freed here, so callers hold
// only the copy.
std::wstring NameOf(IKirnVBuffer* buffer) {
    BSTR name = nullptr;
    buffer->get_Name(&name);
    std::wstring text = name ? name : L"";
    SysFreeString(name);
    return text;
}

// Owns the block object, through two interfaces, and the BSTR name that Read is given. A Pool that
// was never made holds only nulls and is destroyed without effect.
struct Pool {
    platform::ComPtr<IKirnRasterBlocks> blocks;
    platform::ComPtr<IKirnRasterDescriptor> block;
    BSTR name = nullptr;

    HRESULT Make(LONGLONG size, LONG count) {
        HRESULT hr = blocks.CoCreateInstance(CLSID_KirnRasterBlocks);
        if (SUCCEEDED(hr)) hr = blocks->Allocate(size, count);
        // Both pointers lead to one object, so `block` answers for whichever block MoveFirst or
        // MoveNext on `blocks` has reached.
        if (SUCCEEDED(hr)) hr = blocks.As(&block);
        platform::ComPtr<IKirnVBuffer> raster;
        if (SUCCEEDED(hr)) hr = blocks->get_VBuffer(&raster);
        if (SUCCEEDED(hr)) name = SysAllocString(NameOf(raster.Get()).c_str());
        return hr;
    }
    ~Pool() { SysFreeString(name); }
};

// One Read's filled blocks, up to the one that reached the boundary asked
// for: their bytes, and whether one ends the session. A fresh pool is
// looked at whole, as the collector does: a block that only carries a
// boundary may come before blocks with data.
bool TakeBlocks(Pool& p, LONG readBoundary, bool fresh, unsigned long long* bytes) {
    bool sessionEnded = false;
    for (HRESULT moved = p.blocks->MoveFirst(); moved == S_OK; moved = p.blocks->MoveNext()) {
        LONGLONG filled = 0;
        p.blocks->get_BytesFilled(&filled);
        if (filled == 0 && fresh) continue;
        if (filled == 0) break;
        *bytes += static_cast<unsigned long long>(filled);
        LONG boundary = 0;
        p.block->get_SessionBoundary(&boundary);
        sessionEnded = sessionEnded || boundary == KIRN_BOUNDARY_SESSION;
        BYTE* view = nullptr;
        p.blocks->MapBlock(0, filled, &view);
        if (view) {
            // `filled` is above zero here, so the index is valid: 65536 filled bytes read
            // view[65535]. The volatile keeps the compiler from dropping a load whose value goes
            // unused.
            volatile BYTE last = view[filled - 1];
            (void)last;
            p.blocks->UnmapBlock(view);
        }
        // Relies on the boundary constants rising from smaller to larger units: a block that ends
        // more than was asked for stops the walk too. It has been counted by then.
        if (boundary >= readBoundary) break;
    }
    // A Read that reaches a boundary with no data left to give says so on
    // the pool alone.
    LONG reached = 0;
    p.blocks->get_SessionBoundary(&reached);
    return sessionEnded || reached == KIRN_BOUNDARY_SESSION;
}

// The process of the HAL service of the client's machine; 0 when unknown.
DWORD HalServiceProcess(const scanstack::DeviceEntry& entry) {
    const std::wstring name = L"PX4820HS_" + entry.key + L"_0";
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    const bool ok = service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                                    sizeof status, &needed);
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return ok ? status.dwProcessId : 0;
}

}  // namespace

// Adds to *f rather than setting it, so the caller passes zeroed figures. Bytes are added as the
// blocks are read, time and CPU only when the whole job succeeded.
bool HalJob(const scanstack::DeviceEntry& entry, const Machine& machine, const HalJobKind& kind, int dpi,
            const std::string& sheets, JobFigures* f, std::string* problem) {
    using haltext::ControlText;
    platform::ComPtr<IKirnHAL> hal;
    platform::ComPtr<IKirnVBuffer> meta;
    CLSID clsid{};
    HRESULT hr = CLSIDFromString(entry.hal_clsid.c_str(), &clsid);
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&hal));
    if (SUCCEEDED(hr)) hr = meta.CoCreateInstance(CLSID_KirnVBuffer);
    BSTR wanted = SysAllocString(L"Meta");
    if (SUCCEEDED(hr)) hr = meta->Create(kMetaSize, wanted);
    SysFreeString(wanted);
    if (FAILED(hr)) {
        *problem = "the HAL class or the metadata buffer cannot be made";
        return false;
    }
    // A plain BSTR without an owner: each return from here on has to free it.
    BSTR metaName = SysAllocString(NameOf(meta.Get()).c_str());
    Pool jobPool;
    if (kind.pools == Pools::kOneForJob && FAILED(jobPool.Make(kind.block, kind.blocks))) {
        *problem = "the job's pool cannot be made";
        SysFreeString(metaName);
        return false;
    }
    // Starts as a refusal, so a lock call that leaves it unwritten does not pass the check for 0
    // below.
    LONG status = -1;
    VARIANT none, back;
    VariantInit(&none);
    VariantInit(&back);
    BSTR out = nullptr;
    hr = hal->Control(KIRNHAL_CC_CONNECT, nullptr, &out, &none, &back);
    SysFreeString(out);
    VariantClear(&back);
    if (hr == S_OK) hr = ControlText(hal.Get(), KIRNHAL_CC_SET_CURRENT, ColourDuplexJob(dpi));
    if (hr == S_OK) hr = hal->LockScanner(LONG(getpid()), &status, 5000);
    // Only the kept pool is announced, with its whole size: 16 blocks of 0x80000 bytes give
    // 0x800000. Pools made per Read are first named in the Read itself.
    if (hr == S_OK && kind.pools == Pools::kOneForJob) {
        hr = haltext::Announce(hal.Get(), jobPool.name, kind.block * kind.blocks);
    }
    if (hr == S_OK) hr = haltext::Announce(hal.Get(), metaName, kMetaSize);
    if (hr != S_OK || status != 0) {
        *problem = "the HAL server refuses the connection, the settings, the lock or the buffers";
        SysFreeString(metaName);
        return false;
    }
    bool ok = machine.LoadTray(sheets);
    if (!ok) *problem = "the tray could not be loaded";
    const DWORD server = HalServiceProcess(entry);
    // Probing the CPU figure once here keeps the -1 of an unreadable process out of the difference
    // taken after the reads.
    if (ok && (server == 0 || ProcessCpuSeconds(pid_t(server)) < 0)) {
        ok = false;
        *problem = "the HAL service's process is not known";
    }
    // Names are parted by single spaces: "chart photo chart" has two, so three sessions are read.
    const int count = int(std::count(sheets.begin(), sheets.end(), ' ')) + 1;
    // The wall clock is read last here and first after the loop, so looking up CPU figures does
    // not count as reading time.
    const double serverStart = ok ? ProcessCpuSeconds(pid_t(server)) : 0, ownStart = OwnCpu(), start = Now();
    for (int sheet = 0; ok && sheet < count; ++sheet) {
        for (;;) {
            // Made and released inside the loop, so the cost of a new pool per Read falls within
            // the timed span. With one pool for the job it stays empty.
            Pool fresh;
            Pool& pool = kind.pools == Pools::kOneForJob ? jobPool : fresh;
            if (&pool == &fresh && FAILED(fresh.Make(kind.block, kind.blocks))) {
                ok = false;
                *problem = "a read's pool cannot be made";
                break;
            }
            hr = hal->Read(pool.name, metaName, kind.boundary);
            // The blocks are looked at only after S_OK; any other result, S_FALSE included, fails
            // the job just below.
            const bool ended = hr == S_OK && TakeBlocks(pool, kind.boundary, &pool == &fresh, &f->bytes);
            if (hr != S_OK) {
                ok = false;
                char text[64];
                std::snprintf(text, sizeof text, "a HAL read failed with 0x%08X", unsigned(hr));
                *problem = text;
                break;
            }
            if (ended) break;
        }
    }
    if (ok) {
        f->seconds += Now() - start;
        f->cpu += OwnCpu() - ownStart + ProcessCpuSeconds(pid_t(server)) - serverStart;
    }
    // Reached after a failed tray load or Read as well, so the lock taken above is given back
    // before `hal` is released.
    hal->UnlockScanner(&status);
    SysFreeString(metaName);
    return ok;
}

}  // namespace halbench
