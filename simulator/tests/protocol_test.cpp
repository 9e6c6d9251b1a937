// Request-level behaviour of the simulated controller: identity, register
// reads and pair writes, acknowledge and mode bytes, the memory window and
// its 16-byte rule, bulk headers and transfers, and rejected requests.
#include "wire.h"

#include <platform/winerror.h>

using simulator::NvmAddr;
using simulator::Scanner;
using simtest::Wire;

TEST(SimulatorIdentity, DescriptorNamesTheScanner) {
    Scanner s;
    const auto d = s.descriptor();
    EXPECT_EQ(d.vendor_id, 0x0F3C);
    EXPECT_EQ(d.product_id, 0x0A21);
    EXPECT_EQ(d.bcd_device, 0x0606);
}

TEST(SimulatorRegisters, PairsRoundTripAndReadsCarryTheCheckByte) {
    Scanner s;
    Wire w(s);
    // The list alternates register address and value, so this writes 0x10, 0x11, 0x30 and 0x31.
    w.pairs({0x10, 0x12, 0x11, 0x34, 0x30, 0x00, 0x31, 0x5F});
    std::vector<uint8_t> d;
    // The index carries the first register in its high byte and the fixed form 0x22 in its low
    // byte. The length is the number of registers plus one for the closing check byte 0x55, so 3
    // reads registers 0x10 and 0x11.
    ASSERT_EQ(w.in(0x04, 0x8E, 0x10 * 256 + 0x22, 3, &d), ERROR_SUCCESS);
    EXPECT_EQ(d, (std::vector<uint8_t>{0x12, 0x34, 0x55}));
    // Three registers plus the check byte; 0x32 was not written and still reads 0.
    ASSERT_EQ(w.in(0x04, 0x8E, 0x30 * 256 + 0x22, 4, &d), ERROR_SUCCESS);
    EXPECT_EQ(d, (std::vector<uint8_t>{0x00, 0x5F, 0x00, 0x55}));
    // Power-up image.
    EXPECT_EQ(w.reg(0x03), 0x8F);
    EXPECT_EQ(w.reg(0xBD), 0x1F);
}

TEST(SimulatorRegisters, ControllerResetRestoresThePowerUpImage) {
    Scanner s;
    Wire w(s);
    // Both registers are moved off their power-up values first, since otherwise a reset that did
    // nothing would pass.
    w.pairs({0x03, 0x00, 0x38, 0x99});
    // The usbscan register write of the reset arrives as a pair write.
    uint8_t reset[2] = {0x0E, 0xFF};
    DWORD n = 0;
    // The request goes straight to the scanner with the type, request and value of an ordinary
    // pair write, here register 0x0E with value 0xFF. Register 0x38 then reads 0x2A again instead
    // of 0x99.
    ASSERT_EQ(s.control(0x40, 0x04, 0x83, 0, reset, 2, &n), ERROR_SUCCESS);
    EXPECT_EQ(w.reg(0x03), 0x8F);
    EXPECT_EQ(w.reg(0x38), 0x2A);
}

TEST(SimulatorRegisters, ModeAndAcknowledgeBytes) {
    for (bool verify : {true, false}) {
        simulator::ScannerConfig c;
        c.verify_writes = verify;
        Scanner s(c);
        Wire w(s);
        std::vector<uint8_t> d;
        ASSERT_EQ(w.in(0x0C, 0x8E, 0x00, 1, &d), ERROR_SUCCESS);
        // The bit is inverted: it is clear when writes are verified and set when they are not.
        EXPECT_EQ(d[0] & 0x08, verify ? 0 : 0x08);
        // A good write comes first so that the acknowledge has something to report; it is 0x55 in
        // either mode.
        w.set(0x10, 1);
        ASSERT_EQ(w.in(0x0C, 0x8E, 0x20, 1, &d), ERROR_SUCCESS);
        EXPECT_EQ(d[0], 0x55);
    }
}

