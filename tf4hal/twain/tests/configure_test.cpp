// Configuration against the stand-in source: the whole sequence of settings
// for the default record against a golden table, and how the record, the
// custom settings text and refusals change it.
#include "source_fixture.h"

#include <algorithm>

namespace tf4hal::testing {
namespace {

// Fractional settings are compared as raw 16.16 integers, so 8.5 inches is 8 * F + F / 2, or
// 557056, and no rounding enters the comparison.
constexpr int64_t F = 65536;  // 1.0 in 16.16

// The part of a logged call that the golden table compares. Equality covers every field, so a
// wrong item type or container fails the test even when the value is right.
struct Step {
    TW_UINT16 dat;
    TW_UINT16 msg;
    TW_UINT16 cap;
    TW_UINT16 itemType;
    TW_UINT16 conType;
    std::vector<int64_t> values;
    bool operator==(const Step&) const = default;
};

// Codes are printed in hexadecimal and values in decimal. The switch back to std::dec must come
// before the values, because the stream keeps its base.
std::ostream& operator<<(std::ostream& os, const Step& s) {
    os << std::hex << "{dat 0x" << s.dat << ", msg 0x" << s.msg << ", cap 0x" << s.cap << ", type " << s.itemType
       << ", con " << s.conType << std::dec << ", values";
    for (int64_t v : s.values) os << ' ' << v;
    return os << '}';
}

// Each test gets a freshly opened wrapper. The calls made by Open are cleared from the log
// afterwards, so what the tests read begins with Configure.
class ConfigureTest : public SourceTest {
protected:
    void SetUp() override {
        SourceTest::SetUp();
        ASSERT_EQ(wrap_.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
        script_->log.clear();
    }
    void TearDown() override {
        // The wrapper closes first because closing still calls into the source, which belongs to
        // the base fixture.
        wrap_.Close();
        SourceTest::TearDown();
    }

    // The record of a default feeder scan: bitonal, 200 dpi, letter size.
    static _TFSCANINFO DefaultRecord() {
        _TFSCANINFO info{};
        info.ADF = 2;
        info.SupportedDataTypes = 0x8220407;
        info.WidthPixels = 1700;
        // This is the unpadded row, 1700 bits rounded up to 213 bytes. Configure is expected to
        // raise it to 216.
        info.WidthBytes = 213;
        info.Lines = 2200;
        info.DataType = TFSCANMODE_BITONAL;
        info.PixelBits = 1;
        // 50 is the middle of the 0 to 100 scale: the golden sequence turns it into brightness 0,
        // contrast 0 and threshold 127.
        info.Intensity = info.Contrast = info.Threshold = 50;
        info.Xresolution = info.Yresolution = 200;
        info.Window = {0, 0, 1700, 2200};
        info.ScanHardware = TFSCANHRDW_ADF;
        info.RawPixelOrder = 1;
        info.bNeedDataAlignment = 1;
        info.MaxBufferSize = 64000;
        return info;
    }

    // Status queries are left out, so the list holds only the settings and reads themselves, in
    // the order the source received them.
    std::vector<Step> Steps() const {
        std::vector<Step> out;
        for (const auto& c : script_->log) {
            if (c.dat == DAT_STATUS) continue;
            out.push_back({c.dat, c.msg, c.cap, c.itemType, c.conType, c.values});
        }
        return out;
    }

    // The text must outlive the call, since the record carries only its 32-bit address. The local
    // object unmaps it on return, so Value is put back to 0 to leave no stale address in a record
    // that a test uses again. Without a text, the record's own Value is passed on.
    _TFSTATUS Configure(_TFSCANINFO& info, const char* text = nullptr) {
        TFTextAddress settings(text);
        if (text) info.Value = settings.Value();
        _TFSTATUS st = wrap_.Configure(&info);
        info.Value = 0;
        return st;
    }

    CTWAINwrap wrap_;
};

// Builds the expected step for a capability set to a single value, the form most of the golden
// table takes.
Step Set(TW_UINT16 cap, TW_UINT16 type, int64_t value) {
    return {DAT_CAPABILITY, MSG_SET, cap, type, TWON_ONEVALUE, {value}};
}
// A read carries no value to the source, so it is expected with item type 0, the don't-care
// container and an empty list.
Step Get(TW_UINT16 cap, TW_UINT16 msg) { return {DAT_CAPABILITY, msg, cap, 0, TWON_DONTCARE16, {}}; }

// The comparison is on the whole list, so an added, missing or reordered call fails it. Some
// capabilities appear twice on purpose, such as the pixel type and the filter, and the feeder is
// enabled once near the start and again as the last step. The layout follows from the record: 1700
// / 200 is 8.5 inches and 2200 / 200 is 11.
TEST_F(ConfigureTest, DefaultRecordGivesTheGoldenSequence) {
    _TFSCANINFO info = DefaultRecord();
    ASSERT_EQ(Configure(info), TFHARDWARE_STATUS_OK);
    const std::vector<Step> golden = {
        {DAT_CAPABILITY, MSG_RESETALL, CAP_SUPPORTEDCAPS, 0, TWON_ENUMERATION, {}},
        Set(CAP_INDICATORS, TWTY_BOOL, 0),
        Set(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY),
        Get(CAP_FEEDERENABLED, MSG_GET),
        Set(CAP_AUTOMATICSENSEMEDIUM, TWTY_BOOL, 0),  // the feeder can be switched: no sensing
        Set(CAP_FEEDERENABLED, TWTY_BOOL, 1),
        Set(CAP_XFERCOUNT, TWTY_INT16, -1),
        Set(CAP_DUPLEXENABLED, TWTY_BOOL, 0),
        Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW),
        Get(ICAP_BITDEPTHREDUCTION, MSG_GETCURRENT),
        Set(ICAP_FILTER, TWTY_UINT16, TWFT_NONE),
        Set(ICAP_THRESHOLD, TWTY_FIX32, 127 * F),
        Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW),
        Set(ICAP_COMPRESSION, TWTY_UINT16, TWCP_NONE),
        Set(ICAP_XRESOLUTION, TWTY_FIX32, 200 * F),
        Set(ICAP_YRESOLUTION, TWTY_FIX32, 200 * F),
        Get(ICAP_PHYSICALHEIGHT, MSG_GETCURRENT),
        {DAT_IMAGELAYOUT, MSG_SET, 0, 0, 0, {0, 0, 8 * F + F / 2, 11 * F}},
        Set(0x8035, TWTY_BOOL, 0),
        {DAT_CAPABILITY, MSG_SET, CAP_DOUBLEFEEDDETECTION, TWTY_UINT16, TWON_ARRAY, {}},
        Set(ICAP_AUTOMATICBORDERDETECTION, TWTY_BOOL, 0),
        Set(ICAP_AUTOMATICLENGTHDETECTION, TWTY_BOOL, 0),
        Set(ICAP_AUTOMATICDESKEW, TWTY_BOOL, 0),
        Set(ICAP_AUTOMATICCOLORENABLED, TWTY_BOOL, 0),
        Set(ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, TWBP_DISABLE),
        Set(0x8036, TWTY_INT32, 0),
        Set(ICAP_FILTER, TWTY_UINT16, TWFT_NONE),
        Set(ICAP_ROTATION, TWTY_FIX32, 0),
        Set(ICAP_BRIGHTNESS, TWTY_FIX32, 0),
        Set(ICAP_CONTRAST, TWTY_FIX32, 0),
        Set(CAP_FEEDERENABLED, TWTY_BOOL, 1),
    };
    EXPECT_EQ(Steps(), golden);
    // Configure writes back to the caller's record: the row of 213 bytes is padded to the next
    // multiple of four.
    EXPECT_EQ(info.WidthBytes, 216);
}

// The window comes in as two corners and goes out as origin and size: 1800 - 100 is 1700 and 2250
// - 50 is 2200. Callers therefore find their record changed after Configure.
TEST_F(ConfigureTest, NormalisesTheWindowToItsExtent) {
    _TFSCANINFO info = DefaultRecord();
    info.Window = {100, 50, 1800, 2250};
    ASSERT_EQ(Configure(info), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(info.Window.xPos, 0);
    EXPECT_EQ(info.Window.yPos, 0);
    EXPECT_EQ(info.Window.xExtent, 1700);
    EXPECT_EQ(info.Window.yExtent, 2200);
    // Flatbed only: no feeder probe, and a simplex record.
    script_->log.clear();
    info = DefaultRecord();
    info.Flatbed = 1;
    info.ADF = 0;
    info.ScanHardware = TFSCANHRDW_FLATBED;
    // Duplex is requested on purpose: a flatbed has one side, so Configure must clear the field
    // and send no duplex setting at all.
    info.Duplex = 1;
    ASSERT_EQ(Configure(info), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(info.Duplex, 0);
    EXPECT_EQ(SetsOf(CAP_AUTOMATICSENSEMEDIUM), (std::vector<std::vector<int64_t>>{{0}}));
    EXPECT_TRUE(SetsOf(CAP_DUPLEXENABLED).empty());
    // The feeder is switched off twice, matching the two places where the golden sequence switches
    // it on.
    EXPECT_EQ(SetsOf(CAP_FEEDERENABLED), (std::vector<std::vector<int64_t>>{{0}, {0}}));
}

TEST_F(ConfigureTest, CustomSettingsTextChangesTheSettings) {
    // One settings text, the data type it is tried with, and the capability to watch. The outer
    // list of sets has one entry per set call, in order, so an empty list means that the
    // capability must not be set at all.
    struct Case {
        const char* text;
        int32_t dataType;
        TW_UINT16 cap;
        std::vector<std::vector<int64_t>> sets;
    };
    // Values outside the known range differ by setting: BDR=7 sends no reduction, while
    // RotateImage=9 still sends a rotation of 0. RotateImage counts quarter turns, so 3 gives 270
    // degrees, and 4 asks for automatic rotation, where the back-side flip is no longer sent.
    // BDR=3 and BDR=4 both end as halftone.
    const Case cases[] = {
        {"BDR=3", 1, ICAP_BITDEPTHREDUCTION, {{TWBR_HALFTONE}}},
        {"BDR=4", 1, ICAP_BITDEPTHREDUCTION, {{TWBR_HALFTONE}}},
        {"BDR=1", 1, ICAP_BITDEPTHREDUCTION, {{TWBR_DIFFUSION}}},
        {"BDR=7", 1, ICAP_BITDEPTHREDUCTION, {}},
        {"BDR=2", 1, ICAP_THRESHOLD, {}},  // dynamic threshold: no fixed threshold
        {"ColorDropout=0", 1, ICAP_FILTER, {{TWFT_NONE}, {TWFT_NONE}}},
        {"ColorDropout=3", 2, ICAP_FILTER, {{TWFT_BLUE}}},
        {"Despeckle=1", 1, ICAP_NOISEFILTER, {{1}}},
        {"AutoCrop=0", 1, ICAP_NOISEFILTER, {{0}}},
        {"AutoCrop=1", 1, ICAP_AUTOMATICLENGTHDETECTION, {{1}}},
        {"AutoDeskew=1", 1, ICAP_AUTOMATICDESKEW, {{1}}},
        {"BlankPageRemoval=1", 1, ICAP_AUTODISCARDBLANKPAGES, {{TWBP_AUTO}}},
        {"EdgeCleanup=5", 1, 0x8036, {{1}}},
        {"RotateImage=3", 1, ICAP_ROTATION, {{270 * F}}},
        {"RotateImage=9", 1, ICAP_ROTATION, {{0}}},
        {"RotateImage=4;FlipBackSide=1", 1, 0x807B, {}},
        {"RotateImage=4;FlipBackSide=1", 1, ICAP_AUTOMATICROTATE, {{1}}},
        {"RotateImage=1;FlipBackSide=1", 1, 0x807B, {{1}}},
        {"FlipBackSide=0", 1, 0x807B, {{0}}},
    };
    for (const Case& c : cases) {
        // Each case starts with an empty log and a new record, so no setting from the case before
        // can satisfy or spoil it.
        script_->log.clear();
        _TFSCANINFO info = DefaultRecord();
        info.DataType = c.dataType;
        info.ColorDropOut = 0xFF;
        ASSERT_EQ(Configure(info, c.text), TFHARDWARE_STATUS_OK) << c.text;
        EXPECT_EQ(SetsOf(c.cap), c.sets) << c.text << " cap 0x" << std::hex << c.cap;
    }
    // The halftone goes by name, only after the reduction was taken.
    script_->log.clear();
    _TFSCANINFO info = DefaultRecord();
    ASSERT_EQ(Configure(info, "BDR=3"), TFHARDWARE_STATUS_OK);
    auto halftone = std::find_if(script_->log.begin(), script_->log.end(),
                                 [](const twainds::Call& c) { return c.cap == ICAP_HALFTONES; });
    // An assertion rather than an expectation, because the lines after it dereference the
    // iterator.
    ASSERT_NE(halftone, script_->log.end());
    EXPECT_EQ(halftone->text, "Bayer");
    EXPECT_EQ(halftone->itemType, TWTY_STR32);
}

// The record asks for colour, yet the pixel type is first set to black and white so that the
// bitonal settings can be made, and to RGB only afterwards. The order of the two values is what
// this test holds fast. The noise filter is also set to 0, although the text does not name it.
TEST_F(ConfigureTest, AutomaticColourRunsTheBitonalStepsThenAsksForColour) {
    _TFSCANINFO info = DefaultRecord();
    info.DataType = TFSCANMODE_COLOR;
    ASSERT_EQ(Configure(info, "AutoColorDetect=1"), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(SetsOf(ICAP_PIXELTYPE), (std::vector<std::vector<int64_t>>{{TWPT_BW}, {TWPT_RGB}}));
    EXPECT_EQ(SetsOf(ICAP_AUTOMATICCOLORENABLED), (std::vector<std::vector<int64_t>>{{1}}));
    EXPECT_EQ(SetsOf(ICAP_NOISEFILTER), (std::vector<std::vector<int64_t>>{{0}}));
}

// A request moves the source's current value part of the way to the end of its range instead of
// replacing it. Intensity 75 lies halfway between 50 and 100, which is 500 on a scale of 1000, and
// so covers half of the 800 left above 200. Contrast 25 does the same downwards, covering half of
// the 500 left below -500.
TEST_F(ConfigureTest, DynamicThresholdBlendsBrightnessWithTheSourceValue) {
    script_->caps[ICAP_BITDEPTHREDUCTION].current = TWBR_DYNAMICTHRESHOLD;
    script_->caps[ICAP_BRIGHTNESS].current = 200 * F;
    script_->caps[ICAP_CONTRAST].current = -500 * F;
    _TFSCANINFO info = DefaultRecord();
    info.Intensity = 75;
    info.Contrast = 25;
    ASSERT_EQ(Configure(info), TFHARDWARE_STATUS_OK);
    // 200 + 800 x 500 / 1000 and -500 + 500 x -500 / 1000; no later plain set.
    EXPECT_EQ(SetsOf(ICAP_BRIGHTNESS), (std::vector<std::vector<int64_t>>{{600 * F}}));
    EXPECT_EQ(SetsOf(ICAP_CONTRAST), (std::vector<std::vector<int64_t>>{{-750 * F}}));
    EXPECT_TRUE(SetsOf(ICAP_THRESHOLD).empty());

    // Without dynamic threshold the requests are scaled to the source's range.
    script_->Reset();
    // After the script is reset the source is opened again, so the second half starts from default
    // values and a new session.
    wrap_.Close();
    ASSERT_EQ(wrap_.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
    info = DefaultRecord();
    info.Intensity = 75;
    ASSERT_EQ(Configure(info), TFHARDWARE_STATUS_OK);
    // The same 75 now gives 500 directly, since no current value is blended in. The calls of the
    // second Open do not disturb this check, because SetsOf looks at one capability only.
    EXPECT_EQ(SetsOf(ICAP_BRIGHTNESS), (std::vector<std::vector<int64_t>>{{500 * F}}));
}

// Several record fields are set at once, and each expected list has a single entry, so the options
// must not repeat or overwrite each other's settings.
TEST_F(ConfigureTest, RecordOptionsReachTheSource) {
    _TFSCANINFO info = DefaultRecord();
    info.Compression = 4;
    info.Mirror = 1;
    info.AutoBack = 0x100;
    info.ScanDirection = 1;
    info.Endorser = 3;
    info.Duplex = 1;
    info.Window.yExtent = 200 * 15;  // longer than the 14 inches of the source
    ASSERT_EQ(Configure(info), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(SetsOf(0x806C), (std::vector<std::vector<int64_t>>{{1}}));
    // Compression 4 still asks the source for uncompressed data, unlike compression 1 further
    // down, which asks it for JPEG.
    EXPECT_EQ(SetsOf(ICAP_COMPRESSION), (std::vector<std::vector<int64_t>>{{TWCP_NONE}}));
    EXPECT_EQ(SetsOf(0x8035), (std::vector<std::vector<int64_t>>{{1}}));
    EXPECT_EQ(SetsOf(CAP_DOUBLEFEEDDETECTION), (std::vector<std::vector<int64_t>>{{TWDF_ULTRASONIC}}));
    EXPECT_EQ(SetsOf(CAP_DOUBLEFEEDDETECTIONRESPONSE), (std::vector<std::vector<int64_t>>{{TWDP_STOPANDWAIT}}));
    EXPECT_EQ(SetsOf(CAP_AUTOFEED), (std::vector<std::vector<int64_t>>{{0}}));
    EXPECT_EQ(SetsOf(0x8062), (std::vector<std::vector<int64_t>>{{3}}));
    EXPECT_EQ(SetsOf(CAP_DUPLEXENABLED), (std::vector<std::vector<int64_t>>{{1}}));
    EXPECT_EQ(SetsOf(0x8046), (std::vector<std::vector<int64_t>>{{1}}));
    EXPECT_EQ(SetsOf(0x8087), (std::vector<std::vector<int64_t>>{{0}}));

    // JPEG: an option the source does not know is no failure.
    script_->log.clear();
    script_->capRefusals[{0x806C, MSG_SET}] = {TWRC_FAILURE, TWCC_CAPUNSUPPORTED};
    info = DefaultRecord();
    info.Compression = 1;
    ASSERT_EQ(Configure(info), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(SetsOf(ICAP_COMPRESSION), (std::vector<std::vector<int64_t>>{{TWCP_JPEG}}));
    // The same option refused for its value does fail the configuration, so the condition code
    // decides and not the refusal alone.
    script_->capRefusals[{0x806C, MSG_SET}] = {TWRC_FAILURE, TWCC_BADVALUE};
    info = DefaultRecord();
    info.Compression = 1;
    EXPECT_EQ(Configure(info), TFHARDWARE_STATUS_FAIL);
}

// For these devices brightness and contrast travel as a response curve, one table for grey and one
// for colour. A grey record must send only the grey table, and each table just once.
TEST_F(ConfigureTest, ResponseCurvesForGammaDevices) {
    _TFSCANINFO info = DefaultRecord();
    info.SupportedDataTypes |= TFSCANMODE_USE_VRS_GAMMA;
    info.DataType = TFSCANMODE_GREY;
    info.AutoBack = 0x800;
    info.Intensity = 80;
    ASSERT_EQ(Configure(info), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(SetsOf(0x8067), (std::vector<std::vector<int64_t>>{{2}}));
    EXPECT_EQ(SetsOf(0x808B), (std::vector<std::vector<int64_t>>{{1}}));
    EXPECT_EQ(SetsOf(ICAP_OVERSCAN), (std::vector<std::vector<int64_t>>{{1}}));
    EXPECT_EQ(SetsOf(ICAP_BRIGHTNESS), (std::vector<std::vector<int64_t>>{{0}}));  // the curve carries it
    auto gray = CallsOf(DAT_GRAYRESPONSE);
    ASSERT_EQ(gray.size(), 1u);
    ASSERT_EQ(gray[0].values.size(), 256u);
    // This wrapper is never opened: ApplyToneCurve works from its arguments alone. It is given the
    // record after Configure, and the expected curve comes from the same method, so the test
    // checks how the table is passed on and not the shape of the curve.
    CTWAINwrap curve;
    uint8_t table[256];
    ASSERT_TRUE(curve.ApplyToneCurve(0, &info, table, 256));
    // Each curve entry is repeated in three bytes of the logged value, so an entry of 0x80 is
    // expected as 0x808080.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(gray[0].values[i], (int64_t(table[i]) << 16) | (table[i] << 8) | table[i]);
    EXPECT_TRUE(CallsOf(DAT_RGBRESPONSE).empty());

    script_->log.clear();
    info = DefaultRecord();
    info.SupportedDataTypes |= TFSCANMODE_USE_VRS_GAMMA;
    info.DataType = TFSCANMODE_COLOR;
    ASSERT_EQ(Configure(info), TFHARDWARE_STATUS_OK);
    ASSERT_EQ(CallsOf(DAT_RGBRESPONSE).size(), 1u);
    // With intensity and contrast at 50 the curve is the identity: the offset is 50 * 255 / 100 -
    // 127.5 = 0 and the slope is tan(45 degrees) = 1, so entry 200 stays 200. This pins a fixed
    // number, where the grey case compares with a computed table.
    EXPECT_EQ(CallsOf(DAT_RGBRESPONSE)[0].values[200], (200 << 16) | (200 << 8) | 200);
    EXPECT_TRUE(SetsOf(ICAP_THRESHOLD).empty());  // no bitonal steps for gamma devices
}

// Optional steps, such as sensing, threshold and rotation, survive an ordinary refusal, while
// sensing and rotation still fail on TWCC_BUMMER or a thrown call. Required steps, such as
// transfer mode, count and resolution, fail on any refusal tried here. Two reads stand out: the
// bit-depth reduction may fail even with TWCC_BUMMER, but the physical height must be readable.
TEST_F(ConfigureTest, RefusalsStopOnlyWhereTheStepMustSucceed) {
    struct Case {
        const char* what;
        TW_UINT16 cap;
        TW_UINT16 msg;
        twainds::Refusal refusal;
        _TFSTATUS status;
    };
    // A required step does not always end as a plain failure: a jam while setting the indicators
    // and an offline device while setting the pixel type keep their own statuses, as
    // MapTWAINStatus gives them.
    const Case cases[] = {
        {"reset refused", CAP_SUPPORTEDCAPS, MSG_RESETALL, {TWRC_FAILURE, TWCC_BADVALUE}, TFHARDWARE_STATUS_FAIL},
        {"indicators jammed", CAP_INDICATORS, MSG_SET, {TWRC_FAILURE, TWCC_PAPERJAM}, TFHARDWARE_STATUS_PAPERJAM},
        {"memory transfer refused", ICAP_XFERMECH, MSG_SET, {TWRC_FAILURE, TWCC_BADVALUE}, TFHARDWARE_STATUS_FAIL},
        {"feeder probe fails inside", CAP_FEEDERENABLED, MSG_GET, {TWRC_FAILURE, TWCC_BUMMER}, TFHARDWARE_STATUS_FAIL},
        {"feeder probe refused", CAP_FEEDERENABLED, MSG_GET, {TWRC_FAILURE, TWCC_CAPUNSUPPORTED}, TFHARDWARE_STATUS_OK},
        {"sensing refused", CAP_AUTOMATICSENSEMEDIUM, MSG_SET, {TWRC_FAILURE, TWCC_BADVALUE}, TFHARDWARE_STATUS_OK},
        {"sensing throws", CAP_AUTOMATICSENSEMEDIUM, MSG_SET, {TWRC_FAILURE, 0, true}, TFHARDWARE_STATUS_FAIL},
        {"count refused", CAP_XFERCOUNT, MSG_SET, {TWRC_FAILURE, TWCC_BADVALUE}, TFHARDWARE_STATUS_FAIL},
        {"duplex refused", CAP_DUPLEXENABLED, MSG_SET, {TWRC_FAILURE, TWCC_BADVALUE}, TFHARDWARE_STATUS_FAIL},
        {"pixel type offline", ICAP_PIXELTYPE, MSG_SET, {TWRC_FAILURE, TWCC_CHECKDEVICEONLINE},
         TFHARDWARE_STATUS_NOTFOUND},
        {"reduction read fails", ICAP_BITDEPTHREDUCTION, MSG_GETCURRENT, {TWRC_FAILURE, TWCC_BUMMER},
         TFHARDWARE_STATUS_OK},
        {"threshold refused", ICAP_THRESHOLD, MSG_SET, {TWRC_FAILURE, TWCC_BADVALUE}, TFHARDWARE_STATUS_OK},
        {"compression refused", ICAP_COMPRESSION, MSG_SET, {TWRC_FAILURE, TWCC_BADVALUE}, TFHARDWARE_STATUS_FAIL},
        {"resolution refused", ICAP_YRESOLUTION, MSG_SET, {TWRC_FAILURE, TWCC_BADVALUE}, TFHARDWARE_STATUS_FAIL},
        {"height unreadable", ICAP_PHYSICALHEIGHT, MSG_GETCURRENT, {TWRC_FAILURE, TWCC_CAPUNSUPPORTED},
         TFHARDWARE_STATUS_FAIL},
        {"rotation refused", ICAP_ROTATION, MSG_SET, {TWRC_FAILURE, TWCC_BADVALUE}, TFHARDWARE_STATUS_OK},
        {"rotation fails inside", ICAP_ROTATION, MSG_SET, {TWRC_FAILURE, TWCC_BUMMER}, TFHARDWARE_STATUS_FAIL},
        {"deskew throws", ICAP_AUTOMATICDESKEW, MSG_SET, {TWRC_FAILURE, 0, true}, TFHARDWARE_STATUS_FAIL},
        {"last feeder set fails inside", CAP_FEEDERENABLED, MSG_SET, {TWRC_FAILURE, TWCC_BUMMER, false, -1},
         TFHARDWARE_STATUS_FAIL},
    };
    for (const Case& c : cases) {
        script_->log.clear();
        // Refusals stay in the script until removed; without this a case would also meet those of
        // the cases before it.
        script_->capRefusals.clear();
        script_->capRefusals[{c.cap, c.msg}] = c.refusal;
        _TFSCANINFO info = DefaultRecord();
        // The duplex case needs a record that asks for duplex.
        info.Duplex = 1;
        EXPECT_EQ(Configure(info), c.status) << c.what;
    }
    // The layout is no capability, and may be refused too.
    script_->capRefusals.clear();
    // Calls other than capabilities are refused through a second table, keyed by data type and
    // message, because they have no capability number.
    script_->refusals[{DAT_IMAGELAYOUT, MSG_SET}] = {TWRC_FAILURE, TWCC_BADVALUE};
    _TFSCANINFO info = DefaultRecord();
    EXPECT_EQ(Configure(info), TFHARDWARE_STATUS_OK);
    // A source that throws is treated as broken even in a step whose refusal is tolerated.
    script_->refusals[{DAT_IMAGELAYOUT, MSG_SET}] = {TWRC_FAILURE, 0, true};
    EXPECT_EQ(Configure(info), TFHARDWARE_STATUS_FAIL);
}

TEST_F(ConfigureTest, ResolutionMustBePositive) {
    _TFSCANINFO info = DefaultRecord();
    info.Yresolution = 0;
    EXPECT_EQ(Configure(info), TFHARDWARE_STATUS_FAIL);
    // The zero is rejected before it reaches the source, so no set call for it may be in the log.
    EXPECT_TRUE(SetsOf(ICAP_YRESOLUTION).empty());
    // A window far beyond 32767 lines is computed without overflow.
    info = DefaultRecord();
    info.Window.yExtent = 200000;
    EXPECT_EQ(Configure(info), TFHARDWARE_STATUS_OK);
    // The log was not cleared after the rejected record, so exactly one layout call also shows
    // that the first Configure stopped before sending one.
    auto layout = CallsOf(DAT_IMAGELAYOUT);
    ASSERT_EQ(layout.size(), 1u);
    // 200000 lines at 200 dpi are 1000 inches, which fits a 16.16 value although the line count
    // itself does not.
    EXPECT_EQ(layout[0].values[3], 1000 * F);
}

}  // namespace
}  // namespace tf4hal::testing
