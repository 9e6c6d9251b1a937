// The real-stack page source: binds the in-process HAL to the HAL server of
// the scanner whose device class entry names this source, locks it, and pulls
// each side of a sheet from the raster collector as one image.
#include "real_pages.h"

#include <KirnHAL.h>
#include <KirnHALClasses.h>
#include <KirnModule.h>
#include <KirnRaster.h>
#include <kirnactivity/ActivityStatus.h>

#include <platform/windows.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

namespace twainds {
namespace {

// {C7C3F621-1B46-416D-8703-400353D2794D}
const CLSID kCollector = {0xC7C3F621, 0x1B46, 0x416D, {0x87, 0x03, 0x40, 0x03, 0x53, 0xD2, 0x79, 0x4D}};
const wchar_t kClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
// The model as the installer names it, and its USB identity.
const wchar_t kModelName[] = L"4820";
const wchar_t kModelDevice[] = L"vid_0f3c&pid_0a21";
// Image boundary and page boundary of a band.
constexpr LONG kImage = 2;
constexpr LONG kPage = 3;
constexpr DWORD kLockTimeoutMs = 30000;
std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

std::wstring FileName(const std::wstring& path) {
    const size_t at = path.find_last_of(L"\\/");
    return Lower(at == std::wstring::npos ? path : path.substr(at + 1));
}

std::wstring ReadString(HKEY key, const wchar_t* name) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return L"";
    return buffer;
}

std::wstring OwnFileName() {
    HMODULE self = nullptr;
    wchar_t path[MAX_PATH] = {};
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&OwnFileName), &self))
        GetModuleFileNameW(self, path, MAX_PATH);
    return FileName(path);
}

// The HAL server class of the first device of this model whose class entry
// points its TWAIN source at this library.
std::wstring FindHalClsid() {
    HKEY classes = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, &classes) != ERROR_SUCCESS) return L"";
    const std::wstring self = OwnFileName();
    std::wstring found;
    for (DWORD i = 0; found.empty(); ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(classes, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY device = nullptr;
        if (RegOpenKeyExW(classes, name, 0, KEY_READ, &device) != ERROR_SUCCESS) continue;
        const bool model = Lower(ReadString(device, L"FriendlyName")).find(kModelName) != std::wstring::npos ||
                           Lower(ReadString(device, L"SymbolicName")).find(kModelDevice) != std::wstring::npos;
        const bool ours = self.empty() || FileName(ReadString(device, L"TWAIN_DS_PATH")) == self ||
                          FileName(ReadString(device, L"TWAIN_64_PATH")) == self;
        if (model && ours) found = ReadString(device, L"HAL_CLSID");
        RegCloseKey(device);
    }
    RegCloseKey(classes);
    return found;
}

HRESULT Control(IKirnHAL* hal, LONG code, const std::wstring& text) {
    BSTR in = SysAllocString(text.c_str());
    BSTR out = nullptr;
    VARIANT vin, vout;
    VariantInit(&vin);
    VariantInit(&vout);
    const HRESULT hr = hal->Control(code, in, &out, &vin, &vout);
    SysFreeString(out);
    SysFreeString(in);
    VariantClear(&vout);
    return hr;
}

HRESULT ConfigureModule(IKirnModule* module, LONG id, IUnknown* precursor, IUnknown* memory, IUnknown* status,
                        const std::wstring& settings) {
    BSTR text = SysAllocString(settings.c_str());
    const HRESULT hr = module->Configure(id, precursor, memory, status, text);
    SysFreeString(text);
    return hr;
}

// The TWAIN condition of a device error the stack answers (0xA5AA0000 plus
// the device's code), so that a client hears of an empty feeder, a jam or
// an open cover when it asks for the first image instead of waiting for
// one that never comes.
TW_UINT16 ConditionOf(HRESULT hr) {
    const unsigned u = static_cast<unsigned>(hr);
    if ((u & 0xFFFF0000u) != 0xA5AA0000u) return TWCC_SUCCESS;
    switch (u & 0xFFFF) {
    case 7:     // no paper
    case 0x45:  // the session ended without data: nothing was fed
        return TWCC_NOMEDIA;
    case 2:
    case 3:
    case 8: return TWCC_PAPERJAM;
    case 4: return TWCC_INTERLOCK;
    case 10: return TWCC_PAPERDOUBLEFEED;
    case 0x43: return 0x8000;  // a skewed sheet: the source's first custom condition
    case 0x8000:
    case 0x8001:
    case 0x8002: return TWCC_CHECKDEVICEONLINE;
    default: return TWCC_SUCCESS;
    }
}

int64_t Current(const std::map<TW_UINT16, Capability>& caps, TW_UINT16 cap, int64_t fallback) {
    auto it = caps.find(cap);
    return it == caps.end() ? fallback : it->second.current;
}

