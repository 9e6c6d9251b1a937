/*
 * Lists the still-image device interfaces that are present and narrows them to one model. A walk
 * over the device set asks for each interface by index, a helper reads its path, and the model
 * filter then works on the finished list. Nothing is kept between calls, so each call sees the
 * devices of that moment.
 */
#include "interface_enum.h"

#include "device_names.h"

#include <platform/devicebus.h>
#include <platform/setupapi.h>
#include <platform/windows.h>

#include <cstddef>

namespace multiscanner {
namespace {

bool InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data, std::wstring* path) {
    DWORD needed = 0;
    // Without a buffer this call fails as expected and only fills in the size in bytes; if needed
    // stays 0, the check below ends the read.
    SetupDiGetDeviceInterfaceDetailW(set, data, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;
    // DWORD-aligned storage of the detail record and its path.
    std::vector<DWORD> storage((needed + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    // This is the size of the fixed structure, not of the buffer; the call fails with another
    // value.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, data, detail, needed, nullptr, nullptr)) return false;
    // Characters that fit behind the header: with needed 106 and the path at offset 4, (106 - 4) /
    // 2 = 51, terminator included.
    const size_t chars = (needed - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
    *path = std::wstring(detail->DevicePath, wcsnlen(detail->DevicePath, chars));
    return true;
}

}  // namespace

std::vector<std::wstring> PresentStillImageInterfaces() {
    std::vector<std::wstring> out;
    HDEVINFO set = SetupDiGetClassDevsW(&platform::kStillImageClassGuid, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return out;
    // A set that fails every index without ever saying "no more items"
    // would keep the walk going for ever; a long run of failures ends it.
    constexpr DWORD kMaxFailuresInARow = 64;
    DWORD failures = 0;
    for (DWORD index = 0; failures < kMaxFailuresInARow; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &platform::kStillImageClassGuid, index, &data)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
            ++failures;
            continue;
        }
        // Only failures with no success between them count towards the limit.
        failures = 0;
        std::wstring path;
        if (InterfacePath(set, &data, &path)) out.push_back(std::move(path));
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

std::vector<std::wstring> EnumerateScannerInterfaces(const ModelCase& model) {
    std::vector<std::wstring> out;
    for (std::wstring& path : PresentStillImageInterfaces())
        if (IsModelInterface(path, kVendorId, model.product_id)) out.push_back(std::move(path));
    return out;
}

}  // namespace multiscanner
