// What a still-image device interface path says about the device, and the
// names of the objects that the service and its requesters share for it.
// Both sides build the names here, so they cannot drift apart.
#pragma once
#include <platform/wintypes.h>

#include <string>

namespace multiscanner {

// Request and answer objects of the create/delete handshake.
inline constexpr wchar_t kCreateSuffix[] = L"_CREATE";
inline constexpr wchar_t kDeleteSuffix[] = L"_DELETE";
inline constexpr wchar_t kCreatedOkSuffix[] = L"_CREATED_OK";
inline constexpr wchar_t kCreatedFailedSuffix[] = L"_CREATED_FAILED";
inline constexpr wchar_t kDeletedSuffix[] = L"_DELETED";

// The device's instance id: the text between the second and the third '#'
// of the path, upper-cased; empty when the path has fewer than three.
std::wstring InstanceIdFromPath(const std::wstring& path);

// True for a USB interface ("\\?\usb#", as written) whose vendor and product
// ids are the given ones. The four characters after "VID_" and "PID_" of
// the upper-cased path are read as hex; any other character counts as 0.
bool IsModelInterface(const std::wstring& path, WORD vendor_id, WORD product_id);

// "Global\<prefix>_<id><suffix>"; the per-device object has no suffix.
std::wstring DeviceObjectName(const std::wstring& prefix, const std::wstring& id, const wchar_t* suffix = L"");

// The engine keeps the device path in a 260-byte identity field as 8-bit
// text. A path fits when it has at most 259 characters, all 7-bit; a wider
// character would lose its high bits and name another device. *narrow gets
// the 8-bit text of a fitting path.
inline constexpr size_t kEnginePathField = 260;
bool EnginePathFits(const std::wstring& path, std::string* narrow);

}  // namespace multiscanner
