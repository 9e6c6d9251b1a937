// Security descriptors on named objects and the SDDL forms the system uses.
#include <platform/windows.h>

#include <sys/stat.h>

#include "test_root.h"

namespace {
class Security : public RootedTest {};
}

TEST_F(Security, NullDaclDescriptorIsKeptAndOpenWorks) {
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    // TRUE with a null pointer says the DACL is there but empty of rules, which grants everyone
    // full access. FALSE would mean no DACL was given, and the default would apply.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    HANDLE ev = CreateEventW(&sa, TRUE, FALSE, L"Global\\KIRN_X_ON");
    ASSERT_NE(ev, nullptr);
    HANDLE o = OpenEventW(SYNCHRONIZE, FALSE, L"Global\\KIRN_X_ON");
    EXPECT_NE(o, nullptr);
    CloseHandle(o);
    CloseHandle(ev);
}

TEST_F(Security, SddlDescriptorsParse) {
    // The two present flags count only when ok is true. The failing rows each break one thing: an
    // unknown ACE type, an unknown SID name, an ACE of five fields instead of six, an unknown
    // section letter.
    struct Case {
        const wchar_t* sddl;
        bool ok;
        bool dacl_present;
        bool sacl_present;
    } cases[] = {
        {L"S:(ML;;NW;;;LW)", true, false, true},
        {L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x100002;;;WD)", true, true, false},
        {L"O:BAG:BAD:(A;;0xB;;;WD)", true, true, false},
        {L"D:P(A;OICI;FA;;;S-1-5-32-545)", true, true, false},
        {L"D:(X;;GA;;;SY)", false, false, false},
        {L"D:(A;;GA;;;NOTASID)", false, false, false},
        {L"D:(A;;GA;;SY)", false, false, false},
        {L"Q:nothing", false, false, false},
    };
    for (const Case& c : cases) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        ULONG size = 0;
        BOOL ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &sd, &size);
        EXPECT_EQ(ok != FALSE, c.ok);
        // A failed parse yields no descriptor, so the checks and the LocalFree below are skipped.
        if (!ok) continue;
        EXPECT_EQ(GetSecurityDescriptorLength(sd), size);
        BOOL present = FALSE, defaulted = FALSE;
        PACL acl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
        EXPECT_EQ(present != FALSE, c.dacl_present);
        if (present) {
            EXPECT_TRUE(IsValidAcl(acl));
        }
        // present and acl are reused and describe the SACL from here on. A mandatory label (ML) is
        // stored there, so the first row has a SACL and no DACL.
        ASSERT_TRUE(GetSecurityDescriptorSacl(sd, &present, &acl, &defaulted));
        EXPECT_EQ(present != FALSE, c.sacl_present);
        // The label SACL can be carried over into an absolute descriptor, as the engine does.
        if (present) {
            SECURITY_DESCRIPTOR abs;
            InitializeSecurityDescriptor(&abs, SECURITY_DESCRIPTOR_REVISION);
            // The setter stores the pointer without copying the ACL, so abs refers into sd and is
            // valid only until sd is freed.
            EXPECT_TRUE(SetSecurityDescriptorSacl(&abs, TRUE, acl, FALSE));
        }
        LocalFree(sd);
    }
}