TEST(SimulatorMemoryWindow, WritesWithinOneLineAndReadsBack) {
    Scanner s;
    Wire w(s);
    // 20 bytes at 10 go as 6 then 14, as the driver splits them.
    std::vector<uint8_t> a(6), b(14);
    for (int i = 0; i < 6; ++i) a[i] = static_cast<uint8_t>(i + 1);
    for (int i = 0; i < 14; ++i) b[i] = static_cast<uint8_t>(i + 7);
    // The low part of the index is the memory address. Six bytes from 10 fill the 16-byte line up
    // to address 15, and the next piece starts the new line at 16.
    ASSERT_EQ(w.out(0x83, 0xD000 | 10, a), ERROR_SUCCESS);
    ASSERT_EQ(w.out(0x83, 0xD000 | 16, b), ERROR_SUCCESS);
    std::vector<uint8_t> d;
    // A read may cross the line boundary; only writes are held to one line.
    ASSERT_EQ(w.in(0x04, 0x84, 0xD000 | 10, 20, &d), ERROR_SUCCESS);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(d[i], i + 1);
    // A one-byte piece uses the short request code.
    ASSERT_EQ(w.in(0x0C, 0x84, 0xD000 | 12, 1, &d), ERROR_SUCCESS);
    // Address 10 holds 1, so address 12 holds 3.
    EXPECT_EQ(d[0], 3);
    // The last of the 20 bytes is at 10 + 19 = 29.
    EXPECT_EQ(s.nvm()[29], 20);
}

TEST(SimulatorMemoryWindow, RejectsWritesCrossingALineAndBadWindows) {
    Scanner s;
    Wire w(s);
    const auto before = s.nvm();
    struct Case {
        uint16_t index;
        size_t length;
    } cases[] = {{0xD000 | 10, 7}, {0xD000 | 0, 17}, {0xD000 | 15, 2}, {0x1234, 2}, {0xD000 | 0, 0}};
    // In turn: 10 + 7 passes 16, 17 bytes exceed a line even from its start, 15 + 2 crosses by one
    // byte, 0x1234 is not in the memory window, and an empty write is refused too.
    for (const auto& c : cases) {
        EXPECT_EQ(w.out(0x83, c.index, std::vector<uint8_t>(c.length, 0xAA)), ERROR_GEN_FAILURE)
            << std::hex << c.index << " " << c.length;
    }
    // Comparing the whole image shows that a rejected write stores nothing, not even the part that
    // would have fitted before the line's end.
    EXPECT_EQ(s.nvm(), before);
    std::vector<uint8_t> d;
    EXPECT_EQ(w.in(0x04, 0x84, 0xD000 | 2040, 16, &d), ERROR_GEN_FAILURE);  // past the window
    EXPECT_EQ(w.in(0x04, 0x84, 0xD000, 65, &d), ERROR_GEN_FAILURE);
}

TEST(SimulatorMemoryWindow, PresetsCarryIdentityAndSerial) {
    simulator::ScannerConfig c;
    c.serial = "QA1234567";
    Scanner s(c);
    const auto m = s.nvm();
    EXPECT_EQ(m[NvmAddr::kConfig], 1);
    // The string is built without a length, so this also needs a zero byte right after the
    // signature; the serial number is compared by its stated length of 9 instead.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[NvmAddr::kSignature])), "DE50REZ");
    EXPECT_EQ(m[NvmAddr::kSerialBlock], 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[NvmAddr::kSerialNumber]), 9), "QA1234567");
    EXPECT_EQ(m[NvmAddr::kCalibrationValid], 1);
    EXPECT_EQ(m[NvmAddr::kChecksumValid], 0);
}

