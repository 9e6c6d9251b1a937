// NVRAM field model: addresses follow from the field order, names are
// found exactly, element types map to their codes.
#include "nvram_class.h"

#include <gtest/gtest.h>

TEST(EngineNvramFields, AddressesRunFrom144To1561) {
    NVRAM_CLASS nv(NVRAM_CLASS_MODE_FIELD_TABLE);
    // An assertion rather than an expectation, because GetField(134) below relies on there being
    // 135 fields.
    ASSERT_EQ(nv.GetFieldCount(), 135u);
    struct Row {
        const char* name;
        DWORD address;
    };
    // Samples from start to end of the layout: a field added, dropped or resized shifts the
    // addresses behind it, so the first row that fails shows roughly where. The PRE_GAMMA row is
    // eleven 22-byte steps past 302, which is 544.
    const Row rows[] = {{"NVMDATA.PadScanCount", 144},         {"NVMDATA.SN", 188},
                        {"NVMDATA.RollerCount", 215},          {"NVMDATA.PowerOffTime", 264},
                        {"EDGE_DATA.Valid(ADFFeed SimplexDown)", 271},
                        {"EDGE_DATA.Valid(BackFeed SimplexUp)", 296},
                        {"PRE_GAMMA.Valid(Duplex Up B)", 302 + 22 * 11},
                        {"LINE_CHANNEL_DATA.Valid(SimplexUp B)", 1327},
                        {"NVMDATA.SideEdgeFletbed", 1479},     {"CALIBRATION_DATA.Led(Color 300 Duplex)", 1532},
                        {"CHECK_SUM.EdgeDataChecksum", 1557}};
    for (const Row& r : rows) {
        NVRAM_FIELD f{};
        BOOL found = FALSE;
        nv.Find(r.name, &f, &found);
        ASSERT_TRUE(found) << r.name;
        EXPECT_EQ(f.dwAddress, r.address) << r.name;
    }
    // The last field's address plus element count times element size gives 1561, one past the
    // final byte used.
    const NVRAM_FIELD& last = nv.GetField(134);
    EXPECT_EQ(last.dwAddress + last.dwCount * NVRAM_CLASS::GetBytesOfFieldType(last.FieldType), 1561u);
    // Starts as TRUE so that the check proves a failed Find writes FALSE.
    BOOL found = TRUE;
    nv.Find("nvmdata.sn", nullptr, &found);  // case matters
    EXPECT_FALSE(found);
    NVRAM_CLASS empty(1);
    EXPECT_EQ(empty.GetFieldCount(), 0u);
}

TEST(EngineNvramFields, TypeNamesAndSizes) {
    struct Row {
        const char* name;
        DWORD code;
        DWORD bytes;
    };
    // Sizes are those of the stored data, so "long" is 4 bytes even where the host's own long has
    // 8.
    const Row rows[] = {{"char", 0, 1}, {"unsigned char", 1, 1}, {"short", 2, 2},
                        {"unsigned short", 3, 2}, {"long", 4, 4}, {"unsigned long", 5, 4}};
    for (const Row& r : rows) {
        EXPECT_EQ(NVRAM_CLASS::C_typenameTOFiledType(r.name), r.code);
        EXPECT_EQ(NVRAM_CLASS::GetBytesOfFieldType(r.code), r.bytes);
    }
    EXPECT_EQ(NVRAM_CLASS::C_typenameTOFiledType("double"), DWORD(kFieldTypeUnknown));
    // A code outside 0 to 5 has size 0.
    EXPECT_EQ(NVRAM_CLASS::GetBytesOfFieldType(9), 0u);
    EXPECT_EQ(NVRAM_CLASS::C_typenameTOFiledType(NvramElementTypeName<uint32_t>::value), 5u);
}
