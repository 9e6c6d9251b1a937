// Operator panel and inputs: buttons (latch and level), rotary switch, the
// port-selected input line, automatic power-off support, control ports and
// LED state, and the non-volatile memory presets.
#include "wire.h"

#include <platform/timeapi.h>
#include <platform/winerror.h>
#include <simulator/sheet.h>

#include <algorithm>
#include <functional>

using simulator::NvmAddr;
using simulator::NvmPreset;
using simulator::Scanner;
using simtest::Wire;
namespace fld = simulator::fld;
namespace vendor = simulator::vendor;

namespace {
// Each call takes the latched presses with it, so a second call reports only what was pressed
// since the first; keep the result if two checks need it. Button 0 sits on bit 0 and button 1 on
// bit 2.
uint8_t status_byte(Wire& w) {
    std::vector<uint8_t> d;
    EXPECT_EQ(w.in(vendor::kRequestShort, vendor::kStatus, vendor::kButtonLatch, 1, &d), ERROR_SUCCESS);
    return d[0];
}
// The levels are active low: a set bit means the button is up, a clear one that it is held. Unlike
// the latch, reading does not change them. The bits are placed as in the latch, hence the mask
// 0x05 for buttons 0 and 1.
uint8_t input_byte(Wire& w) {
    std::vector<uint8_t> d;
    EXPECT_EQ(w.in(vendor::kRequestShort, vendor::kInputs, vendor::kButtonLevels, 1, &d), ERROR_SUCCESS);
    return d[0];
}
}  // namespace

TEST(SimulatorPanel, ShortPressLatchesAndClearsOnRead) {
    Scanner s;
    Wire w(s);
    s.press_button(1);
    EXPECT_EQ(input_byte(w) & 0x05, 0x05);  // never seen held
    EXPECT_EQ(status_byte(w), 0x04);
    EXPECT_EQ(status_byte(w), 0x00);
}

TEST(SimulatorPanel, HeldButtonShowsInTheInputByteUntilReleased) {
    Scanner s;
    Wire w(s);
    s.hold_button(0);
    EXPECT_EQ(input_byte(w) & 0x01, 0);
    // Holding a button sets its latch as well as its level, so a press is reported even while the
    // button is still down.
    EXPECT_EQ(status_byte(w) & 0x01, 0x01);
    s.release_button(0);
    EXPECT_EQ(input_byte(w) & 0x01, 0x01);
}

// The platform clock stands still but for the offset a test gives it.
struct ClockOffset {
    // The offset is set by a free function and not on the scanner, so it would outlive the test;
    // putting it back to 0 here also covers a test that returns early.
    ~ClockOffset() { PlatformClockSetTickOffset(0); }
    // The setter takes a total offset, not a step, so the steps are summed in the member: two
    // calls with 1000 leave the clock 2000 ms ahead.
    void advance(LONGLONG ms) { PlatformClockSetTickOffset(at += ms); }
    LONGLONG at = 0;
};

TEST(SimulatorPanel, TimedPressIsHeldUntilThePlatformClockPassesIt) {
    Scanner s;
    Wire w(s);
    ClockOffset clock;
    s.press_button_for(1, std::chrono::milliseconds(1500));
    // The latch is set when the press begins, before the clock has moved at all.
    EXPECT_EQ(status_byte(w), 0x04);
    EXPECT_EQ(input_byte(w) & 0x04, 0);
    clock.advance(1000);
    EXPECT_EQ(input_byte(w) & 0x04, 0) << "still held before the time is up";
    // The offset is now 2000 ms, past the 1500 ms of the press; the step before stopped short of
    // it at 1000 ms.
    clock.advance(1000);
    EXPECT_EQ(input_byte(w) & 0x04, 0x04);
}

