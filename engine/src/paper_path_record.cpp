// The per-scanner note of a sheet left in the paper path: where it is kept,
// who may have written it, and its one-character content.
#include "paper_path_record.h"

#include "debuglog.h"

#include <platform/files.h>
#include <platform/memory.h>
#include <platform/security.h>

#include <cstring>
#include <vector>

namespace {

// Keeps one small text note per scanner under the common application data folder and believes it
// only when its owner and access list pass a check. Bind builds the paths from the device identity
// and must come first: while they are empty, Read answers kNone and Write does nothing. Read
// checks folder and file before it looks at the content. Write makes a missing folder, checks it
// and replaces the note through a temporary file, or deletes the note for kNone. The three share
// both paths under m_Lock.
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE |
                               GENERIC_WRITE | GENERIC_ALL;

// What ReadSecurity found: the owner's SID as plain bytes, so that two owners compare with ==, and
// whether an allow entry gives write rights to an account other than that owner.
struct Security {
    std::vector<BYTE> owner;
    BOOL bOthersWrite = FALSE;
};

// The owner of a file or folder, and whether its DACL lets anyone else write it.
BOOL ReadSecurity(const std::wstring& path, Security* pOut) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return FALSE;
    BOOL ok = owner && IsValidSid(owner);
    if (ok) {
        // The SID points into sd, which LocalFree releases below, so its bytes are copied out.
        const BYTE* p = static_cast<const BYTE*>(owner);
        pOut->owner.assign(p, p + GetLengthSid(owner));
    }
    for (DWORD i = 0; ok && dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            ok = FALSE;
            break;
        }
        const ACCESS_ALLOWED_ACE* a = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        // Deny and audit entries grant nothing and are passed over. The mask includes WRITE_DAC,
        // WRITE_OWNER and DELETE because each lets its holder replace the object or grant itself
        // the rest.
        if (a->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || !(a->Mask & kWriteRights)) continue;
        // Another system account counts too: administrators with write access to a folder that
        // SYSTEM owns set the flag.
        if (!EqualSid(const_cast<DWORD*>(&a->SidStart), owner)) pOut->bOthersWrite = TRUE;
    }
    LocalFree(sd);
    return ok;
}

// The machine's own accounts: the one that made the machine and the one
// its system folder (the installed services) belongs to.
BOOL OwnedByMachine(const Security& s) {
    if (s.bOthersWrite || s.owner.empty()) return FALSE;
    WCHAR system[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // Only the owners are compared. An anchor that cannot be read is passed over; if neither can
    // be read, the answer is FALSE.
    for (const std::wstring& anchor : {std::wstring(L"C:\\"), std::wstring(system, n)}) {
        Security a;
        if (!anchor.empty() && ReadSecurity(anchor, &a) && a.owner == s.owner) return TRUE;
    }
    return FALSE;
}

// Owner full access, every account `access` (read, and for a folder
// traverse): nobody else can change the note.
void RestrictToOwner(const std::wstring& path, DWORD access) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID users = nullptr;
    // Builds S-1-5-32-545, the built-in Users group, from its numbers, because the group's name
    // differs between Windows languages.
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0,
                                  &users))
        return;
    EXPLICIT_ACCESS_W e{};
    e.grfAccessPermissions = access;
    e.grfAccessMode = SET_ACCESS;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    e.Trustee.ptstrName = static_cast<LPWSTR>(users);
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &e, nullptr, &acl) == ERROR_SUCCESS) {
        std::wstring p = path;
        // The list was built from no older one, so it holds the Users entry alone, and the
        // PROTECTED flag keeps the parent folder's entries from being inherited into it.
        SetNamedSecurityInfoW(p.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr);
        LocalFree(acl);
    }
    FreeSid(users);
}

// The scanner's serial as the USB device path carries it
// ("\\?\usb#vid_...&pid_...#SERIAL#{class}"), reduced to a safe file name.
std::wstring NoteName(const char* pszPath) {
    // The length is bounded by the field's size, in case the path fills it without a terminator.
    std::string path(pszPath, strnlen(pszPath, sizeof(DEVICE_IDENTITY::szDevicePath)));
    std::string serial = path;
    const size_t first = path.find('#');
    const size_t second = first == std::string::npos ? first : path.find('#', first + 1);
    const size_t third = second == std::string::npos ? second : path.find('#', second + 1);
    if (third != std::string::npos && third > second + 1) serial = path.substr(second + 1, third - second - 1);
    std::wstring name;
    for (char c : serial) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
        name += plain ? wchar_t(c) : L'_';
    }
    return name.empty() ? L"_" : name;
}

}  // namespace

