/*
 * Reserves a scanner across processes through a named semaphore, and finds its versions and power
 * time-out limits in the registry, file version blocks and an XML resource. Construction looks up
 * the versions by device path; the semaphore is made later. A wait succeeds only with both the
 * semaphore's count and the in-process holder record: release gives back both, close only the
 * record. The power limits are shared by the whole process behind one mutex.
 */
#include "kirn_base_lld.h"

#include "device_path_names.h"
#include "lock_holders.h"

#include <shared/win32utils.h>
#include <shared/xmlstore.h>

#include <platform/utf.h>
#include <platform/winnls.h>

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
// Guards g_limits, which LoadPowerTimeoutLimits writes field by field, so every access needs it.
// Until a load succeeds the struct's defaults stand.
std::mutex g_limitsLock;
PowerTimeoutLimits g_limits;
const wchar_t kClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
}  // namespace

PowerTimeoutLimits GetPowerTimeoutLimits() {
    std::lock_guard<std::mutex> guard(g_limitsLock);
    return g_limits;
}

CKirnBaseLLD::CKirnBaseLLD(const std::wstring& devicePath) : m_strDevicePath(devicePath) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    // In a 32-bit process on 64-bit Windows GetSystemInfo reports the emulated 32-bit processor,
    // so the value read follows the process and not the machine.
    const bool wide = info.wProcessorArchitecture == 9 || info.wProcessorArchitecture == 6;
    const std::wstring twainPath = ReadDeviceClassValue(wide ? L"TWAIN_64_PATH" : L"TWAIN_DS_PATH", devicePath);
    if (!twainPath.empty()) m_strTwainVersion = GetFileVersionString(twainPath);
    m_strFriendlyName = ReadDeviceClassValue(L"FriendlyName", devicePath);
    wchar_t self[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(GetModuleInstance(), self, MAX_PATH);
    // 0 is a failure and MAX_PATH means the path was cut off; either way the driver version keeps
    // its placeholder text.
    if (n > 0 && n < MAX_PATH) {
        std::wstring name = self;
        const size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos) name = name.substr(slash + 1);
        m_strDriverVersion = GetFileVersionString(name);
    }
}

CKirnBaseLLD::~CKirnBaseLLD() {
    CloseDeviceSemaphore();
    delete[] m_pBackground;
    if (m_bstrLastMetadata) SysFreeString(m_bstrLastMetadata);
}

// LogSet is virtual, so a derived device's messages go to its own log, except during the base
// constructor and destructor.
void CKirnBaseLLD::LogError(const wchar_t* method, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    LogSet().LogV(LEC_ERROR, false, method, format, args);
    va_end(args);
}

void CKirnBaseLLD::LogInfo(const wchar_t* method, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    LogSet().LogV(LEC_INFO, false, method, format, args);
    va_end(args);
}

DWORD CKirnBaseLLD::DoControlCode(DWORD code, const wchar_t*, BSTR* pstrOut, void*, size_t, void* pOut,
                                  size_t* pstOutBuffSize) {
    switch (code) {
        case ccGetFirmwareVersion: return GetFirmwareVersion(pstrOut);
        case ccGetBackgroundData:
            return GetBackgroundData(pOut, pstOutBuffSize ? *pstOutBuffSize : 0, pstOutBuffSize, pstrOut);
        default: return LLD_ERR_UNIMPLEMENTED;
    }
}

DWORD CKirnBaseLLD::Read(BYTE*, size_t*, BSTR*, DWORD*) { return LLD_ERR_UNIMPLEMENTED; }

// Answers from the text GetScannerCfg stored, without asking the scanner; before that the answer
// is empty.
DWORD CKirnBaseLLD::GetFirmwareVersion(BSTR* pstrOut) {
    DWORD result_ = LLD_ERR_NONE;
    // The trace gets the address of result_, so each return assigns to it first. result_ is
    // declared before the trace holder and so outlives it.
    LLD_TRACE(L"GetFirmwareVersion", result_, L"pstrOut = 0x%X", unsigned(uintptr_t(pstrOut)));
    if (trace_) trace_->AddOutputParams(L"*pstrOut = \r\n%s", pstrOut, FT_WSZ, nullptr);
    *pstrOut = SysAllocString(m_strFirmwareVersion.c_str());
    return result_ = LLD_ERR_NONE;
}