TEST(SimulatorPanel, RotarySwitchLinesDecodeToThePosition) {
    // The driver's decoding: index from the low lines, table 7,6,2,0,4,5,3.
    const int table[7] = {7, 6, 2, 0, 4, 5, 3};
    for (int pos = 1; pos <= 6; ++pos) {
        Scanner s;
        Wire w(s);
        s.set_rotary_position(pos);
        const uint32_t v = w.get(fld::ROTARY);
        const int a = v & 1, b = (v >> 1) & 1, c = (v >> 2) & 1;
        // Each line counts when it is low, with weights 1, 2 and 4. Lines reading 6 have only the
        // lowest one low, giving index 1, table entry 6 and position 5; lines reading 7 give index
        // 0, entry 7 and position 6.
        const int index = (c == 0 ? 4 : 0) + (b == 0 ? 2 : 0) + (a == 0 ? 1 : 0);
        // Entry 3 of the table is 0 and would decode to position -1, and index 7 (all lines low)
        // lies beyond the table. The six positions use the six entries that remain.
        ASSERT_NE(index, 3);
        ASSERT_LT(index, 7);
        EXPECT_EQ(table[index] - 1, pos);
    }
}

TEST(SimulatorPanel, PortFourSelectsTheInputOnGpio17) {
    Scanner s;
    Wire w(s);
    struct Case {
        int port;
        std::function<void()> set;
        int expected;
    } cases[] = {
        {1, [] {}, 1},
        {1, [&] { s.set_input_a(true); }, 0},
        {2, [] {}, 1},
        {2, [&] { s.set_thermal_ok(false); }, 0},
        {3, [] {}, 1},
        {3, [&] { s.set_power_type(0); }, 0},
    };
    // The cases share one scanner and their changes stay in force, so their order matters: each
    // port is read at its default first and then with its input changed. Port 2 still reading 1
    // after input A was switched shows that only the selected input reaches the line.
    for (const auto& c : cases) {
        c.set();
        w.port(4, c.port);
        EXPECT_EQ(w.get(fld::GPIO17), static_cast<uint32_t>(c.expected)) << c.port;
    }
}

TEST(SimulatorPanel, AutoPowerOffSupportReadsLowAsAnInput) {
    Scanner s;
    Wire w(s);
    // The written 1 is hidden, not lost: once the pin is made an output, the second read returns
    // it without another write.
    w.set(fld::GPIO12, 1);
    EXPECT_EQ(w.get(fld::GPIO12), 0u);
    w.set(fld::GPOE12, 1);  // as an output it reads back
    EXPECT_EQ(w.get(fld::GPIO12), 1u);
}

TEST(SimulatorPanel, ControlPortsResetByPulseAndPowerDown) {
    Scanner s;
    Wire w(s);
    w.port(3, 2);
    w.port(5, 1);
    EXPECT_EQ(s.control_port(3), 2);
    // The pin has to drive as an output before its low-to-high pulse can reset the ports. Both
    // ports hold nonzero values beforehand, so the zeros below can only come from the pulse.
    w.set(fld::GPOE4, 1);
    w.set(fld::GPIO4, 0);
    w.set(fld::GPIO4, 1);
    EXPECT_EQ(s.control_port(3), 0);
    EXPECT_EQ(s.control_port(5), 0);
    w.port(5, 2);
    EXPECT_TRUE(s.powered_down());
    w.afe(2, 17);
    EXPECT_EQ(s.afe().reg[2], 17);
}

TEST(SimulatorPanel, LedStateFollowsTheOutputs) {
    Scanner s;
    Wire w(s);
    w.set(fld::GPO33, 1);
    EXPECT_EQ(s.led().state, 0);
    w.set(fld::GPO33, 0);
    w.set(fld::GPIO10, 1);
    // With GPO33 at 0, GPIO10 chooses between state 1 (high) and state 2 (low).
    EXPECT_EQ(s.led().state, 1);
    w.set(fld::GPIO10, 0);
    EXPECT_EQ(s.led().state, 2);
    w.set(fld::GPOLED10, 1);
    w.set(fld::LEDCNT, 3);
    EXPECT_TRUE(s.led().blinking);
    EXPECT_EQ(s.led().blink_count, 3);
}

