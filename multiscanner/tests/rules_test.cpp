// The service's rules that need no other process: the switches, the model
// case from the file name, the instance id, the interface filter, what fits
// the engine's identity field, the log record and the security of the
// objects the service creates.
#include "command_line.h"
#include "device_names.h"
#include "event_security.h"
#include "model_case.h"
#include "service_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace multiscanner;

// Each row is an argument list with the program name at index 0. The switch must match as a whole
// word: "-Serv" and "-Services" both fall back to kRunService, as do a double dash, a bare word
// and an empty argument. Position counts too: "/RegServer" wins over the "-Stop" after it, while
// "-Service" behind "anything" is ignored.
TEST(Switches, OnlyTheFirstArgumentInAnyCaseWithDashOrSlash) {
    struct Case {
        std::vector<const wchar_t*> args;
        Switch expected;
    } cases[] = {
        {{L"p", L"-Service"}, Switch::kService},
        {{L"p", L"/service"}, Switch::kService},
        {{L"p", L"-REGSERVER"}, Switch::kRegServer},
        {{L"p", L"/RegServer", L"-Stop"}, Switch::kRegServer},
        {{L"p", L"-unregserver"}, Switch::kUnregServer},
        {{L"p", L"/Start"}, Switch::kStart},
        {{L"p", L"-sToP"}, Switch::kStop},
        {{L"p"}, Switch::kRunService},
        {{L"p", L"--Service"}, Switch::kRunService},
        {{L"p", L"Service"}, Switch::kRunService},
        {{L"p", L"-Serv"}, Switch::kRunService},
        {{L"p", L"-Services"}, Switch::kRunService},
        {{L"p", L"anything", L"-Service"}, Switch::kRunService},
        {{L"p", L""}, Switch::kRunService},
    };
    for (const Case& c : cases) {
        // The vector has no null pointer after its last element, so ParseSwitch has to go by the
        // count. The size test in the message covers the row that holds only the program name,
        // where args[1] does not exist.
        EXPECT_EQ(ParseSwitch(int(c.args.size()), c.args.data()), c.expected)
            << (c.args.size() > 1 ? std::string(c.args[1], c.args[1] + wcslen(c.args[1])) : "(none)");
    }
}

// The name may hold the model anywhere and in any case: "my-gLiNt700-copy" selects Glint700.
// Folders do not count, with either kind of slash, so PX4820MultiScanner.exe inside a Glint700
// folder stays a PX4820. An empty path gets the PX4820 case.
TEST(ModelCases, ChosenFromTheFileNameAfterTheLastSeparator) {
    struct Case {
        const wchar_t* path;
        const wchar_t* service;
        const wchar_t* prefix;
        const wchar_t* engine;
        WORD pid;
    } cases[] = {
        {L"C:\\Windows\\System32\\PX4820MultiScanner.exe", L"PX4820MultiScanner", L"PX4820", L"\\PX4820.dll", 0x0A21},
        {L"C:\\Windows\\System32\\Glint700MultiScanner.exe", L"Glint700MultiScanner", L"GLINT700", L"\\Glint700.dll",
         0x0A20},
        {L"C:\\x\\my-gLiNt700-copy", L"Glint700MultiScanner", L"GLINT700", L"\\Glint700.dll", 0x0A20},
        {L"C:\\Glint700\\PX4820MultiScanner.exe", L"PX4820MultiScanner", L"PX4820", L"\\PX4820.dll", 0x0A21},
        {L"/opt/glint700/bin/PX4820MultiScanner", L"PX4820MultiScanner", L"PX4820", L"\\PX4820.dll", 0x0A21},
        {L"/opt/bin/GLINT700MultiScanner", L"Glint700MultiScanner", L"GLINT700", L"\\Glint700.dll", 0x0A20},
        {L"", L"PX4820MultiScanner", L"PX4820", L"\\PX4820.dll", 0x0A21},
    };
    for (const Case& c : cases) {
        const ModelCase& m = ModelCaseForModulePath(c.path);
        EXPECT_STREQ(m.service_name, c.service);
        EXPECT_STREQ(m.event_prefix, c.prefix);
        EXPECT_STREQ(m.engine_file, c.engine);
        EXPECT_EQ(m.product_id, c.pid);
        // Compares addresses: both lookups must hand out the same ModelCase object, not an equal
        // copy.
        EXPECT_EQ(ModelCaseForProductId(c.pid), &m);
    }
    // The lookup by product has no fallback, unlike the one by path: an unknown id gives null.
    EXPECT_EQ(ModelCaseForProductId(0x0A22), nullptr);
}

