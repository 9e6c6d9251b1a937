// Shared device records: the power-off bookkeeping, the name table record
// and its object names, and one block seen by two mappings.
#include "engine_test_root.h"

#include "oswrap.h"
#include "PX4820_shared.h"

#include <cstring>

// Exercises the helpers that maintain shared device records: when power-off is due, input-state
// comparison, name table records and stored pointers. Records are changed through the helpers and
// in several tests read back as raw bytes, because the field offsets are part of what is pinned.
// Outputs often start from a value that is no valid result, such as a BOOL of 2 or a 0xEE fill, so
// a result that was never written shows up. The last test maps one named block twice and reads
// through one mapping what was written through the other.
TEST(EngineSharedRecords, PowerOffIsDueOnlyWhenSupportedAndTimeHasPassed) {
    uint64_t now = 0;
    ASSERT_TRUE(GI2_GetSystemTimeMs(&now));
    struct Case {
        uint8_t support;
        uint8_t request;
        uint16_t minutes;
        uint64_t last;
        BOOL due;
    };
    // Times are milliseconds relative to one reading of the clock: 5 minutes is 300000, so 310000
    // ago is due and 100000 ago is not. The request row has zero minutes and no last access, so a
    // request must win over both of those checks, though not over missing support.
    const Case cases[] = {
        {0, 1, 5, now - 400000, FALSE},  // no hardware support: never, even when asked
        {1, 1, 0, 0, TRUE},              // an explicit request
        {1, 0, 0, now - 400000, FALSE},  // never switch off
        {1, 0, 5, 0, FALSE},             // never accessed
        {1, 0, 5, now - 310000, TRUE},   // 5 minutes have passed
        {1, 0, 5, now - 100000, FALSE},
        {1, 0, 5, now + 600000, FALSE},  // clock set back: elapsed 0
    };
    for (const Case& c : cases) {
        GLOBAL_INFORMATION gi{};
        gi.byAutoPowerOff_HWSupport = c.support;
        gi.bPowerOffRequest = c.request;
        gi.wPowerOffTime = c.minutes;
        gi.qwLastAccessTime = c.last;
        BOOL due = 2;
        ASSERT_TRUE(GI2_IsPowerOffDue(&gi, &due));
        // The casts make the flags print as numbers; a uint8_t would be streamed as a character.
        EXPECT_EQ(due, c.due) << int(c.support) << " " << int(c.request) << " " << c.minutes;
    }
    BOOL due = 2;
    EXPECT_TRUE(GI2_IsPowerOffDue(nullptr, &due));
    EXPECT_EQ(due, FALSE);
}

TEST(EngineSharedRecords, PowerFieldsAreUpdatedInPlace) {
    GLOBAL_INFORMATION gi{};
    uint64_t before = 0;
    ASSERT_TRUE(GI2_GetSystemTimeMs(&before));
    ASSERT_TRUE(GI2_UpdateLastAccessTime(&gi));
    EXPECT_GE(uint64_t{gi.qwLastAccessTime}, before);  // copied: the record is packed
    POWER_OFF_SETTING setting{1, 0, 240};
    ASSERT_TRUE(GI2_UpdateAutoPowerOffSetting(&gi, &setting));
    EXPECT_EQ(gi.byAutoPowerOff_HWSupport, 1);
    EXPECT_EQ(gi.wPowerOffTime, 240);
    GI2_SetPowerSettingChanged(&gi, 1);
    GI2_SetPowerOffRequest(&gi, 1);
    // Reading raw bytes fixes the packed layout: one-byte flags at 922, 923 and 934, and the
    // minutes at 924 with the low byte first, so 240 is stored as 240, 0.
    const BYTE* raw = reinterpret_cast<const BYTE*>(&gi);
    EXPECT_EQ(raw[922], 1);
    EXPECT_EQ(raw[934], 1);
    EXPECT_EQ(raw[923], 1);
    EXPECT_EQ(raw[924] | (raw[925] << 8), 240);
    EXPECT_TRUE(GI2_UpdateLastAccessTime(nullptr));
}

TEST(EngineSharedRecords, InputStateChangesAreDetected) {
    INPUT_STATE a{6, 1, 1, 1, 1}, b = a;
    BOOL changed = 2;
    CompareInputState(&a, &b, &changed);
    EXPECT_EQ(changed, FALSE);
    b.dwPaperSensor1 = 0;
    CompareInputState(&a, &b, &changed);
    EXPECT_EQ(changed, TRUE);
}