TEST_F(Security, ExplicitDaclDecidesWhoMayOpen) {
    // Only synchronize for everyone: opening for modify-state is refused
    // unless the caller is an administrator (root is).
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x100000;;;WD)(A;;GA;;;BA)",
                                                                     SDDL_REVISION_1, &sd, nullptr));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HANDLE ev = CreateEventW(&sa, TRUE, FALSE, L"Guarded");
    ASSERT_NE(ev, nullptr);
    HANDLE sync = OpenEventW(SYNCHRONIZE, FALSE, L"Guarded");
    EXPECT_NE(sync, nullptr);
    // EVENT_MODIFY_STATE is 0x2, which the 0x100000 given to everyone does not include, so only
    // the administrators' GA entry can grant it.
    HANDLE modify = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Guarded");
    if (getuid() == 0) {
        EXPECT_NE(modify, nullptr);
    } else {
        EXPECT_EQ(modify, nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    // modify is null when the open was refused.
    for (HANDLE h : {ev, sync, modify})
        if (h) CloseHandle(h);
    LocalFree(sd);

    // A DACL that denies everyone modify-state holds even for administrators.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x2;;;WD)(A;;GA;;;WD)",
                                                                     SDDL_REVISION_1, &sd, nullptr));
    // sa still points at the descriptor just freed, so it must be redirected before the next
    // create.
    sa.lpSecurityDescriptor = sd;
    ev = CreateEventW(&sa, TRUE, FALSE, L"Denied");
    ASSERT_NE(ev, nullptr);
    // Entries are read in order and the first to settle a bit wins: the deny takes 0x2 before the
    // GA entry for everyone is reached.
    EXPECT_EQ(OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Denied"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // The deny covers only 0x2, so SYNCHRONIZE (0x100000) falls through to the GA entry and is
    // granted.
    HANDLE s = OpenEventW(SYNCHRONIZE, FALSE, L"Denied");
    EXPECT_NE(s, nullptr);
    CloseHandle(s);
    CloseHandle(ev);
    LocalFree(sd);
}

TEST_F(Security, SidTextRoundTripAndErrors) {
    for (const wchar_t* text : {L"S-1-5-32-545", L"S-1-1-0", L"S-1-22-1-1000", L"S-1-16-4096"}) {
        PSID sid = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(text, &sid));
        LPWSTR back = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(sid, &back));
        EXPECT_EQ(std::wstring(back), std::wstring(text));
        LocalFree(back);
        LocalFree(sid);
    }
    // The last text has sixteen sub-authorities after authority 5, one more than the fifteen a SID
    // can hold.
    for (const wchar_t* bad : {L"", L"S-1", L"S-2-5-32", L"S-1-5-x", L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
        PSID sid = nullptr;
        EXPECT_FALSE(ConvertStringSidToSidW(bad, &sid));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_SID));
    }
}

TEST_F(Security, GrantingUsersOpensAFolderToEveryAccount) {
    std::string dir = root() + "/drive_c/ProgramData/Grant";
    std::filesystem::create_directories(dir);
    // Starting from owner-only access means the 0777 found at the end can only come from the
    // grant.
    chmod(dir.c_str(), 0700);
    PACL old_dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // old_dacl points into sd, so sd must stay allocated until the entries have been merged.
    ASSERT_EQ(GetNamedSecurityInfoW(L"C:\\ProgramData\\Grant", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &old_dacl, nullptr, &sd),
              DWORD(ERROR_SUCCESS));
    PSID users = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-545", &users));
    EXPLICIT_ACCESS_W ea{};
    ea.grfAccessPermissions = 0x1F01FF;
    ea.grfAccessMode = GRANT_ACCESS;
    ea.grfInheritance = NO_INHERITANCE;
    ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID this field carries the SID pointer itself, not a name, hence the cast.
    ea.Trustee.ptstrName = static_cast<LPWSTR>(users);
    PACL new_dacl = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &ea, old_dacl, &new_dacl), DWORD(ERROR_SUCCESS));
    // The case differs from the folder on disk, so the call must also find it ignoring case. The
    // array is writable because the parameter is a non-const string.
    wchar_t path[] = L"C:\\PROGRAMDATA\\grant";
    ASSERT_EQ(SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, new_dacl,
                                    nullptr),
              DWORD(ERROR_SUCCESS));
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits. A grant to the users group has to show in the owner,
    // group and other bits alike.
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    LocalFree(new_dacl);
    LocalFree(users);
    LocalFree(sd);
    wchar_t missing[] = L"C:\\NoSuchFolder";
    EXPECT_EQ(SetNamedSecurityInfoW(missing, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                    nullptr),
              DWORD(ERROR_FILE_NOT_FOUND));
}
