/*
 * Loads the scanner engine library at run time, binds its exports to function pointers and wraps
 * them in methods that work on one device. load has to succeed first, because the wrappers call
 * the pointers unchecked; open then chooses a device and keeps its handle in device_, and release
 * or the destructor gives it back. open prefers a device the engine already lists and creates one
 * only when none matches. If neither works, it reads the engine's shared memory to tell a scanner
 * busy in another process from other failures. Engine calls report only success or failure, so the
 * error codes are fetched separately through last_pair.
 */
#include "engine_binding.h"

#include "program_convention.h"

#include "error_words.h"
#include "PX4820_shared.h"

#include <platform/setupapi.h>
#include <platform/utf.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace scancli {

namespace {

// The cast matters because tolower is undefined for negative values, which a plain char can hold
// for non-ASCII bytes.
std::string lower(std::string s) {
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Device paths set the serial between # signs, so including both keeps serial 12 from matching
// #123#. Case is ignored, and an empty serial matches any path.
bool path_has_serial(const std::string& path, const std::string& serial) {
    return serial.empty() || lower(path).find("#" + lower(serial) + "#") != std::string::npos;
}

// The still-image device paths of this scanner model on the device bus.
std::vector<std::string> attached_scanner_paths(const std::string& serial) {
    static const GUID kStillImage = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
    std::vector<std::string> out;
    HDEVINFO set = SetupDiGetClassDevsA(&kStillImage, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return out;
    for (DWORD i = 0; i < 256; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kStillImage, i, &data)) break;
        DWORD required = 0;
        // Called without a buffer only to learn the size needed, so its failure is expected and
        // not checked.
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
        // Keeps the buffer large enough for the structure written through below, even if the size
        // query left required at 0.
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) required = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        std::vector<BYTE> buffer(required + 1, 0);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        // SetupAPI expects the size of the fixed structure here, not that of the whole buffer.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr)) continue;
        const std::string path = detail->DevicePath;
        // The interface class covers still-image devices of other makes too, so the vendor and
        // product ids narrow it to this model.
        if (lower(path).find("vid_0f3c&pid_0a21") == std::string::npos) continue;
        if (path_has_serial(path, serial)) out.push_back(path);
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

// A read-only view of one of the engine's named shared records.
class SharedView {
public:
    // Opens an existing record and never creates one. A length of 0 maps all of it. If either step
    // fails, data() returns null, which callers must check.
    explicit SharedView(const std::string& name) {
        map_ = OpenFileMappingA(FILE_MAP_READ, FALSE, ("Global\\" + name).c_str());
        if (map_) view_ = MapViewOfFile(map_, FILE_MAP_READ, 0, 0, 0);
    }
    ~SharedView() {
        if (view_) UnmapViewOfFile(view_);
        if (map_) CloseHandle(map_);
    }
    // A copy would unmap the same view and close the same handle twice.
    SharedView(const SharedView&) = delete;
    SharedView& operator=(const SharedView&) = delete;
    const void* data() const { return view_; }

private:
    HANDLE map_ = nullptr;
    void* view_ = nullptr;
};

// Which process holds the device in a scan job or a calibration, as the
// engine's shared records show it: the status word of the device's shared
// block and the job owner kept beside the device's API lock.
struct Holder {
    // The defaults stand for a scanner nobody is using, so records that are absent or cannot be
    // mapped do not make open report it busy.
    bool registered = false;
    uint32_t status = kDeviceDeleted;
    long job_process = 0;
};

// Goes from the engine's name table to the record for this serial, then to the two shared records
// named there: the device's block for the status and the lock holder for the process id. The first
// record in use that matches decides, so an empty serial takes the first one in use.
Holder find_holder(const std::string& serial) {
    Holder h;
    char table_name[OBJECT_NAME_LENGTH];
    snprintf(table_name, sizeof table_name, NAME_TABLE_LIST_GMEM_FORMAT, ENGINE_PRODUCT_STRING);
    SharedView table(table_name);
    if (!table.data()) return h;
    const auto* records = static_cast<const NAME_TABLE*>(table.data())->Record;
    for (int i = 0; i < NAME_TABLE_RECORD_COUNT; ++i) {
        NAME_TABLE_RECORD r;
        // Works on a private copy, because the view is read-only and the strings need terminators
        // written into them.
        memcpy(&r, &records[i], sizeof r);
        if (!r.dwInUse) continue;
        // The text comes from memory other processes write, so the last byte is forced to 0 before
        // it is used as a C string. The two object names below get the same treatment.
        r.Identity.szDevicePath[sizeof r.Identity.szDevicePath - 1] = 0;
        if (!path_has_serial(r.Identity.szDevicePath, serial)) continue;
        r.szGlobalMemoryName[OBJECT_NAME_LENGTH - 1] = r.szApiEventName[OBJECT_NAME_LENGTH - 1] = 0;
        h.registered = true;
        SharedView block(r.szGlobalMemoryName);
        if (block.data())
            h.status = LoadShared32(static_cast<const uint8_t*>(block.data()) +
                                    offsetof(GLOBAL_INFORMATION, dwScannerStatus));
        SharedView holder(std::string(r.szApiEventName) + API_LOCK_HOLDER_SUFFIX);
        // The id belongs to another process that may change it at any moment, hence the atomic
        // read. It stays 0 when the record cannot be opened.
        if (holder.data())
            h.job_process = __atomic_load_n(&static_cast<const API_LOCK_HOLDER*>(holder.data())->lJobProcessId,
                                            __ATOMIC_ACQUIRE);
        return h;
    }
    return h;
}

bool process_alive(long pid) {
    if (pid <= 0) return false;
    HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    // Being refused access still proves that the process exists; other errors are taken to mean it
    // is gone.
    if (!p) return GetLastError() == ERROR_ACCESS_DENIED;
    // A process object can outlive its process while someone holds a handle, so opening it is not
    // proof of life. It becomes signalled on exit, and a zero timeout tests that without waiting.
    const bool alive = WaitForSingleObject(p, 0) != WAIT_OBJECT_0;
    CloseHandle(p);
    return alive;
}

std::string scanner_name(const std::string& serial) { return serial.empty() ? "the scanner" : "scanner " + serial; }

}  // namespace

// There is nobody to report to here, so the message is dropped. After an explicit release this
// does nothing, since device_ is already null.
Engine::~Engine() {
    std::string ignored;
    release(&ignored);
}

template <class F>
bool Engine::bind(F* f, const char* name, std::string* problem) {
    *f = reinterpret_cast<F>(GetProcAddress(module_, name));
    // Only the first missing export is named; later ones leave the message as it is.
    if (!*f && problem->empty()) *problem = std::string("the engine library has no export ") + name;
    return *f != nullptr;
}

bool Engine::load(const std::string& library, std::string* problem) {
    module_ = LoadLibraryW(platform::from_utf8(library).c_str());
    if (!module_) {
        *problem = "cannot load the engine library " + library + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // bind writes only to an empty message and the result below is judged by emptiness, so text
    // left from an earlier call would make a good load fail.
    problem->clear();
    bind(&get_list_, "GetDeviceList", problem);
    bind(&destroy_list_, "DestroyDeviceList", problem);
    bind(&open_, "OpenMekDevice", problem);
    bind(&create_, "CreateMekDevice", problem);
    bind(&close_, "CloseMekDevice", problem);
    bind(&delete_, "DeleteMekDevice", problem);
    bind(&start_job_, "ExtStartScanJob", problem);
    bind(&end_job_, "ExtEndScanJob", problem);
    bind(&start_scan_, "ExtStartScan", problem);
    bind(&stop_scan_, "ExtStopScan", problem);
    bind(&adf_status_, "ExtGetADFStatus", problem);
    bind(&set_parameter_, "ExtSetScanParameter", problem);
    bind(&read_ex_, "ExtReadScanEx", problem);
    bind(&cancel_, "ExtDoCancel", problem);
    bind(&ability_ex_, "ExtGetScannerAbilityEx", problem);
    bind(&status_, "ExtGetScannerStatus", problem);
    bind(&status_ex_, "ExtGetScannerStatusEx", problem);
    return problem->empty();
}

// Passes null for the device, so it also works after a failed open or once release has cleared
// device_.
EnginePair Engine::last_pair() const {
    EnginePair p;
    status_(nullptr, nullptr, nullptr, &p.short_code);
    status_ex_(nullptr, nullptr, nullptr, &p.long_code);
    return p;
}

// Tries the engine's own list first, then creates the device from its bus path if no entry
// matched. On failure it picks the most specific message it can support: in use by a live process,
// no longer connected, or the engine's error codes.
bool Engine::open(const std::string& serial, std::string* problem) {
    serial_ = serial;
    // Without a serial the scanner must be the only one: the first of several
    // would be a guess.
    const auto attached = attached_scanner_paths("");
    std::string serials;
    for (const std::string& path : attached) serials += (serials.empty() ? "" : ", ") + cli::serial_of_path(path);
    if (serial.empty() && attached.size() > 1) {
        *problem = "several scanners are attached (serials " + serials + "): name one with --serial";
        return false;
    }
    // A device that another process registered is opened.
    char* list = nullptr;
    DWORD count = 0;
    bool listed = false;
    if (get_list_(&list, &count, 0) && list) {
        const auto* e = reinterpret_cast<const DEVICE_LIST_ENTRY*>(list);
        // Stops at the first matching entry even if opening it fails; listed then stays true,
        // which rules out creating the device below.
        for (DWORD i = 0; i < count && !device_ && !listed; ++i) {
            // strnlen bounds the read in case the serial fills its array without a terminator.
            const std::string entry_serial(e[i].szSerial, strnlen(e[i].szSerial, sizeof e[i].szSerial));
            if (!serial.empty() && lower(entry_serial) != lower(serial)) continue;
            listed = true;
            // Adopts the serial found, so the holder lookup and the messages below refer to this
            // scanner when the caller named none.
            if (serial_.empty()) serial_ = entry_serial;
            device_ = open_(e[i].szIdentity);
        }
    }
    destroy_list_(list);
    // The codes of a failed open are taken now, before the bus is searched again. A failed create
    // has its own pair read further down.
    const EnginePair open_pair = listed && !device_ ? last_pair() : EnginePair{};
    if (device_) return true;

    const auto paths = attached_scanner_paths(serial);
    if (!listed) {
        if (paths.empty()) {
            *problem = serial.empty() ? "no scanner attached"
                                      : "no scanner with serial " + serial + " is attached" +
                                            (serials.empty() ? "" : " (attached: serials " + serials + ")");
            return false;
        }
        // Nobody registered it: this process creates the device.
        device_ = create_(0, DWORD(paths[0].size() + 1), paths[0].c_str());
        // created_ is what makes release delete the device instead of only closing it.
        if (device_) {
            created_ = true;
            return true;
        }
    }
    // The engine reports any failed open or create as "no device"; what
    // it keeps in its shared records tells a device in use elsewhere.
    const EnginePair pair = listed ? open_pair : last_pair();
    const Holder holder = find_holder(serial_);
    const bool in_use = holder.status == kScanning || holder.status == kCalibrationing;
    // A scanning status alone is not enough: the recorded owner must be a different process and
    // still alive, so a record left by a program that died does not count as busy.
    if (holder.registered && in_use && long(GetCurrentProcessId()) != holder.job_process &&
        process_alive(holder.job_process)) {
        *problem = scanner_name(serial_) + " is busy: another program is using it (process " +
                   std::to_string(holder.job_process) + (holder.status == kCalibrationing ? ", calibrating)" : ", scanning)");
        return false;
    }
    // Reached when the engine still lists the scanner but the bus no longer shows it.
    if (paths.empty()) {
        *problem = "no scanner attached: " + scanner_name(serial_) + " is no longer connected";
        return false;
    }
    *problem = "cannot open " + scanner_name(serial_) + ": " + describe_error(pair.short_code, pair.long_code);
    return false;
}

bool Engine::release(std::string* problem) {
    if (!device_) return true;
    const bool ok = created_ ? delete_(device_) : close_(device_);
    // Cleared even when the engine reports failure, so a second call, including the destructor's,
    // does not pass the same handle again.
    device_ = nullptr;
    if (!ok) {
        const EnginePair p = last_pair();
        *problem = "releasing the device: " + describe_error(p.short_code, p.long_code);
    }
    return ok;
}

// On failure *width_300 is left untouched, so the caller must check the result first.
bool Engine::feeder_width(WORD* width_300) {
    SCANNERABILITYEX ability{};
    if (!ability_ex_(device_, &ability)) return false;
    *width_300 = ability.ADFMaxWidth;
    return true;
}

// These wrappers pass device_ on as it is, so they need an earlier successful open.
bool Engine::start_job() { return start_job_(device_); }
bool Engine::end_job() { return end_job_(device_); }
bool Engine::set_scan_parameter(SCANPARAMETER* parameter) { return set_parameter_(device_, parameter); }
bool Engine::start_side() { return start_scan_(device_); }
bool Engine::stop_side() { return stop_scan_(device_); }
void Engine::cancel() { cancel_(device_); }

// Only the lowest bit of the status counts: 5 means paper is present, 4 means it is not. *present
// is written only on success.
bool Engine::paper_present(bool* present) {
    BYTE status = 0;
    if (!adf_status_(device_, &status)) return false;
    *present = status & 1;
    return true;
}

// *returned is set on failure too. The request starts zeroed, so it holds 0 unless the engine
// filled in a count.
bool Engine::read(BYTE* buffer, DWORD requested, DWORD* returned) {
    IO_STATUS io{};
    io.pBuffer = buffer;
    io.dwRequestedBytes = requested;
    const bool ok = read_ex_(device_, &io);
    *returned = io.dwReturnedBytes;
    return ok;
}

}  // namespace scancli