TEST(SimulatorBulk, HeaderThenWriteThenReadBack) {
    Scanner s;
    Wire w(s);
    std::vector<uint8_t> data(300);
    // The values wrap at 256, but a step of 7 runs through all 256 byte values before repeating,
    // so the three 100-byte pieces below differ and a piece served from the wrong offset is
    // noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(w.bulk_write(0x10020000, data), ERROR_SUCCESS);
    std::vector<uint8_t> back;
    ASSERT_EQ(w.bulk_read(0x10020000, 300, &back), ERROR_SUCCESS);
    EXPECT_EQ(back, data);
    // A header may be served in several transfers.
    ASSERT_EQ(w.header(0x10020000, 300, true), ERROR_SUCCESS);
    DWORD n = 0;
    std::vector<uint8_t> part(100);
    // Three transfers of 100 use up the armed 300 bytes exactly, each going on where the last one
    // stopped.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(s.bulk_in(part.data(), 100, &n), ERROR_SUCCESS);
        EXPECT_EQ(n, 100u);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin() + 100 * i));
    }
}

TEST(SimulatorBulk, GammaAreaReadsByWords) {
    Scanner s;
    Wire w(s);
    ASSERT_EQ(w.bulk_write(0x1000A7C, {0x11, 0x22, 0x33, 0x44}), ERROR_SUCCESS);
    std::vector<uint8_t> d;
    // The payload is the address, lowest byte first: 7E 0A 00 01 is 0x01000A7E, two bytes into the
    // block just written, so the read starts at 0x33.
    ASSERT_EQ(w.out(0x8B, 6, {0x7E, 0x0A, 0x00, 0x01}), ERROR_SUCCESS);
    ASSERT_EQ(w.in(0x04, 0x8A, 5, 4, &d), ERROR_SUCCESS);
    EXPECT_EQ(d[0], 0x33);
    EXPECT_EQ(d[1], 0x44);
    ASSERT_EQ(w.out(0x8B, 6, {0x80, 0x0A, 0x00, 0x01}), ERROR_SUCCESS);
    // Setting the address 0x01000A80 is accepted; it is the read from there that fails.
    EXPECT_EQ(w.in(0x04, 0x8A, 5, 4, &d), ERROR_GEN_FAILURE);
}