TEST(EngineSharedRecords, NameTableRecordCarriesIdentityAndObjectNames) {
    DEVICE_IDENTITY id{};
    // The length leaves out the terminator: unescaped, the path has 11 characters.
    id.dwPathLength = 11;
    strcpy(id.szDevicePath, "\\\\?\\usb#vid");
    NAME_TABLE_RECORD rec;
    memset(&rec, 0xEE, sizeof(rec));
    ASSERT_TRUE(FillNameTableRecord(&rec, 3, 123456, &id));
    EXPECT_EQ(rec.dwInUse, 1u);
    EXPECT_TRUE(IsSameIdentity(&rec.Identity, &id));
    // The names start 260 bytes apart, and each ends in 123456 followed directly by 3.
    const char* raw = reinterpret_cast<const char*>(&rec);
    EXPECT_STREQ(raw + 272, "Paxline 4820_DEVICE_GMEM_1234563");
    EXPECT_STREQ(raw + 532, "Paxline 4820_DEVICE_GMEMEVENT_1234563");
    EXPECT_STREQ(raw + 792, "Paxline 4820_DEVICE_APIEVENT_1234563");
    // The 0xEE fill makes this meaningful: the tail is zero only if the call cleared it.
    for (size_t i = 1052; i < sizeof(rec); ++i) ASSERT_EQ(raw[i], 0);
    char name[OBJECT_NAME_LENGTH];
    ASSERT_TRUE(BuildNameTableName(name));
    EXPECT_STREQ(name, "Paxline 4820_NAME_TABLE_LIST_GMEM");
    ASSERT_TRUE(BuildInitTerminateName(name));
    EXPECT_STREQ(name, "Paxline 4820_INIT_TERMINATE_API_EVENT");
    DEVICE_IDENTITY other = id;
    // This byte lies far beyond the 11 path characters and their terminator, so the comparison
    // must cover the buffer and not stop where the string ends.
    other.szDevicePath[259] = 1;
    EXPECT_FALSE(IsSameIdentity(&other, &id));
}

TEST(EngineSharedRecords, CreatorPointersTakeEightBytes) {
    GLOBAL_INFORMATION gi;
    memset(&gi, 0xFF, sizeof(gi));
    int local = 0;
    StoreCreatorPointer(&gi.pLEDThread, &local);
    EXPECT_EQ(LoadCreatorPointer(gi.pLEDThread), &local);
    StoreCreatorPointer(&gi.hPowerWindowThread, nullptr);
    const BYTE* raw = reinterpret_cast<const BYTE*>(&gi);
    // A null must clear all eight bytes, 910 to 917; a shorter store would leave part of the 0xFF
    // fill.
    for (int i = 910; i < 918; ++i) EXPECT_EQ(raw[i], 0);
    EXPECT_EQ(raw[918], 0xFF);  // the next field is untouched
}

class EngineSharedBlock : public EngineRootedTest {};

TEST_F(EngineSharedBlock, TwoMappingsOfOneBlockSeeOneRegisterImage) {
    char name[OBJECT_NAME_LENGTH];
    ASSERT_TRUE(FormatBounded(name, sizeof(name), DEVICE_GMEM_FORMAT, ENGINE_PRODUCT_STRING, 777u, 0u));
    SharedMemory creator, opener;
    ASSERT_TRUE(creator.Create(name, sizeof(GLOBAL_INFORMATION)));
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_TRUE(creator.Attach(&a));
    // The opener passes only the name, so the format arguments above must identify the block.
    ASSERT_TRUE(opener.Open(name));
    ASSERT_TRUE(opener.Attach(&b));
    auto* ga = static_cast<GLOBAL_INFORMATION*>(a);
    auto* gb = static_cast<GLOBAL_INFORMATION*>(b);
    ga->wRegisterShadow[0x25] = 0x08;
    ga->qwLastAccessTime = 0x0123456789ABCDEFull;
    ga->dwScannerStatus = kReady;
    EXPECT_EQ(gb->wRegisterShadow[0x25], 0x08);
    EXPECT_EQ(uint64_t{gb->qwLastAccessTime}, 0x0123456789ABCDEFull);
    EXPECT_EQ(static_cast<BYTE*>(b)[890], kReady);
}
