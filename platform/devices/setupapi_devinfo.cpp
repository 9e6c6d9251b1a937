// SetupAPI device information sets: the devices and interfaces of a class,
// and the configuration manager's view of a device node.
#include <platform/setupapi.h>
#include <platform/utf.h>
#include <platform/winerror.h>

#include <cstddef>
#include <cstring>
#include <cwctype>
#include <map>

#include "devbus_internal.h"
#include "object.h"

namespace platform::devbus {
namespace {

// Serves device information sets as snapshots: SetupDiGetClassDevsW copies the matching entries of
// list_devices into a DevInfoSet and uses the object's address as its handle. The enumeration and
// detail calls look the handle up with find_set and read that copy, so indexes stay stable while
// devices come and go. Instance numbers live outside the sets and are never dropped, which lets
// CM_Get_DevNode_Status resolve one after its set is destroyed and then ask the bus for the
// current state. One mutex guards all three maps and is not recursive, so it must not be held when
// calling find_set or devinst_of.
struct Sets {
    std::mutex mu;
    std::map<void*, std::shared_ptr<DevInfoSet>> live;
    std::map<std::wstring, DWORD> devinsts;  // upper-cased instance id -> number
    std::map<DWORD, std::wstring> instances;
};

// Allocated once and never deleted, so calls made during static destruction still find the maps
// and the mutex alive.
Sets& sets() {
    static Sets* s = new Sets;
    return *s;
}

// Makes instance ids comparable without regard to case; both sides of a comparison have to pass
// through it.
std::wstring upper(std::wstring s) {
    for (auto& c : s) c = wchar_t(std::towupper(c));
    return s;
}

HDEVINFO fail_set(DWORD error) {
    set_last_error(error);
    return INVALID_HANDLE_VALUE;
}

BOOL fail(DWORD error) {
    set_last_error(error);
    return FALSE;
}

// Turns an interface record back into its device. Reserved holds the position in set.devices plus
// one, so 1 means devices[0], and 0 marks a record that no enumeration has filled. The result
// points into the set and is valid only while the caller holds its shared_ptr.
const DevInfoSet::Device* interface_device(const DevInfoSet& set, const SP_DEVICE_INTERFACE_DATA* data) {
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        set_last_error(data ? ERROR_INVALID_USER_BUFFER : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (data->Reserved == 0 || data->Reserved > set.devices.size()) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &set.devices[data->Reserved - 1];
}

// The device must be an element of set.devices itself, not a copy, because its index is computed
// from its address. The caller checks cbSize beforehand; it is left untouched here.
void fill_devinfo(const DevInfoSet& set, const DevInfoSet::Device& d, PSP_DEVINFO_DATA out) {
    out->ClassGuid = kStillImageClassGuid;
    out->DevInst = d.devinst;
    out->Reserved = ULONG_PTR(&d - set.devices.data()) + 1;
}

// The W and A detail records differ only in their path's characters.
template <class Detail, class String>
BOOL get_detail(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data, Detail* detail, DWORD size, PDWORD required,
                PSP_DEVINFO_DATA devinfo, String (*convert)(const std::wstring&)) {
    // Holding the shared_ptr keeps the device pointer below valid even if another thread destroys
    // the set during this call.
    auto set = find_set(handle);
    if (!set) return FALSE;
    const DevInfoSet::Device* d = interface_device(*set, data);
    if (!d) return FALSE;
    String path = convert(d->record.path);
    // Counts the terminator: a path of 10 characters needs room for 11 after the fixed header.
    DWORD need = DWORD(offsetof(Detail, DevicePath) + (path.size() + 1) * sizeof(path[0]));
    // Written before the buffer is checked, so a first call with a null detail and size 0 fails
    // with ERROR_INSUFFICIENT_BUFFER but still learns the size to allocate.
    if (required) *required = need;
    if (devinfo && devinfo->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    if (!detail) return fail(size ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
    // The record's cbSize is the size of the fixed structure, not of the whole buffer; the
    // buffer's length comes in size.
    if (detail->cbSize != sizeof(Detail) || size < sizeof(Detail)) return fail(ERROR_INVALID_USER_BUFFER);
    if (size < need) return fail(ERROR_INSUFFICIENT_BUFFER);
    memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(path[0]));
    if (devinfo) fill_devinfo(*set, *d, devinfo);
    set_last_error(ERROR_SUCCESS);
    return TRUE;
}

// The return type of the converter passed to get_detail decides its String type, and with it the
// character size used for the length and the copy.
std::wstring same(const std::wstring& s) { return s; }
std::string narrow(const std::wstring& s) { return to_utf8(s); }

}  // namespace

// Returns a shared reference, so a set destroyed meanwhile lives on until its current users let
// go. On an unknown handle the last error is already set, and callers can simply return their
// failure value.
std::shared_ptr<DevInfoSet> find_set(void* handle) {
    std::lock_guard lock(sets().mu);
    auto it = sets().live.find(handle);
    if (it == sets().live.end()) {
        set_last_error(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

// Matches on DevInst alone and ignores Reserved, so a record taken from another set also works if
// this set contains the same device. The pointer returned belongs to the set.
const DevInfoSet::Device* find_device(const DevInfoSet& set, const void* devinfo_data) {
    auto* data = static_cast<const SP_DEVINFO_DATA*>(devinfo_data);
    if (!data) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        set_last_error(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    for (auto& d : set.devices) {
        if (d.devinst == data->DevInst) return &d;
    }
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
}

// Gives an instance id the same number for the life of the process, whatever its case.
DWORD devinst_of(const std::wstring& instance_id) {
    std::lock_guard lock(sets().mu);
    std::wstring key = upper(instance_id);
    auto it = sets().devinsts.find(key);
    if (it != sets().devinsts.end()) return it->second;
    // Entries are never erased, so the size plus one is always unused: the first id gets 1, the
    // second 2, and 0 is never given out.
    DWORD n = DWORD(sets().devinsts.size() + 1);
    sets().devinsts[key] = n;
    // Keeps the spelling first seen, which is why CM_Get_DevNode_Status upper-cases both sides
    // when it compares.
    sets().instances[n] = instance_id;
    return n;
}

}  // namespace platform::devbus

using namespace platform;
using namespace platform::devbus;

extern "C" {

// A class other than still image is not an error: it yields a valid handle on an empty set.
// DIGCF_DEFAULT and DIGCF_PROFILE are accepted but change nothing.
HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND /*hwndParent*/, DWORD Flags) {
    if (Flags & ~DWORD(DIGCF_DEFAULT | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE | DIGCF_DEVICEINTERFACE))
        return fail_set(ERROR_INVALID_FLAGS);
    if (!ClassGuid && !(Flags & DIGCF_ALLCLASSES)) return fail_set(ERROR_INVALID_PARAMETER);
    std::wstring only;  // an instance id, or empty for every device
    if (Enumerator && *Enumerator) {
        std::wstring e = upper(Enumerator);
        if (e != L"USB") {
            // A full instance id is accepted only together with DIGCF_DEVICEINTERFACE and must
            // begin with USB and a backslash; the bare name USB selects every device.
            if (!(Flags & DIGCF_DEVICEINTERFACE) || e.rfind(L"USB\\", 0) != 0) return fail_set(ERROR_INVALID_DATA);
            only = e;
        }
    }
    // Still-image devices are the only ones the bus knows; the class is both
    // their setup class and their interface class.
    bool class_matches = (Flags & DIGCF_ALLCLASSES) || *ClassGuid == kStillImageClassGuid;
    auto set = std::make_shared<DevInfoSet>();
    if (class_matches) {
        for (auto& r : list_devices()) {
            if ((Flags & DIGCF_PRESENT) && !r.present) continue;
            if (!only.empty() && upper(r.instance_id) != only) continue;
            set->devices.push_back({r, devinst_of(r.instance_id)});
        }
    }
    // Taken only now because devinst_of locks the same mutex in the loop above; holding it earlier
    // would deadlock.
    std::lock_guard lock(sets().mu);
    // The address must be read before the pointer is moved into the map.
    void* handle = set.get();
    sets().live[handle] = std::move(set);
    set_last_error(ERROR_SUCCESS);
    return handle;
}

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags) {
    // Decodes the enumerator as UTF-8. The null check is needed because a string cannot be built
    // from a null pointer.
    std::wstring e = Enumerator ? from_utf8(Enumerator) : std::wstring();
    return SetupDiGetClassDevsW(ClassGuid, Enumerator ? e.c_str() : nullptr, hwndParent, Flags);
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    std::lock_guard lock(sets().mu);
    // Drops the map's reference only; a call in progress on another thread keeps its own.
    // Destroying the same handle again fails unless a new set has since received that address.
    if (!sets().live.erase(DeviceInfoSet)) return fail(ERROR_INVALID_HANDLE);
    set_last_error(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
    auto set = find_set(DeviceInfoSet);
    if (!set) return FALSE;
    if (!DeviceInfoData) return fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    // Callers count up from 0 until ERROR_NO_MORE_ITEMS, which marks the normal end of the list.
    if (MemberIndex >= set->devices.size()) return fail(ERROR_NO_MORE_ITEMS);
    fill_devinfo(*set, set->devices[MemberIndex], DeviceInfoData);
    set_last_error(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    auto set = find_set(DeviceInfoSet);
    if (!set) return FALSE;
    if (!InterfaceClassGuid || !DeviceInterfaceData) return fail(ERROR_INVALID_PARAMETER);
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    const DevInfoSet::Device* only = nullptr;
    // find_device has already set the last error when it finds nothing.
    if (DeviceInfoData && !(only = find_device(*set, DeviceInfoData))) return FALSE;
    DWORD seen = 0;
    for (auto& d : set->devices) {
        if ((only && &d != only) || d.record.interface_class != *InterfaceClassGuid) continue;
        // MemberIndex counts matching interfaces, not devices. With three still-image devices and
        // DeviceInfoData naming the third, index 0 returns the third and index 1 ends the
        // enumeration.
        if (seen++ != MemberIndex) continue;
        DeviceInterfaceData->InterfaceClassGuid = d.record.interface_class;
        DeviceInterfaceData->Flags = d.record.present ? SPINT_ACTIVE : 0;
        // Stores the position in the whole set, not among the matches, because interface_device
        // indexes set.devices directly. In the example of the third device this is 3.
        DeviceInterfaceData->Reserved = ULONG_PTR(&d - set->devices.data()) + 1;
        set_last_error(ERROR_SUCCESS);
        return TRUE;
    }
    return fail(ERROR_NO_MORE_ITEMS);
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData) {
    return get_detail(DeviceInfoSet, DeviceInterfaceData, DeviceInterfaceDetailData, DeviceInterfaceDetailDataSize,
                      RequiredSize, DeviceInfoData, same);
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData) {
    return get_detail(DeviceInfoSet, DeviceInterfaceData, DeviceInterfaceDetailData, DeviceInterfaceDetailDataSize,
                      RequiredSize, DeviceInfoData, narrow);
}

// Reports the state at the time of the call, not the one recorded in a set. A number that was
// never given out is CR_INVALID_DEVNODE, while a known device that is now absent is
// CR_NO_SUCH_DEVINST.
CONFIGRET WINAPI CM_Get_DevNode_Status(PULONG pulStatus, PULONG pulProblemNumber, DEVINST dnDevInst, ULONG ulFlags) {
    if (!pulStatus || !pulProblemNumber) return CR_INVALID_POINTER;
    *pulStatus = 0;
    *pulProblemNumber = 0;
    if (ulFlags) return CR_INVALID_FLAG;
    std::wstring instance;
    {
        // The id is copied out so that the lock is released before list_devices runs.
        std::lock_guard lock(sets().mu);
        auto it = sets().instances.find(dnDevInst);
        if (it == sets().instances.end()) return CR_INVALID_DEVNODE;
        instance = it->second;
    }
    for (auto& r : list_devices()) {
        if (upper(r.instance_id) != upper(instance)) continue;
        if (!r.present) return CR_NO_SUCH_DEVINST;
        *pulStatus = DN_DRIVER_LOADED | DN_STARTED;
        return CR_SUCCESS;
    }
    return CR_NO_SUCH_DEVINST;
}

}  // extern "C"