DWORD CKirnBaseLLD::GetBackgroundData(void* pOut, size_t capacity, size_t* reported, BSTR* pstrOut) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"GetBackgroundData", result_, L"pOut = 0x%X, *pstOutBuffSize = %d", unsigned(uintptr_t(pOut)), int(capacity));
    if (!m_bstrLastMetadata || !m_pBackground || m_dwBackgroundLength == 0) {
        LogError(L"GetBackgroundData", L"GetBackgroundData failed because ");
        return result_ = LLD_ERR_WRONG_SEQUENCE;
    }
    // A buffer that is too small also serves to ask for the size: with 6000 bytes stored and a
    // capacity of 0, *reported becomes 6000 and nothing is copied. A null pOut is tested only
    // afterwards, so such a query needs no buffer.
    if (!reported || capacity < m_dwBackgroundLength) {
        if (reported) *reported = m_dwBackgroundLength;
        LogError(L"GetBackgroundData", L"GetBackgroundData failed because ");
        return result_ = LLD_ERR_INVALID_PARAMETER;
    }
    if (!pOut) return result_ = LLD_ERR_INVALID_PARAMETER;
    std::memcpy(pOut, m_pBackground, m_dwBackgroundLength);
    *reported = m_dwBackgroundLength;
    *pstrOut = SysAllocString(m_bstrLastMetadata);
    return result_ = LLD_ERR_NONE;
}

bool CKirnBaseLLD::GetXMLfromResources(HMODULE module, BSTR* out, WORD id) {
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), L"XML");
    if (!info) return false;
    HGLOBAL handle = LoadResource(module, info);
    const DWORD size = SizeofResource(module, info);
    const BYTE* data = handle ? static_cast<const BYTE*>(LockResource(handle)) : nullptr;
    // Text without the UTF-16LE mark is refused rather than misread. The mask below drops an odd
    // last byte: a resource of 9 bytes leaves 7 after the mark, of which 6 are read.
    if (!data || size < 2 || data[0] != 0xFF || data[1] != 0xFE) return false;
    // UTF-16LE after the byte-order mark; the process's strings are wide.
    const std::wstring text = platform::from_utf16le_bytes(data + 2, (size - 2) & ~DWORD(1));
    *out = SysAllocString(text.c_str());
    return *out != nullptr;
}

// Walks the subkeys of the class key until one has a SymbolicName equal to the device path, case
// included, and reads the value there. A device not found and a value not readable both give an
// empty string.
std::wstring CKirnBaseLLD::ReadDeviceClassValue(const wchar_t* valueName, const std::wstring& devicePath) {
    HKEY classKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, &classKey) != ERROR_SUCCESS) return L"";
    std::wstring result;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        DWORD nameLength = 256;
        if (RegEnumKeyExW(classKey, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY sub = nullptr;
        if (RegOpenKeyExW(classKey, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) break;
        auto readText = [&](const wchar_t* value, std::wstring& text) {
            // The query is offered 1024 bytes, so a longer value fails and counts as absent. The
            // size comes back in bytes: 10 bytes without a terminator give five characters.
            BYTE buffer[1024 + sizeof(wchar_t)] = {};
            DWORD size = 1024, type = 0;
            if (RegQueryValueExW(sub, value, nullptr, &type, buffer, &size) != ERROR_SUCCESS) return false;
            // Registry text need not be terminated.
            text.assign(reinterpret_cast<const wchar_t*>(buffer), wcsnlen(reinterpret_cast<const wchar_t*>(buffer),
                                                                           size / sizeof(wchar_t)));
            return true;
        };
        std::wstring symbolic;
        const bool matched = readText(L"SymbolicName", symbolic) && symbolic == devicePath;
        if (matched) readText(valueName, result);
        RegCloseKey(sub);
        if (matched) break;
    }
    RegCloseKey(classKey);
    return result;
}

// Gives the FileVersion text for the first language the file lists. Each failure returns the
// placeholder, so callers always have something to show.
std::wstring CKirnBaseLLD::GetFileVersionString(const std::wstring& path) {
    std::wstring result = L"X, X, X, X";
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) return result;
    std::vector<BYTE> block(size, 0);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return result;
    WORD* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                        &length) ||
        !translation || length < 4)
        return result;
    std::wstring query;
    // The words 0x0409 and 0x04B0 give the block name 040904b0, zero padding included.
    FormatWString(query, L"\\StringFileInfo\\%04x%04x\\FileVersion", unsigned(translation[0]),
                  unsigned(translation[1]));
    wchar_t* text = nullptr;
    if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) && text)
        result = text;
    return result;
}

