/*
 * Takes device interface paths apart and builds the shared object names and the engine's 8-bit
 * path from them. The functions keep no state, and id matching works on an upper-cased copy, so
 * the letter case of the ids does not matter.
 */
#include "device_names.h"

#include <platform/windows.h>

namespace multiscanner {
namespace {

std::wstring Upper(std::wstring s) {
    CharUpperW(s.data());
    return s;
}

// The id after the tag, or -1 when the path has no such field.
int HexAfter(const std::wstring& upper, const wchar_t* tag) {
    const size_t at = upper.find(tag);
    if (at == std::wstring::npos) return -1;
    int v = 0;
    const size_t start = at + wcslen(tag);
    for (size_t i = start; i < start + 4; ++i) {
        const wchar_t c = i < upper.size() ? upper[i] : L'\0';
        // "VID_12G4" reads as 0x1204, because G counts as 0; so do places past the end.
        const int digit = (c >= L'0' && c <= L'9') ? c - L'0' : (c >= L'A' && c <= L'F') ? c - L'A' + 10 : 0;
        v = v * 16 + digit;
    }
    return v;
}

}  // namespace

std::wstring InstanceIdFromPath(const std::wstring& path) {
    const size_t first = path.find(L'#');
    // A search that found nothing passes npos on, so one test at the end covers all three.
    const size_t second = first == std::wstring::npos ? first : path.find(L'#', first + 1);
    const size_t third = second == std::wstring::npos ? second : path.find(L'#', second + 1);
    if (third == std::wstring::npos) return {};
    return Upper(path.substr(second + 1, third - second - 1));
}

bool IsModelInterface(const std::wstring& path, WORD vendor_id, WORD product_id) {
    if (path.find(L"\\\\?\\usb#") == std::wstring::npos) return false;
    const std::wstring upper = Upper(path);
    // The -1 for a missing field equals no WORD, so such a path never matches.
    return HexAfter(upper, L"VID_") == vendor_id && HexAfter(upper, L"PID_") == product_id;
}

std::wstring DeviceObjectName(const std::wstring& prefix, const std::wstring& id, const wchar_t* suffix) {
    // The Global namespace makes the name visible across sessions, which a service and a user's
    // program need.
    return L"Global\\" + prefix + L"_" + id + suffix;
}

bool EnginePathFits(const std::wstring& path, std::string* narrow) {
    if (path.empty() || path.size() >= kEnginePathField) return false;
    std::string out;
    out.reserve(path.size());
    for (wchar_t c : path) {
        // Also refuses a zero character, which would end the 8-bit text early.
        if (c <= 0 || c > 0x7F) return false;
        out.push_back(char(c));
    }
    *narrow = std::move(out);
    return true;
}

}  // namespace multiscanner