LONG Get(IKirnRasterDescriptor* d, HRESULT (STDMETHODCALLTYPE IKirnRasterDescriptor::*getter)(LONG*)) {
    LONG v = 0;
    (d->*getter)(&v);
    return v;
}

}  // namespace

std::wstring SettingsDocument(const std::map<TW_UINT16, Capability>& caps) {
    const int64_t pixelType = Current(caps, ICAP_PIXELTYPE, TWPT_BW);
    const wchar_t* family = pixelType == TWPT_RGB ? L"Color" : pixelType == TWPT_GRAY ? L"Gray" : L"Mono";
    // The resolution is 16.16 in the current unit; the scanner takes whole
    // dots per inch.
    int64_t resolution = Current(caps, ICAP_XRESOLUTION, 200 * 65536);
    if (Current(caps, ICAP_UNITS, TWUN_INCHES) == TWUN_CENTIMETERS) resolution = resolution * 254 / 100;
    const int64_t dpi = std::max<int64_t>(1, (resolution + 32768) >> 16);
    const bool duplex = Current(caps, CAP_DUPLEXENABLED, 0) != 0;
    auto stream = [&](int n, bool full) {
        std::wstring item = L"<Streams><List><Item Name=\"Stream\" ID=\"" + std::wstring(family) +
                            std::to_wstring(n) + L"\" IsSet=\"true\"";
        if (!full) return item + L"/></List></Streams>";
        return item + L"><Frame><Top>0</Top><Left>0</Left><Width>8500</Width><Length>11000</Length></Frame>" +
               L"<Resolutions><Enum><Value IsCurrent=\"true\">" + std::to_wstring(dpi) +
               L"</Value></Enum></Resolutions></Item></List></Streams>";
    };
    std::wstring images = L"<Item Name=\"ImageSource\" ID=\"Front1\" IsSet=\"true\">" + stream(1, true) + L"</Item>";
    if (duplex) images += L"<Item Name=\"ImageSource\" ID=\"Back1\" IsSet=\"true\">" + stream(2, false) + L"</Item>";
    return L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\">"
           L"<ImageSources><List>" +
           images + L"</List></ImageSources></Item></List></DocumentSources></Scanner>";
}

struct RealStackPages::Stack {
    platform::ComPtr<IKirnHAL> hal;
    platform::ComPtr<IKirnModule> source;
    platform::ComPtr<IKirnModule> collector;
    platform::ComPtr<kirnactivity::ActivityStatus> status;
    bool comStarted = false;
    bool locked = false;
};

RealStackPages::~RealStackPages() { EndJob(); }

bool RealStackPages::StartJob() {
    if (stack_) return true;
    auto* s = new Stack;
    stack_ = s;
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    s->comStarted = SUCCEEDED(init);
    const std::wstring clsid = FindHalClsid();
    if (clsid.empty()) return false;
    if (FAILED(CoCreateInstance(CLSID_KirnHALPX4820InProc, nullptr, CLSCTX_INPROC_SERVER, IID_IKirnHAL,
                                reinterpret_cast<void**>(s->hal.ReleaseAndGetAddressOf()))))
        return false;
    if (FAILED(Control(s->hal.Get(), KIRNHAL_CC_CONNECT, L"<HAL_CLSID>\r\n\t" + clsid + L"\r\n</HAL_CLSID>")))
        return false;
    LONG lockStatus = 0;
    if (FAILED(s->hal->LockScanner(static_cast<LONG>(GetCurrentProcessId()), &lockStatus, kLockTimeoutMs)))
        return false;
    s->locked = true;
    if (FAILED(s->hal.As(&s->source))) return false;
    if (FAILED(CoCreateInstance(kCollector, nullptr, CLSCTX_INPROC_SERVER, IID_IKirnModule,
                                reinterpret_cast<void**>(s->collector.ReleaseAndGetAddressOf()))))
        return false;
    duplex_ = Current(*caps_, CAP_DUPLEXENABLED, 0) != 0;
    s->status = kirnactivity::ActivityStatus::make();
    // No one is there to answer a prompt: a device condition ends the job
    // rather than asking to scan again.
    s->status->set_answer(kirnactivity::CallKind::PromptRetry, E_NOTIMPL);
    s->status->set_answer(kirnactivity::CallKind::PromptContinue, E_NOTIMPL);
    if (FAILED(ConfigureModule(s->source.Get(), 0, nullptr, nullptr, s->status->identity(),
                               SettingsDocument(*caps_))))
        return false;
    return SUCCEEDED(ConfigureModule(s->collector.Get(), 1, s->source.Get(), s->hal.Get(), s->status->identity(),
                                     L"<Configure><Boundary>Page</Boundary></Configure>"));
}

void RealStackPages::EndJob() {
    Stack* s = stack_;
    if (!s) return;
    stack_ = nullptr;
    s->collector.Reset();
    s->source.Reset();
    if (s->hal) {
        LONG lockStatus = 0;
        if (s->locked) s->hal->UnlockScanner(&lockStatus);
        Control(s->hal.Get(), KIRNHAL_CC_DISCONNECT, L"");
    }
    s->hal.Reset();
    s->status.Reset();
    const bool uninit = s->comStarted;
    delete s;
    if (uninit) CoUninitialize();
}

