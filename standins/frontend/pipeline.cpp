// Binding, locking and configuring the in-process HAL and the pipeline
// modules, with each failure told in words.
#include "pipeline.h"

#include "program_convention.h"

#include <platform/ocidl.h>
#include <platform/windows.h>
#include <platform/utf.h>

#include <algorithm>
#include <cstdio>

namespace scanstack {
namespace {

using platform::ComPtr;

// {8457C2BA-C251-4067-96A9-020BBA31B91B}: the pipeline-module category.
const GUID kModuleCategory = {0x8457C2BA, 0xC251, 0x4067, {0x96, 0xA9, 0x02, 0x0B, 0xBA, 0x31, 0xB9, 0x1B}};
// The raster collector and the raster converter.
const GUID kCollector = {0xC7C3F621, 0x1B46, 0x416D, {0x87, 0x03, 0x40, 0x03, 0x53, 0xD2, 0x79, 0x4D}};
const GUID kConverter = {0xC9B8BFF9, 0xAD1C, 0x49D6, {0x8D, 0x28, 0x3F, 0xB5, 0x58, 0x7E, 0xED, 0xF1}};

std::string hex(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", unsigned(hr));
    return text;
}

// Failures of the activation itself: the HAL server never answered, so the
// services are down (or cannot be started by this user). Anything else is
// the server's own answer about the scanner.
bool server_unreachable(HRESULT hr) {
    return hr == CO_E_SERVER_EXEC_FAILURE || hr == CO_E_SERVER_STOPPING || hr == REGDB_E_CLASSNOTREG ||
           hr == E_ACCESSDENIED || hr == RPC_E_DISCONNECTED || hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
}

}  // namespace

bool find_pipeline_modules(CLSID* collector, CLSID* converter, std::string* problem) {
    ComPtr<ICatInformation> categories;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICatInformation, reinterpret_cast<void**>(categories.GetAddressOf()));
    ComPtr<IEnumGUID> classes;
    if (SUCCEEDED(hr)) hr = categories->EnumClassesOfCategories(1, &kModuleCategory, ULONG(-1), nullptr,
                                                                 classes.GetAddressOf());
    if (FAILED(hr) || !classes) {
        *problem = "the pipeline modules cannot be listed (" + hex(hr) + ")";
        return false;
    }
    bool have_collector = false, have_converter = false;
    GUID clsid;
    ULONG fetched = 0;
    while (classes->Next(1, &clsid, &fetched) == S_OK && fetched == 1) {
        if (IsEqualGUID(clsid, kCollector)) have_collector = true;
        if (IsEqualGUID(clsid, kConverter)) have_converter = true;
    }
    if (!have_collector || !have_converter) {
        *problem = std::string("the ") + (have_collector ? "converter" : "collector") +
                   " pipeline module is not installed (machine install registers it)";
        return false;
    }
    *collector = kCollector;
    *converter = kConverter;
    return true;
}

ScanSession::~ScanSession() { unlock(); }