bool CKirnBaseLLD::IsPowerOffDisabled() {
    HKEY key = nullptr;
    // KEY_WOW64_64KEY makes a 32-bit process read the same registry view as a 64-bit one. A
    // missing value, or one that is not a DWORD, counts as not disabled.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\lumeran", 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    DWORD value = 0, size = sizeof value, type = 0;
    const bool read = RegQueryValueExW(key, L"DisablePowerOff", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                       &size) == ERROR_SUCCESS &&
                      type == REG_DWORD;
    RegCloseKey(key);
    return read && value != 0;
}

int CKirnBaseLLD::SystemGeoId() {
    DWORD geoId = 0;
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&geoId),
                       int(sizeof(geoId) / sizeof(WCHAR))) == 0)
        return 244;
    return int(geoId);
}

// Returns 0 with the limits unchanged when the resource cannot be read or parsed. A range the
// document lacks keeps its earlier values and leaves its flag clear.
DWORD CKirnBaseLLD::LoadPowerTimeoutLimits() {
    BSTR text = nullptr;
    if (!GetXMLfromResources(GetModuleInstance(), &text, 110)) return 0;
    MSXML6StoreSTL store;
    const bool parsed = store.LoadXML(text);
    SysFreeString(text);
    if (!parsed) return 0;
    DWORD flags = 0;
    // Taken after the parsing, so readers do not wait for that. SystemGeoId runs under it, and an
    // override must not call GetPowerTimeoutLimits, as the mutex is not recursive.
    std::lock_guard<std::mutex> guard(g_limitsLock);
    if (store.Select(L"//HardwareSettings/OffTimeout/Range/Value")) {
        // Canada, Mexico and the United States allow the scanner never to
        // switch itself off; elsewhere it must, after 30 minutes at least.
        const int geoId = SystemGeoId();
        const bool northAmerica = geoId == 39 || geoId == 166 || geoId == 244;
        g_limits.offMinimum = northAmerica ? 0 : 30;
        g_limits.offDefault = northAmerica ? 0 : 240;
        g_limits.offMaximum = WORD(store.GetAttributeInt(L"Maximum", 4320));
        flags |= 1;
        store.MoveToRoot();
    }
    if (store.Select(L"//HardwareSettings/SleepTimeout/Range/Value")) {
        g_limits.sleepMinimum = WORD(store.GetAttributeInt(L"Minimum", 0));
        g_limits.sleepMaximum = WORD(store.GetAttributeInt(L"Maximum", 240));
        g_limits.sleepDefault = WORD(store.GetAttributeInt(L"Default", 15));
        flags |= 2;
    }
    return flags;
}