// The id is the text between the second and third '#', in upper case. It and the model filter are
// judged apart, so a path without the third '#' has an empty id and still matches its model. The
// short product fields fit a reading of four characters with non-digits as 0: "0a2#" gives 0A20,
// which matches, while "a20#" gives A200, which does not.
TEST(InterfacePaths, InstanceIdAndTheModelFilter) {
    struct Case {
        const wchar_t* path;
        const wchar_t* id;
        bool px4820;   // vendor 0F3C, product 0A21
        bool glint;    // vendor 0F3C, product 0A20
    } cases[] = {
        {L"\\\\?\\usb#vid_0f3c&pid_0a21#sn01#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", L"SN01", true, false},
        {L"\\\\?\\usb#VID_0F3C&PID_0A20#ab-cd#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", L"AB-CD", false, true},
        {L"\\\\?\\usb#vid_0f3c&pid_0a22#sn01#{x}", L"SN01", false, false},
        {L"\\\\?\\usb#vid_04b8&pid_0a21#sn01#{x}", L"SN01", false, false},
        // Not a USB interface as written: the test is case-sensitive.
        {L"\\\\?\\USB#vid_0f3c&pid_0a21#sn01#{x}", L"SN01", false, false},
        {L"\\\\?\\hid#vid_0f3c&pid_0a21#sn01#{x}", L"SN01", false, false},
        // Characters that are not hex digits count as 0: "0a2g" reads 0A20.
        {L"\\\\?\\usb#vid_0f3c&pid_0a2g#x#{x}", L"X", false, true},
        {L"\\\\?\\usb#vid_0f3c&pid_0a2#x#{x}", L"X", false, true},
        {L"\\\\?\\usb#vid_0f3c&pid_0A2z#x#{x}", L"X", false, true},
        {L"\\\\?\\usb#vid_0f3c&pid_a20#x#{x}", L"X", false, false},
        // No product field at all.
        {L"\\\\?\\usb#vid_0f3c#x#{x}", L"X", false, false},
        // Fewer than three '#': no id.
        {L"\\\\?\\usb#vid_0f3c&pid_0a21#sn01", L"", true, false},
        {L"", L"", false, false},
        {L"\\\\?\\usb#vid_0f3c&pid_0a21#a b&c%s.é#{x}", L"A B&C%S.É", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + wcslen(c.path)));
        EXPECT_EQ(InstanceIdFromPath(c.path), c.id);
        EXPECT_EQ(IsModelInterface(c.path, kVendorId, 0x0A21), c.px4820);
        EXPECT_EQ(IsModelInterface(c.path, kVendorId, 0x0A20), c.glint);
    }
    // Without a suffix the name stops at the id, which names the per-device object; the handshake
    // events append theirs to that same stem.
    EXPECT_EQ(DeviceObjectName(L"PX4820", L"SN01", kCreatedOkSuffix), L"Global\\PX4820_SN01_CREATED_OK");
    EXPECT_EQ(DeviceObjectName(L"GLINT700", L"SN01"), L"Global\\GLINT700_SN01");
}

// The boundary lies between 259 and 260 characters because the terminating zero needs a place as
// well. The two paths with non-ASCII serials are far below that length, so it is their characters
// that get them refused.
TEST(InterfacePaths, WhatFitsTheEnginesIdentityField) {
    const std::wstring head = L"\\\\?\\usb#vid_0f3c&pid_0a21#";
    const std::wstring tail = L"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    // Pads the serial so that the whole path has exactly n characters. Head and tail take 26 and
    // 39, so n = 100 leaves 35 for the serial; an n below 65 would wrap the unsigned subtraction.
    auto path_of_length = [&](size_t n) { return head + std::wstring(n - head.size() - tail.size(), L'S') + tail; };
    struct Case {
        std::wstring path;
        bool fits;
    } cases[] = {
        {path_of_length(100), true},
        {path_of_length(258), true},
        {path_of_length(259), true},
        {path_of_length(260), false},
        {path_of_length(400), false},
        {head + L"s\u00e9rie" + tail, false},
        {head + L"\u4e2d" + tail, false},
        {L"", false},
    };
    for (const Case& c : cases) {
        std::string narrow;
        EXPECT_EQ(EnginePathFits(c.path, &narrow), c.fits) << c.path.size();
        if (c.fits) {
            // One byte per character: equal sizes show that nothing was dropped or expanded on the
            // way.
            EXPECT_EQ(narrow.size(), c.path.size());
            EXPECT_LE(narrow.size() + 1, kEnginePathField);
        }
    }
}

// The 987 milliseconds are cut off, not rounded up to second 05, and the field still prints as
// 000. The message keeps its own newline and the record adds another, hence the two at the end.
TEST(LogRecords, TimeInWholeSecondsThenTheMessage) {
    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 3;
    t.wDay = 7;
    t.wHour = 9;
    t.wMinute = 5;
    t.wSecond = 4;
    t.wMilliseconds = 987;
    EXPECT_EQ(FormatLogRecord(t, "DeleteDEVICE: x\n"), "2026/03/07 09:05:04:000 DeleteDEVICE: x\n\n");
}

// Walks the access list entry by entry, so the order of the entries matters as well as their
// content. Everyone gets just enough to wait on an event and to set it, which the handshake needs
// from a requester in another account.
TEST(ObjectSecurity, SystemAndAdministratorsFullEveryoneElseSynchronizeAndModify) {
    ServiceObjectSecurity security;
    ASSERT_TRUE(security.valid());
    SECURITY_ATTRIBUTES* sa = security.attributes();
    EXPECT_EQ(sa->nLength, DWORD(sizeof(SECURITY_ATTRIBUTES)));
    EXPECT_TRUE(sa->bInheritHandle);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &dacl, &defaulted));
    // The query also succeeds on a descriptor without a DACL, so its return value alone proves
    // nothing; the pointer has meaning only when this flag is set.
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);  // not a NULL DACL: that would let anyone do anything
    struct Expected {
        const wchar_t* sid;
        DWORD mask;
    } expected[] = {{L"S-1-5-18", GENERIC_ALL}, {L"S-1-5-32-544", GENERIC_ALL},
                    {L"S-1-1-0", SYNCHRONIZE | EVENT_MODIFY_STATE}};
    // An exact count makes an extra entry fail the test and keeps the loop inside the expected
    // table.
    ASSERT_EQ(dacl->AceCount, std::size(expected));
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &raw));
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(ace->Mask, expected[i].mask) << i;
        PSID want = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(expected[i].sid, &want));
        // The SID is stored inline at the end of the entry, starting at SidStart, so the address
        // of that field serves as the SID pointer.
        EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&ace->SidStart), want)) << i;
        // ConvertStringSidToSidW allocates the SID with LocalAlloc and leaves freeing it to the
        // caller.
        LocalFree(want);
    }
}