HRESULT ScanSession::control(LONG code, const std::wstring& in, std::wstring* out) {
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

bool ScanSession::bind(const DeviceEntry& entry, std::string* problem) {
    const std::string name = platform::to_utf8(entry.friendly_name);
    CLSID inproc;
    if (FAILED(CLSIDFromString(entry.inproc_clsid.c_str(), &inproc))) {
        *problem = "the device entry of " + name + " names no valid in-process class";
        return false;
    }
    HRESULT hr = CoCreateInstance(inproc, nullptr, CLSCTX_INPROC_SERVER, IID_IKirnHAL,
                                  reinterpret_cast<void**>(hal_.GetAddressOf()));
    if (FAILED(hr)) {
        *problem = "the scanner's in-process HAL is not installed (" + hex(hr) + ")";
        return false;
    }
    // The HAL's own failures are success codes by their bit 31: anything
    // but S_OK is one.
    hr = control(KIRNHAL_CC_CONNECT, L"<HAL_CLSID>" + entry.hal_clsid + L"</HAL_CLSID>", nullptr);
    if (hr == S_OK) hr = control(KIRNHAL_CC_GET_CURRENT, L"", &current_);
    // What the scanner can do: read once, to refuse what it cannot before a
    // sheet moves and to negotiate the pipeline with.
    if (hr == S_OK) hr = control(KIRNHAL_CC_GET_SUPPORTED, L"", &supported_);
    if (hr != S_OK) {
        *problem = server_unreachable(hr)
                       ? "the scanner services are not running (" + hex(hr) + "): start them with machine start"
                       : "the scanner services cannot open the scanner " + name + " (" + hex(hr) +
                             "): a sheet waiting in its front slot or paper left in the paper path keeps it from "
                             "opening: take the sheet out and try again; otherwise another program may be opening "
                             "it (try again in a moment), or it is not attached or not switched on, or it reported "
                             "damaged memory as it was opened: check it and switch it off and on";
        hal_.Reset();
        return false;
    }
    return true;
}

bool ScanSession::lock(DWORD timeout_ms, std::string* problem) {
    LONG status = 0;
    const HRESULT hr = hal_->LockScanner(LONG(GetCurrentProcessId()), &status, timeout_ms);
    // The in-process HAL counts itself locked even when the server refused.
    locked_ = true;
    // The server answers a lock another client holds past the time-out
    // with a success code of its own (busy), not a failure.
    if (hr == KIRNHAL_BUSY) {
        *problem = "the scanner is busy with another client, or still starting up again after the system resumed: try again when it has finished";
        return false;
    }
    if (hr != S_OK || status != 0) {
        *problem = "the scanner cannot be reserved for this scan (" + hex(hr != S_OK ? hr : HRESULT(status)) + ")";
        return false;
    }
    return true;
}

bool ScanSession::calibrated(const DeviceEntry& entry, std::string* problem) {
    BSTR answer = nullptr;
    VARIANT vin, vout;
    VariantInit(&vin);
    VariantInit(&vout);
    // Asked without cancelling anything; the answer comes back as a number.
    V_VT(&vin) = VT_UI4;
    V_UI4(&vin) = 0;
    V_VT(&vout) = VT_UI4;
    V_UI4(&vout) = 1;
    const HRESULT hr = hal_->Control(KIRNHAL_CC_GET_CALIBRATION_STATUS, nullptr, &answer, &vin, &vout);
    SysFreeString(answer);
    const bool uncalibrated = hr == S_OK && V_VT(&vout) == VT_UI4 && V_UI4(&vout) == 0;
    VariantClear(&vout);
    if (!uncalibrated) return true;
    const std::string serial = cli::serial_of_path(platform::to_utf8(entry.symbolic_name));
    const std::string which = serial.empty() ? platform::to_utf8(entry.friendly_name) : serial;
    // Without a calibration the scanner refuses the settings of a scan (and
    // the sheet it may pull stays in its path): nothing is fed, and the user
    // is told what to do instead.
    *problem = "the scanner " + which +
               " is not calibrated, and it scans only once it is; no sheet was fed. The scanner services start "
               "the calibrator by themselves as they start (where there is no display, it calibrates without a "
               "window); if it did not run or did not end well, calibrate the scanner with the Calibrate button of "
               "its settings (ZafQtHost --scanner " + which + " --calibrate; with QT_QPA_PLATFORM=offscreen where "
               "there is no display), and scan again once the calibration has ended";
    return false;
}

void ScanSession::unlock() {
    if (!locked_ || !hal_) return;
    LONG status = 0;
    hal_->UnlockScanner(&status);
    locked_ = false;
}

HRESULT ScanSession::module_control(IKirnModule* module, LONG code, const std::wstring& in, std::wstring* out) {
    BSTR text = in.empty() ? nullptr : SysAllocString(in.c_str());
    BSTR answer = nullptr;
    VARIANT vin, vout;
    VariantInit(&vin);
    VariantInit(&vout);
    const HRESULT hr = module->Control(code, text, &answer, &vin, &vout);
    if (out) *out = answer ? answer : L"";
    SysFreeString(answer);
    SysFreeString(text);
    VariantClear(&vout);
    return hr;
}

bool ScanSession::negotiate(const ScanChoice& choice, std::wstring* upstream, std::wstring* converter_settings,
                            std::string* problem) {
    // Each module is asked what it offers. The scanner's own settings came
    // through the HAL at the connect; a module without settings of its own
    // answers that it has none.
    const std::wstring& supported = supported_;
    std::wstring capabilities;
    for (IKirnModule* module : {source_.Get(), collector_.Get()}) module_control(module, kGetCapabilities, L"", nullptr);
    HRESULT hr = module_control(converter_.Get(), kGetCapabilities, L"", &capabilities);
    if (FAILED(hr)) {
        *problem = "the converter does not tell what it offers (" + hex(hr) + ")";
        return false;
    }
    const ConverterOffer offer = converter_offer(capabilities, choice.mode);
    const char* mode = choice.mode == Mode::Color ? "colour" : choice.mode == Mode::Gray ? "gray" : "line art";
    if (choice.jpeg && !offer.jpeg) {
        *problem = std::string("the converter does not compress ") + mode + " scans";
        return false;
    }
    if (choice.invert && (!offer.invert || pixel_gender(supported, choice).empty())) {
        *problem = std::string("no module of the pipeline inverts ") + mode + " scans";
        return false;
    }
    // The converter takes the selection as its settings and grafts its own
    // settings into every chosen stream; the pipeline's document then gives
    // them their values, and what the converter holds afterwards is the
    // configuration it is given.
    const std::wstring selection = scanner_settings(choice, source_limits(supported, choice.source)),
                       pipeline = pipeline_settings(choice, offer, pixel_gender(supported, choice));
    hr = module_control(converter_.Get(), kSetSettings, selection, nullptr);
    if (SUCCEEDED(hr)) hr = module_control(converter_.Get(), kMergeCapabilities, pipeline, nullptr);
    if (SUCCEEDED(hr)) hr = module_control(converter_.Get(), kGetCapabilities, L"", converter_settings);
    if (FAILED(hr)) {
        *problem = "the converter refused the pipeline's settings (" + hex(hr) + ")";
        return false;
    }
    // The scanner scans with what the converter asks of its upstream: a tone
    // the converter applies itself is neutral there, one it does not apply
    // (line art) is the scanner's.
    hr = module_control(converter_.Get(), kGetUpstreamSettings, pipeline, upstream);
    if (FAILED(hr) || upstream->empty()) {
        *problem = "the converter does not tell the settings its upstream is to scan with (" + hex(hr) + ")";
        return false;
    }
    return true;
}

bool ScanSession::configure(const ScanChoice& asked, IKirnActivityStatus* activity, std::string* problem,
                            const std::wstring& collector_settings) {
    ScanChoice choice = asked;
    resolve_ids(supported_, &choice);
    if (!offers_source(current_, choice.source)) {
        std::string ids;
        for (const auto& id : document_sources(current_)) ids += (ids.empty() ? "" : ", ") + platform::to_utf8(id);
        *problem = "the scanner has no document source \"" + platform::to_utf8(choice.source) + "\" (--source takes " +
                   (ids.empty() ? std::string("none: the scanner lists no document source") : "one of " + ids) + ")";
        return false;
    }
    // The scanner takes a resolution it lacks and scans at one of its own
    // instead; the user asked for this one, so it is refused here.
    const std::vector<int> offered = offered_resolutions(supported_, choice.source, stream_id(choice, false));
    if (!offered.empty() && std::find(offered.begin(), offered.end(), choice.dpi) == offered.end()) {
        std::string list;
        for (int r : offered) list += (list.empty() ? "" : ", ") + std::to_string(r);
        *problem = "the scanner does not scan at " + std::to_string(choice.dpi) + " dpi in this mode; it offers " +
                   list + " dpi";
        return false;
    }
    CLSID collector_class, converter_class;
    if (!find_pipeline_modules(&collector_class, &converter_class, problem)) return false;
    HRESULT hr = hal_.As(&source_);
    if (SUCCEEDED(hr)) hr = collector_.CoCreateInstance(collector_class);
    if (SUCCEEDED(hr)) hr = converter_.CoCreateInstance(converter_class);
    if (FAILED(hr)) {
        *problem = "a pipeline module cannot be created (" + hex(hr) + ")";
        return false;
    }
    std::wstring settings, converter_settings;
    if (!negotiate(choice, &settings, &converter_settings, problem)) return false;
    scanner_configuration_ = settings;
    converter_configuration_ = converter_settings;
    // The HAL's own failures (the adapter refused) are success codes by
    // their bit 31: anything but S_OK is a refusal.
    hr = control(KIRNHAL_CC_SET_CURRENT, settings, nullptr);
    if (hr != S_OK) {
        *problem = "the scanner does not take these options (" + hex(hr) + "): out of range for it";
        return false;
    }
    IUnknown* status = activity;
    IUnknown* memory = source_.Get();
    struct Step {
        IKirnModule* module;
        IUnknown* precursor;
        std::wstring settings;
        const char* name;
    } steps[] = {
        {source_.Get(), nullptr, settings, "the scanner"},
        {collector_.Get(), source_.Get(), collector_settings, "the collector"},
        {converter_.Get(), collector_.Get(), converter_settings, "the converter"},
    };
    LONG id = 1;
    for (const Step& s : steps) {
        BSTR text = SysAllocString(s.settings.c_str());
        hr = s.module->Configure(id++, s.precursor, memory, status, text);
        SysFreeString(text);
        if (hr == HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES) || hr == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA)) {
            // Not the module's fault: the machine (or this account) has no
            // room left for the named objects a scan makes.
            *problem = std::string(hr == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA)
                                       ? "this account has used up its quota of named objects"
                                       : "the machine has no room left for named objects") +
                       ", so " + s.name + " cannot be set up (" + hex(hr) + "): close programs that hold many";
            return false;
        }
        if (FAILED(hr) || (s.module == source_.Get() && hr != S_OK)) {
            *problem = std::string(s.name) + " refused its configuration (" + hex(hr) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace scanstack