// Opens or makes the semaphore without taking its count. The name joins the prefix and the serial
// part of the device path, so processes using the same prefix meet at one object. An earlier
// handle is not closed here: call this only while m_hSemaphore is null.
DWORD CKirnBaseLLD::CreateDeviceSemaphore(const std::wstring& prefix) {
    const std::wstring serial = SemaphoreSerialPart(m_strDevicePath);
    const std::wstring name = prefix + serial;
    m_strSerial = serial;
    m_strSemaphoreName = name;
    HANDLE semaphore = serial.empty() ? nullptr : OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
    if (!semaphore && !serial.empty() &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
        SECURITY_DESCRIPTOR sd;
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
        SECURITY_ATTRIBUTES sa{sizeof sa, &sd, TRUE};
        // A count of 1 with a maximum of 1 admits one holder. If another process made the
        // semaphore meanwhile, this opens that one and ignores the counts.
        semaphore = CreateSemaphoreW(&sa, 1, 1, name.c_str());
        if (!semaphore && GetLastError() == ERROR_ACCESS_DENIED)
            semaphore = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
    }
    if (!semaphore) {
        LogError(L"CreateDeviceSemaphore", L"OpenScanner failed to create named semaphore - %s", name.c_str());
        return LLD_ERR_OUT_OF_MEMORY;
    }
    m_hSemaphore = semaphore;
    return LLD_ERR_NONE;
}

// Takes the scanner within the given time. A failed wait closes the handle, so the next attempt
// first makes it again from m_strSemaphorePrefix.
DWORD CKirnBaseLLD::WaitDeviceSemaphore(DWORD milliseconds) {
    if (!m_hSemaphore) {
        const DWORD created = CreateDeviceSemaphore(m_strSemaphorePrefix);
        if (created) return created;
    }
    // The semaphore is open to every account, and any of them may give back
    // a count it never took; the scanner is this object's only when the
    // semaphore is taken and no other device object of this process holds
    // it. A count taken while another object holds the scanner was given
    // back out of turn: it stays taken, which puts the semaphore right
    // again, and the wait goes on for the holder.
    const DWORD start = GetTickCount();
    auto left = [&] {
        if (milliseconds == INFINITE) return DWORD(INFINITE);
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
        // 0x200, or 512 ms.
        const DWORD spent = GetTickCount() - start;
        return spent >= milliseconds ? DWORD(0) : milliseconds - spent;
    };
    DWORD r = WAIT_OBJECT_0;
    for (;;) {
        // Both waits draw on one budget: if 1200 of 5000 ms pass here, 3800 are left for the
        // semaphore.
        r = lock_holders::WaitFree(m_strSemaphoreName, this, left());
        if (r != WAIT_OBJECT_0) break;
        r = WaitWithMessagePump(m_hSemaphore, left());
        if (r != WAIT_OBJECT_0) break;
        if (lock_holders::TryRecord(m_strSemaphoreName, this)) return LLD_ERR_NONE;
        LogError(L"WaitDeviceSemaphore",
                 L"The scanner's semaphore %s was given back by another process while this process holds the "
                 L"scanner: the count is kept and the wait goes on",
                 m_strSemaphoreName.c_str());
    }
    // Read before CloseDeviceSemaphore, whose calls can overwrite it.
    const DWORD error = GetLastError();
    CloseDeviceSemaphore();
    if (r == WAIT_TIMEOUT) {
        LogError(L"WaitDeviceSemaphore", L"OpenScanner failed to reserve the semaphore because is in use");
        return LLD_ERR_IN_USE;
    }
    LogError(L"WaitDeviceSemaphore", L"OpenScanner failed to reserve semaphore. GetLastError()=0x%X", unsigned(error));
    return LLD_ERR_OUT_OF_MEMORY;
}

void CKirnBaseLLD::ReleaseDeviceSemaphore() {
    // Only the recorded holder gives a count back: a release by an object
    // that holds nothing would hand the scanner to the next waiter.
    if (!m_hSemaphore || !lock_holders::Holds(m_strSemaphoreName, this)) return;
    // The record goes first. With the count given back earlier, another object of this process
    // could take it, find this one still recorded, and wait on with the count used up.
    lock_holders::Forget(m_strSemaphoreName, this);
    ReleaseSemaphore(m_hSemaphore, 1, nullptr);
}

void CKirnBaseLLD::CloseDeviceSemaphore() {
    // The record goes with the handle, so that it never names an object
    // that is gone; the count, as with any closed handle, is not given back.
    if (m_hSemaphore) lock_holders::Forget(m_strSemaphoreName, this);
    if (m_hSemaphore) CloseHandle(m_hSemaphore);
    // Makes a second close do nothing, as when the destructor follows CloseScanner.
    m_hSemaphore = nullptr;
}