void PaperPathRecord::Bind(const DEVICE_IDENTITY* pIdentity) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Folder.clear();
    m_File.clear();
    WCHAR data[MAX_PATH] = {};
    // A null identity or a failed folder query leaves both paths empty, which turns the note off
    // until a later Bind succeeds.
    if (!pIdentity || FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, data))) return;
    m_Folder = std::wstring(data) + L"\\Lumeran\\PX4820\\PaperPath";
    m_File = m_Folder + L"\\" + NoteName(pIdentity->szDevicePath) + L".txt";
}

// Called with m_Lock held, and must not take it again: std::mutex is not recursive. Read passes
// FALSE, so that looking for a note creates nothing on disk.
BOOL PaperPathRecord::FolderTrusted(BOOL bCreate) {
    if (m_Folder.empty()) return FALSE;
    if (bCreate && GetFileAttributesW(m_Folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // The search starts behind "C:\" and makes each parent in turn, such as "C:\ProgramData"
        // and then the levels below it. For a parent that exists the call fails harmlessly. The
        // last level is made separately, so that only a folder created here gets a new access
        // list.
        for (size_t at = m_Folder.find(L'\\', 3); at != std::wstring::npos; at = m_Folder.find(L'\\', at + 1))
            CreateDirectoryW(m_Folder.substr(0, at).c_str(), nullptr);
        if (CreateDirectoryW(m_Folder.c_str(), nullptr)) RestrictToOwner(m_Folder, GENERIC_READ | GENERIC_EXECUTE);
    }
    Security s;
    if (!ReadSecurity(m_Folder, &s)) return FALSE;
    if (OwnedByMachine(s)) return TRUE;
    DebugClass::LogToFile("[PAPERPATH]the note folder is not the machine's own; notes in it are ignored\n");
    return FALSE;
}

PaperPathRecord::State PaperPathRecord::Read() {
    std::lock_guard<std::mutex> hold(m_Lock);
    // A missing note is the plain "nothing known" case and is answered before the checks, which
    // would log it as not believed.
    if (m_File.empty() || GetFileAttributesW(m_File.c_str()) == INVALID_FILE_ATTRIBUTES) return kNone;
    Security s;
    if (!FolderTrusted(FALSE) || !ReadSecurity(m_File, &s) || !OwnedByMachine(s)) {
        DebugClass::LogToFile("[PAPERPATH]a paper note not written by the machine's accounts is ignored\n");
        return kNone;
    }
    HANDLE h = CreateFileW(m_File.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kNone;
    char text[4] = {};
    DWORD got = 0;
    const BOOL read = ReadFile(h, text, sizeof text, &got, nullptr);
    CloseHandle(h);
    if (!read || got < 1) return kNone;
    // The first byte alone decides; any other character counts as no note.
    return text[0] == '1' ? kMoved : (text[0] == '2' ? kSeenAtSensor : kNone);
}

void PaperPathRecord::Write(State state) {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_File.empty()) return;
    if (state == kNone) {
        // A note that was not there counts as removed and is not logged.
        if (!DeleteFileW(m_File.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            DebugClass::LogToFile("[PAPERPATH]the paper note could not be removed (%u)\n", unsigned(GetLastError()));
        return;
    }
    if (!FolderTrusted(TRUE)) return;
    // Written whole beside the note and moved over it, so that a reader never
    // sees half a note.
    const std::wstring fresh = m_File + L".new";
    HANDLE h = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DebugClass::LogToFile("[PAPERPATH]the paper note could not be written (%u)\n", unsigned(GetLastError()));
        return;
    }
    // kNone has returned above, so '2' stands for kSeenAtSensor. Read expects the same two digits.
    const char text[2] = {state == kMoved ? '1' : '2', '\n'};
    DWORD put = 0;
    const BOOL written = WriteFile(h, text, sizeof text, &put, nullptr) && put == sizeof text;
    CloseHandle(h);
    // Comes before the move because a file renamed within its volume keeps its own access list.
    RestrictToOwner(fresh, GENERIC_READ);
    if (!written || !MoveFileExW(fresh.c_str(), m_File.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DebugClass::LogToFile("[PAPERPATH]the paper note could not be written (%u)\n", unsigned(GetLastError()));
        DeleteFileW(fresh.c_str());
    }
}
