// The line-channel data a calibration stores through the exports: the line
// is kept in the scanner's memory, the firmware's enable switch is only a
// hint whose failed write does not fail the call, and a channel that names
// no stored group is refused by the data write itself.
#include "export_fixture.h"

#include "nvram_class.h"

using namespace exporttest;

namespace {

DWORD FieldAddress(const char* name) {
    NVRAM_CLASS fields(NVRAM_CLASS_MODE_FIELD_TABLE);
    NVRAM_FIELD f{};
    BOOL found = FALSE;
    fields.Find(name, &f, &found);
    return found ? f.dwAddress : 0;
}

TEST_F(ExportTest, LineDataIsStoredWhateverItsEnableWriteAnswersAndABadChannelFailsAtTheData) {
    AttachAndCreate();
    // The data belongs to the page last begun from the feeder.
    scanner_->load_tray({simulator::blank_sheet()});
    std::vector<Image> sides;
    std::string problem;
    ASSERT_TRUE(ScanTray(*lib_, device_, ScanRequest{}, &sides, &problem)) << problem;
    auto send = lib_->fn<PFN_ExtSendLineData>("ExtSendLineData");
    const DWORD enable = FieldAddress("LINE_CHANNEL_DATA_Enable");
    const DWORD stored = FieldAddress("LINE_CHANNEL_DATA.LineChannelData(SimplexDown G)");
    const DWORD target = FieldAddress("LINE_CHANNEL_DATA.Target(SimplexDown G)");
    ASSERT_TRUE(enable && stored && target);
    std::vector<BYTE> line(2553);
    for (size_t i = 0; i < line.size(); ++i) line[i] = BYTE(20 + i % 200);
    const DWORD offset = 10;
    const BYTE level = BYTE((line[13] + line[14] + line[15] + line[16] + line[17]) / 5);

    struct Case {
        const char* what;
        bool enableFails;
        DWORD channel;
        BOOL ok;
        Pair pair;
    };
    const Pair invalid{151, 2005};
    const Case cases[] = {
        {"green, its enable write failing", true, 2, TRUE, {}},
        {"channel 4", false, 4, FALSE, invalid},
        {"channel 4, its enable write failing", true, 4, FALSE, invalid},
        {"channel 0, its enable write failing", true, 0, FALSE, invalid},
    };
    for (const Case& c : cases) {
        simulator::NvmImage blank = scanner_->nvm();
        blank[enable] = 0;
        std::fill_n(blank.begin() + stored, 150, 0);
        blank[target] = 0;
        scanner_->set_nvm(blank);
        if (c.enableFails) scanner_->fail_memory_write(enable, 1);
        EXPECT_EQ(send(device_, line.data(), c.channel, 2553, 1, offset, 200), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(lib_->last(), c.pair) << c.what;
        }
        const simulator::NvmImage after = scanner_->nvm();
        EXPECT_EQ(after[enable], c.enableFails ? 0 : 1) << c.what;
        if (c.ok) {
            // Before the averaged span the line holds its level; after it, the data.
            for (DWORD i = 0; i < 150; ++i)
                ASSERT_EQ(after[stored + i], i < offset + 3 ? level : line[i]) << c.what << ", byte " << i;
            EXPECT_EQ(after[target], 200) << c.what;
        }
        scanner_->fail_memory_write(enable, 0);
    }
}

}  // namespace