TEST(SimulatorNvm, PresetsAndChecksum) {
    const auto blank = simulator::build_nvm_image(NvmPreset::Blank, "X");
    EXPECT_TRUE(std::all_of(blank.begin(), blank.end(), [](uint8_t b) { return b == 0; }));
    const auto unc = simulator::build_nvm_image(NvmPreset::Uncalibrated, "X");
    EXPECT_EQ(unc[NvmAddr::kCalibrationValid], 0);
    const auto edge = simulator::build_nvm_image(NvmPreset::EdgeData, "X");
    auto stored = [](const simulator::NvmImage& m) {
        uint32_t v = 0;
        // The checksum is stored lowest byte first, so the loop starts at the top byte and shifts:
        // bytes 0E 00 00 00 give 14.
        for (int i = 3; i >= 0; --i) v = (v << 8) | m[NvmAddr::kChecksum + i];
        return v;
    };
    EXPECT_EQ(edge[NvmAddr::kChecksumValid], 1);
    EXPECT_EQ(stored(edge), simulator::edge_checksum(edge));
    EXPECT_EQ(simulator::edge_checksum(edge), 1u + 1u + 12u);
    const auto bad = simulator::build_nvm_image(NvmPreset::BadChecksum, "X");
    EXPECT_NE(stored(bad), simulator::edge_checksum(bad));

    // A negative edge counts by its absolute sum.
    simulator::NvmImage m{};
    // The two bytes F4 FF form a 16-bit -12, low byte first.
    m[NvmAddr::kEdgeGroups + 1] = static_cast<uint8_t>(-12);
    m[NvmAddr::kEdgeGroups + 2] = 0xFF;
    EXPECT_EQ(simulator::edge_checksum(m), 12u);
    m[NvmAddr::kEdgeEnable] = 1;
    // The absolute value is taken once, of the whole sum: -12 + 1 is -11, which counts as 11.
    // Taking it per item would give 13.
    EXPECT_EQ(simulator::edge_checksum(m), 11u);

    Scanner s;
    s.damage_nvm_checksum();
    const auto damaged = s.nvm();
    // The valid flag stays at 1 over a wrong sum, so a reader has to compare the checksum itself
    // and cannot go by the flag.
    EXPECT_EQ(damaged[NvmAddr::kChecksumValid], 1);
    EXPECT_NE(stored(damaged), simulator::edge_checksum(damaged));
}

// The host's sleep as the bus carries it: a bus-powered scanner loses its
// power and comes back as at power-up, a self-powered one keeps its state;
// the paper stays where it is in both.
TEST(SimulatorPanel, HostSleepPowersOnlyABusPoweredScannerUpAgain) {
    // Power type 1 is the bus-powered scanner and 0 the self-powered one.
    for (const int power_type : {1, 0}) {
        SCOPED_TRACE(power_type);
        Scanner s;
        s.set_power_type(power_type);
        Wire w(s);
        // The power-up value is read, not assumed, so the later comparison holds whatever that
        // default is.
        const uint32_t feedl = w.get(fld::FEEDL);
        w.set(fld::FEEDL, feedl + 1234);
        w.port(3, 2);
        w.afe(2, 17);
        s.place_sheet_in_path(simulator::blank_sheet());
        s.host_suspend();
        EXPECT_TRUE(s.host_asleep());
        s.press_button(0);  // on the sleeping scanner: latched, and lost with the power
        s.host_resume();
        EXPECT_FALSE(s.host_asleep());
        const bool lost = power_type == 1;
        EXPECT_EQ(w.get(fld::FEEDL), lost ? feedl : feedl + 1234);
        EXPECT_EQ(s.control_port(3), lost ? 0 : 2);
        EXPECT_EQ(s.afe().reg[2], lost ? 0 : 17);
        // Bit 0 is the press made during sleep; it survives only where the power did.
        EXPECT_EQ(status_byte(w), lost ? 0x00 : 0x01);
        EXPECT_EQ(s.sheets_in_path(), 1u);
        // A resume without a sleep before it changes nothing.
        w.port(3, 1);
        // Port 3 was just set to 1, so a resume that wrongly repeated the power-up would show here
        // as 0, even on the bus-powered scanner.
        s.host_resume();
        EXPECT_EQ(s.control_port(3), 1);
    }
}