TEST(SimulatorBulk, TransfersWithoutAMatchingHeaderFail) {
    Scanner s;
    Wire w(s);
    std::vector<uint8_t> buf(16);
    // The odd starting value makes sure the failing call itself sets the count to 0.
    DWORD n = 99;
    // No header at all.
    EXPECT_EQ(s.bulk_in(buf.data(), 16, &n), ERROR_GEN_FAILURE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(s.bulk_out(buf.data(), 16, &n), ERROR_GEN_FAILURE);
    // Armed for the other direction.
    ASSERT_EQ(w.header(0x10000000, 16, false), ERROR_SUCCESS);
    // The header's last argument is the direction: true arms a read, false a write, and a transfer
    // the other way fails.
    EXPECT_EQ(s.bulk_in(buf.data(), 16, &n), ERROR_GEN_FAILURE);
    // Longer than armed.
    ASSERT_EQ(w.header(0x10000000, 8, true), ERROR_SUCCESS);
    EXPECT_EQ(s.bulk_in(buf.data(), 16, &n), ERROR_GEN_FAILURE);
    // An overlong transfer delivers nothing, not the 8 bytes that were armed.
    EXPECT_EQ(n, 0u);
    // The stall dropped the header.
    EXPECT_EQ(s.bulk_in(buf.data(), 8, &n), ERROR_GEN_FAILURE);
    // Flush drops a pending header.
    ASSERT_EQ(w.header(0x10000000, 8, true), ERROR_SUCCESS);
    ASSERT_EQ(s.flush(), ERROR_SUCCESS);
    EXPECT_EQ(s.bulk_in(buf.data(), 8, &n), ERROR_GEN_FAILURE);
    // Headers outside the address space are refused.
    EXPECT_EQ(w.header(0x20000000, 8, true), ERROR_GEN_FAILURE);
    EXPECT_EQ(w.header(0x1100002, 2, false), ERROR_GEN_FAILURE);
    // This range runs from 0x13FFFFF0 to 0x14000010, across 0x14000000.
    EXPECT_EQ(w.header(0x13FFFFF0, 32, true), ERROR_GEN_FAILURE);
}

TEST(SimulatorRequests, UnknownOrMalformedRequestsFail) {
    Scanner s;
    Wire w(s);
    std::vector<uint8_t> d;
    struct Case {
        uint8_t type, request;
        uint16_t value, index, length;
    } cases[] = {
        {0xC0, 0x04, 0x8E, 0x1023, 2},  // register read with a wrong index form
        {0xC0, 0x04, 0x8E, 0x1022, 5},  // four registers
        {0xC0, 0x0C, 0x8E, 0x22, 1},    // unknown status selector
        {0xC0, 0x07, 0x8E, 0x00, 1},    // unknown request code
        {0x40, 0x04, 0x83, 0x00, 3},    // odd pair list
        {0x40, 0x04, 0x83, 0x00, 66},   // pair list over 64 bytes
        {0x40, 0x04, 0x99, 0x00, 2},    // unknown command
        {0x40, 0x04, 0x82, 0x01, 6},    // short bulk header
        {0x40, 0x0C, 0x8C, 0x11, 1},    // unknown controller setting
        {0x21, 0x04, 0x83, 0x00, 2},    // not a vendor request
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buf(c.length, 0);
        // A count that is not 0 beforehand shows that each rejected request clears it. The buffer
        // has the requested length, so it is the request itself that is refused.
        DWORD n = 77;
        EXPECT_EQ(s.control(c.type, c.request, c.value, c.index, buf.data(), c.length, &n), ERROR_GEN_FAILURE)
            << std::hex << int(c.type) << " " << int(c.request) << " " << c.value << " " << c.index;
        EXPECT_EQ(n, 0u);
    }
    // After a rejected write the acknowledge is not 0x55.
    w.out(0x99, 0, {1, 2});
    ASSERT_EQ(w.in(0x0C, 0x8E, 0x20, 1, &d), ERROR_SUCCESS);
    // Only "not 0x55" is checked, so the exact value of a refusal stays open.
    EXPECT_NE(d[0], 0x55);
}

TEST(SimulatorFaults, CountedAcknowledgeCheckAndShortReplies) {
    Scanner s;
    Wire w(s);
    std::vector<uint8_t> d;
    s.fail_acknowledge(2);
    // The write itself succeeds; the fault sits in the status reads after it. Each read uses up
    // one of the two failures, and the third reports 0x55 without another write.
    w.set(0x10, 1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(w.in(0x0C, 0x8E, 0x20, 1, &d), ERROR_SUCCESS);
        EXPECT_NE(d[0], 0x55);
    }
    ASSERT_EQ(w.in(0x0C, 0x8E, 0x20, 1, &d), ERROR_SUCCESS);
    EXPECT_EQ(d[0], 0x55);

    s.fail_check_byte(1);
    ASSERT_EQ(w.in(0x04, 0x8E, 0x10 * 256 + 0x22, 2, &d), ERROR_SUCCESS);
    // Only the check byte is spoilt, and only once, so the register reads correctly right after.
    EXPECT_NE(d[1], 0x55);
    EXPECT_EQ(w.reg(0x10), 1);

    s.short_control_in(1);
    DWORD got = 0;
    ASSERT_EQ(w.in(0x04, 0x8E, 0x10 * 256 + 0x22, 2, &d, &got), ERROR_SUCCESS);
    // The short reply still returns success, so a caller must look at the count and not just the
    // result code.
    EXPECT_EQ(got, 1u);

    s.fail_control(1, ERROR_SEM_TIMEOUT);
    EXPECT_EQ(w.out(0x83, 0, {0x10, 2}), ERROR_SEM_TIMEOUT);
    // The register keeps 1, so the write of 2 that timed out had no effect.
    EXPECT_EQ(w.reg(0x10), 1);

    s.deny_disconnect(1);
    EXPECT_EQ(w.out(0x8B, 4, {0}), ERROR_ACCESS_DENIED);
    EXPECT_EQ(w.out(0x8B, 4, {0}), ERROR_SUCCESS);

    // Only a write that touches the address fails, and only as often as asked.
    s.fail_memory_write(20, 1);
    // Addresses 0 to 15 miss address 20, so this write succeeds and does not use up the failure.
    ASSERT_EQ(w.out(0x83, 0xD000 | 0, std::vector<uint8_t>(16, 7)), ERROR_SUCCESS);
    EXPECT_EQ(s.nvm()[15], 7);
    const uint8_t kept = s.nvm()[20];
    // Three bytes from 18 reach address 20 with the last one. The same write repeated below
    // succeeds, since the single failure is spent.
    EXPECT_EQ(w.out(0x83, 0xD000 | 18, {8, 8, 8}), ERROR_GEN_FAILURE);
    EXPECT_EQ(s.nvm()[20], kept);
    EXPECT_EQ(w.out(0x83, 0xD000 | 18, {8, 8, 8}), ERROR_SUCCESS);
    EXPECT_EQ(s.nvm()[20], 8);

    s.short_bulk(1);
    std::vector<uint8_t> data(8, 1);
    ASSERT_EQ(w.header(0x10000000, 8, false), ERROR_SUCCESS);
    DWORD n = 0;
    ASSERT_EQ(s.bulk_out(data.data(), 8, &n), ERROR_SUCCESS);
    // As with the short reply, the result is success and only the count tells that a byte is
    // missing.
    EXPECT_EQ(n, 7u);
}

TEST(SimulatorFaults, UnpluggedDeviceFailsEveryRequest) {
    Scanner s;
    Wire w(s);
    s.unplug();
    EXPECT_FALSE(s.connected());
    std::vector<uint8_t> d;
    EXPECT_EQ(w.in(0x04, 0x8E, 0x22, 2, &d), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(w.out(0x83, 0, {0x10, 1}), ERROR_DEVICE_NOT_CONNECTED);
    DWORD n = 0;
    // No header is armed, which on a connected scanner gives ERROR_GEN_FAILURE; the missing device
    // is therefore reported ahead of the header check.
    EXPECT_EQ(s.bulk_in(d.data(), 1, &n), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(s.flush(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST(SimulatorDram, MemoryTestPassesUnlessAddressesAlias) {
    // The driver's check: a 16-bit value at 0x10000000 + 2 x (1 << j).
    for (uint32_t alias : {0u, 1u << 20}) {
        Scanner s;
        Wire w(s);
        s.alias_dram(alias);
        // All values are written before the first is read back, so a later write that lands on an
        // earlier cell shows up there as a wrong j. The probes run from offset 2 to 0x2000000.
        for (uint32_t j = 0; j <= 24; ++j)
            ASSERT_EQ(w.bulk_write(0x10000000 + 2 * (1u << j), {static_cast<uint8_t>(j), 0}), ERROR_SUCCESS);
        bool ok = true;
        for (uint32_t j = 0; j <= 24; ++j) {
            std::vector<uint8_t> d;
            ASSERT_EQ(w.bulk_read(0x10000000 + 2 * (1u << j), 2, &d), ERROR_SUCCESS);
            // Mismatches are gathered, not asserted one by one, because the run with an alias is
            // meant to have some.
            ok = ok && d[0] == j;
        }
        EXPECT_EQ(ok, alias == 0);
    }
}

TEST(SimulatorTrace, LogsEveryRequestInOrder) {
    Scanner s;
    Wire w(s);
    s.descriptor();
    w.set(0x10, 0x42);
    w.reg(0x10);
    const auto t = s.trace();
    ASSERT_EQ(t.size(), 3u);
    // An entry gives type, request, value, index and length, then the result and the data. Index
    // 1022 is register 0x10 in the read form, and its two bytes are the value and the check byte.
    EXPECT_EQ(simulator::format_trace(t),
              "DESC\n"
              "CTL 40 04 0083 0000 2 -> 0 [10 42]\n"
              "CTL C0 04 008E 1022 2 -> 0 [42 55]\n");
    s.clear_trace();
    EXPECT_TRUE(s.trace().empty());
}