bool RealStackPages::PullImage(Page* page, bool* sheetEnded) {
    platform::ComPtr<IKirnRasterBand> band;
    platform::ComPtr<IKirnRasterDescriptor> desc;
    if (FAILED(CoCreateInstance(CLSID_KirnRasterBand, nullptr, CLSCTX_ALL, IID_IKirnRasterBand,
                                reinterpret_cast<void**>(band.ReleaseAndGetAddressOf()))) ||
        FAILED(band.As(&desc)))
        return false;
    page->data.clear();
    page->length = 0;
    bool whiteIsZero = false;
    for (;;) {
        band->put_BytesToRead(1);
        const HRESULT produced = stack_->collector->Produce(band.Get());
        if (FAILED(produced)) {
            condition_ = ConditionOf(produced);
            return false;
        }
        const LONG lines = Get(desc.Get(), &IKirnRasterDescriptor::get_NumberOfLines);
        const LONG bytesPerLine = Get(desc.Get(), &IKirnRasterDescriptor::get_BytesPerLine);
        const LONG boundary = Get(desc.Get(), &IKirnRasterDescriptor::get_SessionBoundary);
        if (page->length == 0 && page->data.empty()) {
            const LONG bits = Get(desc.Get(), &IKirnRasterDescriptor::get_BitsPerPixel);
            page->width = Get(desc.Get(), &IKirnRasterDescriptor::get_Width);
            page->bitsPerPixel = static_cast<int16_t>(bits);
            page->pixelType = bits >= 24 ? TWPT_RGB : bits == 8 ? TWPT_GRAY : TWPT_BW;
            // TWAIN's black-and-white and gray transfers have 0 as black
            // (the chocolate flavour, the only one this source offers); the
            // scanner's line art comes with 0 as white.
            whiteIsZero = bits <= 8 && Get(desc.Get(), &IKirnRasterDescriptor::get_PixelGender) == 1;
            page->side = Get(desc.Get(), &IKirnRasterDescriptor::get_Side) == KIRN_SIDE_BACK ? TWCS_BOTTOM : TWCS_TOP;
            page->pageNumber = sheet_;
        }
        BYTE* data = nullptr;
        band->get_Data(&data);
        const size_t line = static_cast<size_t>(page->BytesPerLine());
        const bool bgr = Get(desc.Get(), &IKirnRasterDescriptor::get_Pixels) == KIRN_PIXELS_BGR;
        for (LONG y = 0; data && y < lines; ++y) {
            const BYTE* from = data + size_t(y) * size_t(bytesPerLine);
            const size_t at = page->data.size();
            page->data.resize(at + line, 0);
            memcpy(page->data.data() + at, from, std::min(line, size_t(bytesPerLine)));
            if (whiteIsZero)
                for (size_t x = at; x < at + line; ++x) page->data[x] = BYTE(~page->data[x]);
            // TWAIN's RGB transfers are red first.
            if (bgr && page->bitsPerPixel == 24)
                for (int32_t x = 0; x < page->width; ++x) std::swap(page->data[at + 3 * x], page->data[at + 3 * x + 2]);
        }
        if (data) page->length += lines;
        band->ReleaseData();
        if (boundary >= kImage) {
            *sheetEnded = boundary >= kPage;
            return page->length > 0;
        }
    }
}

bool RealStackPages::PullSheet() {
    if (exhausted_ || !StartJob()) {
        exhausted_ = true;
        return false;
    }
    ++sheet_;
    bool ended = false;
    size_t images = 0;
    // A duplex sheet ends with its back side, whatever boundary its front
    // side's last band carries.
    for (;;) {
        Page page;
        if (!PullImage(&page, &ended)) break;
        const bool back = page.side == TWCS_BOTTOM;
        ready_.push_back(std::move(page));
        ++images;
        if (back || (ended && !duplex_)) break;
    }
    if (images == 0) exhausted_ = true;
    return images > 0;
}

bool RealStackPages::NextPage(Page* page) {
    if (!stack_ && ready_.empty()) {  // a new job
        exhausted_ = false;
        sheet_ = 0;
    }
    condition_ = TWCC_SUCCESS;
    if (ready_.empty() && !PullSheet()) {
        EndJob();
        return false;
    }
    *page = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

void RealStackPages::LookAhead() {
    // The next sheet is pulled once the client has taken every image of
    // this one, so that the count of images still to come tells it whether
    // the feeder held more.
    condition_ = TWCC_SUCCESS;
    if (ready_.empty() && stack_ && !PullSheet()) EndJob();
}

void RealStackPages::Discard() {
    ready_.clear();
    EndJob();
    exhausted_ = false;
    sheet_ = 0;
}

}  // namespace twainds
