// The transport, command layer, register model and non-volatile data against
// the simulated scanner attached in this process: open, reset, register and
// memory traffic, and the failures a device can answer with.
#include "engine_test_root.h"

#include "asic_gl848.h"
#include "nvram_data.h"
#include "scan_parameter.h"
#include "PX4820_shared.h"
#include "usbio.h"

#include <start_up_due.h>

#include <platform/devicebus.h>
#include <platform/utf.h>
#include <simulator/scanner.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {
// Used both to attach the simulated scanner and as the serial number expected from its memory.
constexpr char kSerial[] = "SIMENG0042";

struct Codes {
    BYTE s;
    DWORD l;
    DWORD i;
    std::string text;
};
// Copies an object's last error into one value, so a test can compare the three codes and the text
// separately.
Codes codes(const ErrorContainer& e) {
    Codes c{};
    char text[ERROR_DESCRIPTION_MAXLENGTH];
    e.GetError(&c.s, &c.l, &c.i, text);
    c.text = text;
    return c;
}

// The scan engine's view of the memory window: non-volatile data reached
// through one register model.
class NvStore : public NonVolatileData {
public:
    // Routes the memory access through the given register model, which must outlive this object.
    explicit NvStore(ASIC_GL848* asic) { SetNVRAMTransport(asic); }
};

// Gives each test a freshly attached scanner, a cleared shared record and an opened register
// model. Tests reach the device through cmd() or asic_ and check what was sent in the simulator's
// trace.
class DeviceTest : public EngineRootedTest {
protected:
    void SetUp() override {
        EngineRootedTest::SetUp();
        Attach(simulator::ScannerConfig{});
    }
    void TearDown() override {
        // The register model goes first, so its device is closed before the simulated scanner is
        // detached.
        asic_.reset();
        if (!path_.empty()) platform::detach_usb_device(path_);
        EngineRootedTest::TearDown();
    }
    // Can be called again inside a test to swap in a scanner with another configuration; the old
    // one is closed and detached first. With open set to false asic_ stays empty, and cmd() must
    // not be used.
    void Attach(simulator::ScannerConfig config, bool open = true) {
        asic_.reset();
        if (!path_.empty()) platform::detach_usb_device(path_);
        // Replaces any serial in the caller's configuration, so the path and the expected serial
        // always match.
        config.serial = kSerial;
        scanner_ = std::make_shared<simulator::Scanner>(config);
        std::wstring wserial(kSerial, kSerial + strlen(kSerial));
        path_ = platform::usb_interface_path(0x0F3C, 0x0A21, wserial);
        path_ = platform::attach_usb_device(wserial, scanner_);
        ASSERT_FALSE(path_.empty());
        // Drops the suspend flags and the register shadow of the former scanner, which would
        // otherwise carry over to the new one.
        memset(&gi_, 0, sizeof(gi_));
        memset(&identity_, 0, sizeof(identity_));
        std::string narrow = platform::to_utf8(path_);
        // Strictly smaller, so that the zeroed record still ends the path with a terminator.
        ASSERT_LT(narrow.size(), sizeof(identity_.szDevicePath));
        memcpy(identity_.szDevicePath, narrow.data(), narrow.size());
        identity_.dwPathLength = DWORD(narrow.size());
        if (open) {
            asic_ = std::make_unique<ASIC_GL848>();
            ASSERT_TRUE(asic_->Init(&identity_, &gi_)) << codes(*asic_).text;
        }
    }
    ASICCmd* cmd() { return asic_->GetASICCmd(); }
    // Picks the host-to-device control requests out of the trace, leaving out reads and bulk
    // traffic.
    std::vector<simulator::TraceEntry> Writes() {
        std::vector<simulator::TraceEntry> out;
        for (auto& e : scanner_->trace())
            if (e.kind == simulator::RequestKind::Control && e.request_type == 0x40) out.push_back(e);
        return out;
    }

    std::shared_ptr<simulator::Scanner> scanner_;
    std::wstring path_;
    GLOBAL_INFORMATION gi_{};
    DEVICE_IDENTITY identity_{};
    std::unique_ptr<ASIC_GL848> asic_;
};
}  // namespace

TEST_F(DeviceTest, OpensThroughTheTransportAndReadsTheSerialNumber) {
    UsbIO* usb = cmd()->GetUsbIO();
    EXPECT_EQ(usb->GetVendorId(), 0x0F3C);
    EXPECT_EQ(usb->GetProductId(), 0x0A21);
    // The transport keeps its own copy of the identity it was opened with.
    EXPECT_TRUE(IsSameIdentity(&usb->GetIdentity(), &identity_));
    BYTE verify = 0;
    EXPECT_TRUE(asic_->GetVerifyWritesFlag(&verify));
    EXPECT_EQ(verify, 1);  // the simulator's mode byte has bit 3 clear

    NvStore nv(asic_.get());
    BYTE sn[24] = {};
    ASSERT_TRUE(nv.NVRAM_Read_SN(sn)) << codes(nv).text;
    EXPECT_STREQ(reinterpret_cast<char*>(sn), kSerial);
}

TEST_F(DeviceTest, EnumerationListsTheAttachedScanner) {
    UsbIO usb;
    std::vector<IMAGE_DEVICE_ENTRY> entries(MAX_IMAGE_DEVICES);
    DWORD count = 0;
    ASSERT_TRUE(usb.GetImageDeviceNames(entries.data(), &count)) << codes(usb).text;
    // Exactly one entry also shows that nothing attached by an earlier test is still listed.
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(entries[0].usVendorId, 0x0F3C);
    EXPECT_EQ(entries[0].usProductId, 0x0A21);
    EXPECT_STREQ(entries[0].szDevicePath, identity_.szDevicePath);
}

TEST_F(DeviceTest, OpeningAMissingDeviceReportsNoDevice) {
    UsbIO usb;
    DEVICE_IDENTITY missing{};
    // A well-formed path with the right ids but an unknown serial, so only the lookup of the
    // device can fail.
    strcpy(missing.szDevicePath, "\\\\?\\usb#vid_0f3c&pid_0a21#NOSUCH#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    EXPECT_FALSE(usb.OpenDevice(&missing));
    Codes c = codes(usb);
    EXPECT_EQ(c.s, 155);
    EXPECT_EQ(c.l, 2019u);
    EXPECT_EQ(c.i, 4u);
    EXPECT_EQ(c.text, "at UsbIO::OpenDevice(),if if(!found)");
}

TEST_F(DeviceTest, ResetThenRegistersReadBackAndTheShadowFollowsWrites) {
    ASSERT_TRUE(cmd()->GetUsbIO()->ResetASIC());
    // Resetting the device does not by itself bring the host's shadow back to the defaults; this
    // second step does.
    asic_->ResetRegisterShadow();
    EXPECT_EQ(gi_.wRegisterShadow[0x03], 0x8F);
    BYTE v = 0;
    ASSERT_TRUE(cmd()->ReadRegister(0x03, &v));
    EXPECT_EQ(v, 0x8F);  // device and shadow agree after a reset

    ASSERT_TRUE(cmd()->WriteRegister(0x19, 0x5A));
    EXPECT_EQ(gi_.wRegisterShadow[0x19], 0x5A);
    ASSERT_TRUE(cmd()->ReadRegister(0x19, &v));
    EXPECT_EQ(v, 0x5A);
    WORD w = 0;
    // Register numbers alternate with values, so the length of 4 counts bytes and covers two
    // registers.
    BYTE pairs[] = {0x10, 0x12, 0x11, 0x34};
    ASSERT_TRUE(cmd()->WriteRegisterPairs(pairs, 4));
    ASSERT_TRUE(cmd()->ReadTwiRegister(0x10, &w));
    // The lower register holds the high byte: 0x12 in 0x10 and 0x34 in 0x11 read as 0x1234.
    EXPECT_EQ(w, 0x1234);
}

TEST_F(DeviceTest, UnacknowledgedWriteIsResentUpToThreeTimes) {
    scanner_->clear_trace();
    // Two refusals use up the first two attempts, and the third succeeds, so the caller sees no
    // error.
    scanner_->fail_acknowledge(2);
    ASSERT_TRUE(cmd()->WriteRegister(0x19, 0x11));
    EXPECT_EQ(Writes().size(), 3u);  // the whole write went out three times
    EXPECT_EQ(gi_.wRegisterShadow[0x19], 0x11);

    scanner_->clear_trace();
    // A third refusal uses up the last attempt; the count below shows that no fourth write
    // follows.
    scanner_->fail_acknowledge(3);
    EXPECT_FALSE(cmd()->WriteRegister(0x19, 0x22));
    EXPECT_EQ(Writes().size(), 3u);
    Codes c = codes(*cmd());
    EXPECT_EQ(c.s, 174);
    EXPECT_EQ(c.l, 2011u);
    EXPECT_EQ(c.i, 6u);
    EXPECT_EQ(c.text, "at ASICCmd::WriteCommand(),if (!success)");
    EXPECT_EQ(gi_.wRegisterShadow[0x19], 0x11);  // a failed write leaves the shadow
}

TEST_F(DeviceTest, DeviceFaultsGiveTheirErrorRecords) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*inject)(simulator::Scanner&);
        BYTE s;
        DWORD l;
        DWORD i;
        const char* text;
    };
    const Case cases[] = {
        {"bad check byte", [](simulator::Scanner& s) { s.fail_check_byte(1); }, 174, 2011, 6,
         "at ASICCmd::ReadRegister(),if(str[1]!=0x55)"},
        {"short answer", [](simulator::Scanner& s) { s.short_control_in(1); }, 250, 2023, 3,
         "at UsbIO::Control(),if(real_receive_size!=p_packet->wLength)"},
        {"failed request", [](simulator::Scanner& s) { s.fail_control(1); }, 250, 2023, 3,
         "at UsbIO::Control(),if(!DeviceIoControl())"},
    };
    // Each fault is injected for one request only. The first read checks the command layer's
    // record, and a second injection checks that the register model passes the same record on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.inject(*scanner_);
        BYTE v = 0;
        EXPECT_FALSE(cmd()->ReadRegister(0x03, &v));
        Codes e = codes(*cmd());
        EXPECT_EQ(e.s, c.s);
        EXPECT_EQ(e.l, c.l);
        EXPECT_EQ(e.i, c.i);
        EXPECT_EQ(e.text, c.text);
        // The register model carries the same record once its own read fails.
        c.inject(*scanner_);
        DWORD f = 0;
        EXPECT_FALSE(asic_->ReadRegisterByIndex(R_LAMPTIM, &f, TRUE));
        EXPECT_EQ(codes(*asic_).l, c.l);
        // The fault was used up, so success here shows that an error does not block later traffic.
        EXPECT_TRUE(cmd()->ReadRegister(0x03, &v));  // the next request works again
    }
}

TEST_F(DeviceTest, FieldsAreWrittenAndReadThroughTheRegisterModel) {
    asic_->ResetRegisterShadow();
    scanner_->clear_trace();
    ASSERT_TRUE(asic_->WriteRegisterByIndex(R_EXPR, 0x1234));
    auto w = Writes();
    ASSERT_EQ(w.size(), 1u);  // both registers in one request
    // The 16-bit value is split high byte first, 0x12 to register 0x10 and 0x34 to 0x11.
    EXPECT_EQ(w[0].data, (std::vector<uint8_t>{0x10, 0x12, 0x11, 0x34}));

    // The largest value of a 20-bit field spread over three registers. Its top four bits, 0xF,
    // land in the low half of register 0x25.
    ASSERT_TRUE(asic_->WriteRegisterByIndex(R_LINCNT, 0xFFFFF));
    EXPECT_EQ(gi_.wRegisterShadow[0x25], 0x0F);  // upper four bits kept (were 0 after reset, default 0x08 cleared)
    DWORD v = 0;
    ASSERT_TRUE(asic_->ReadRegisterByIndex(R_LINCNT, &v, TRUE));
    EXPECT_EQ(v, 0xFFFFFu);
    // Reading with either value of the last argument must give the same number, as the shadow was
    // updated by the write.
    ASSERT_TRUE(asic_->ReadRegisterByIndex(R_LINCNT, &v, FALSE));
    EXPECT_EQ(v, 0xFFFFFu);

    // A single-bit field keeps the register's other bits.
    ASSERT_TRUE(asic_->WriteRegisterByIndex(R_LAMPPWR, 0));
    // Bit 4 is already clear in 0x8F, so the register must still read 0x8F; a write that touched
    // its neighbours would show.
    EXPECT_EQ(gi_.wRegisterShadow[0x03], 0x8F & ~0x10);
    ASSERT_TRUE(asic_->ReadRegisterByIndex(R_LAMPTIM, &v, TRUE));
    EXPECT_EQ(v, 0x0Fu);
}

// Range checks come before any transfer. Each refused call must leave both its internal code and
// an empty trace.
TEST_F(DeviceTest, FieldsOutOfRangeAreRefusedWithoutTraffic) {
    struct Case {
        DWORD index;
        DWORD value;
        DWORD internal;
        const char* text;
    };
    const Case cases[] = {
        {R_LINCNT, 0x100000, 10, "at ASIC_GL848::CheckUpperBound(),if(dwValue>dwUpperBound)"},
        {R_CISSET, 2, 10, "at ASIC_GL848::CheckUpperBound(),if(dwValue>dwUpperBound)"},
        {362, 0, 11, "at ASIC_GL848::WriteRegisterByIndex(),if(RegisterIndex>=REGISTER_NUM)"},
    };
    for (const Case& c : cases) {
        scanner_->clear_trace();
        EXPECT_FALSE(asic_->WriteRegisterByIndex(c.index, c.value));
        Codes e = codes(*asic_);
        EXPECT_EQ(e.s, 151);
        EXPECT_EQ(e.l, 2005u);
        EXPECT_EQ(e.i, c.internal);
        EXPECT_EQ(e.text, c.text);
        EXPECT_TRUE(scanner_->trace().empty());
    }
    DWORD v = 0;
    // Index 362 is refused for reading as well as writing, while R_AUTO_S below is still accepted.
    EXPECT_FALSE(asic_->ReadRegisterByIndex(362, &v, TRUE));
    EXPECT_EQ(codes(*asic_).i, 11u);
    EXPECT_TRUE(asic_->ReadRegisterByIndex(R_AUTO_S, &v, TRUE));
}

TEST_F(DeviceTest, CodedFieldsConvertBothWays) {
    DWORD phy = 0;
    ASSERT_TRUE(asic_->RegValueToPhyValue(R_SCANMOD, 1, &phy));
    EXPECT_EQ(phy, 12u);
    // Going from a physical value back to a code needs a single match. As 12 has two codes, the
    // call refuses to choose one.
    EXPECT_FALSE(asic_->PhyValueToRegValue(R_SCANMOD, 12));  // two codes stand for 12
    EXPECT_EQ(codes(*asic_).text, "at ASIC_GL848::PhyValueToRegValue(),if(find)");
    // An unknown code and an unknown physical value have different internal codes: 12 here, 13 for
    // the value 61 below.
    EXPECT_FALSE(asic_->RegValueToPhyValue(R_CLKSET, 7, &phy));
    EXPECT_EQ(codes(*asic_).i, 12u);
    ASSERT_TRUE(asic_->PhyValueToRegValue(R_CLKSET, 60));
    DWORD code = 0;
    ASSERT_TRUE(asic_->ReadRegisterByIndex(R_CLKSET, &code, TRUE));
    // A physical value of 60 is stored as code 4, so reading the field gives the code and not the
    // 60 that was passed in.
    EXPECT_EQ(code, 4u);
    ASSERT_TRUE(asic_->PhyValueToRegValue(R_DPIHW, 600));
    ASSERT_TRUE(asic_->ReadRegisterByIndex(R_DPIHW, &code, FALSE));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(asic_->PhyValueToRegValue(R_CLKSET, 61));
    EXPECT_EQ(codes(*asic_).i, 13u);
}

// Checks how transfers to the memory window are cut up, and that the pieces join again without a
// gap.
TEST_F(DeviceTest, MemoryWindowIsWrittenInPiecesAndReadBack) {
    scanner_->clear_trace();
    std::vector<BYTE> data(20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = BYTE(0xA0 + i);
    ASSERT_TRUE(asic_->WriteMemory(data.data(), 10, 20));
    auto w = Writes();
    ASSERT_EQ(w.size(), 2u);
    // The write starts at address 10 and is cut at address 16: 6 bytes first, then the remaining
    // 14 up to address 29.
    EXPECT_EQ(w[0].length, 6u);
    // The address is combined with 0xD000, which gives an index of 0xD00A for the first piece.
    EXPECT_EQ(w[0].index, 0xD000 | 10);
    EXPECT_EQ(w[1].length, 14u);
    std::vector<BYTE> back(100);
    scanner_->clear_trace();
    ASSERT_TRUE(asic_->ReadMemory(back.data(), 0, 100));
    auto t = scanner_->trace();
    ASSERT_EQ(t.size(), 2u);
    // Reads are cut by size instead: 100 bytes go as 64 and 36.
    EXPECT_EQ(t[0].length, 64u);
    EXPECT_EQ(t[1].length, 36u);
    EXPECT_EQ(0, memcmp(back.data() + 10, data.data(), 20));
    BYTE one = 0;
    scanner_->clear_trace();
    ASSERT_TRUE(asic_->ReadMemory(&one, 10, 1));
    // A read of one byte takes a request of its own, with request code 0x0C.
    EXPECT_EQ(scanner_->trace().at(0).request, 0x0C);
    EXPECT_EQ(one, 0xA0);
}

TEST_F(DeviceTest, SuspendedSystemRefusesEveryCommandAfterAReset) {
    // Set directly in the shared record, the way the power window thread would do it.
    gi_.bSuspend = 1;
    scanner_->clear_trace();
    BYTE v = 0;
    EXPECT_FALSE(cmd()->ReadRegister(0x03, &v));
    Codes c = codes(*cmd());
    EXPECT_EQ(c.s, 174);
    EXPECT_EQ(c.l, 2011u);
    EXPECT_EQ(c.i, 59u);
    auto t = scanner_->trace();
    ASSERT_EQ(t.size(), 1u);  // only the reset went out
    EXPECT_EQ(t[0].data, (std::vector<uint8_t>{0x0E, 0xFF}));
    // The flag is still set, so a second command is refused too.
    EXPECT_FALSE(cmd()->WriteRegister(0x19, 1));
    // The reset left the controller as the shadow no longer shows it.
    EXPECT_EQ(StartUpDue(&gi_), 1u);
    // Cleared by hand so that the check after the resume can only pass if the resume sets it
    // again.
    SetStartUpDue(&gi_, 0);

    // Static, because a lambda passed as a plain function pointer cannot capture a local variable.
    static std::vector<DWORD> sleeps;
    sleeps.clear();
    UsbIO::SetSleepFunction([](DWORD ms) { sleeps.push_back(ms); });
    // bSuspend is still 1 at this point; the resume has to clear both flags before the read can
    // pass.
    gi_.bResumeAutomatic = 1;
    EXPECT_TRUE(cmd()->ReadRegister(0x03, &v));
    // The sleep function is shared by the whole process, so the real one is put back before later
    // tests run.
    UsbIO::SetSleepFunction(nullptr);
    EXPECT_EQ(DWORD{gi_.bSuspend}, 0u);  // copied: the record is packed
    EXPECT_EQ(DWORD{gi_.bResumeAutomatic}, 0u);
    // A scanner that slept with the host comes back without its set-up.
    EXPECT_EQ(StartUpDue(&gi_), 1u);
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps[0], 10000u);
}

TEST_F(DeviceTest, DisconnectRetriesOnAccessDeniedFiveTimesAtMost) {
    static std::vector<DWORD> sleeps;
    UsbIO::SetSleepFunction([](DWORD ms) { sleeps.push_back(ms); });
    sleeps.clear();
    // Four refusals leave the fifth attempt to succeed: one wait of 10 s before the first, then 3
    // s before each of the other four.
    scanner_->deny_disconnect(4);
    EXPECT_TRUE(cmd()->GetUsbIO()->Disconnect());
    EXPECT_EQ(sleeps, (std::vector<DWORD>{10000, 3000, 3000, 3000, 3000}));
    sleeps.clear();
    // A fifth refusal uses up the last attempt, so the call fails without waiting again.
    scanner_->deny_disconnect(5);
    EXPECT_FALSE(cmd()->GetUsbIO()->Disconnect());
    EXPECT_EQ(codes(*cmd()->GetUsbIO()).text, "at UsbIO::Disconnect(),if(!DeviceIoControl())");
    UsbIO::SetSleepFunction(nullptr);
}

TEST_F(DeviceTest, NonVolatileRecordsRoundTripAndCountersAdd) {
    NvStore nv(asic_.get());
    NVMDATA d{};
    ASSERT_TRUE(nv.NVRAM_Read_NVMDATA(&d)) << codes(nv).text;
    EXPECT_STREQ(d.SN, kSerial);
    EXPECT_EQ(d.PowerOffTime, 240);

    NVMDATA changed = d;
    changed.PadScanCount = 1000;
    changed.JamCount = 7;
    changed.BornYear = 2024;
    strcpy(changed.SN, "OTHER");
    // FALSE leaves the serial number out of the write, so "OTHER" must not reach the memory.
    ASSERT_TRUE(nv.NVRAM_Write_NVMDATA(&changed, FALSE));
    NVMDATA back{};
    ASSERT_TRUE(nv.NVRAM_Read_NVMDATA(&back));
    EXPECT_EQ(back.PadScanCount, 1000u);
    EXPECT_EQ(DWORD{back.JamCount}, 7u);  // copied: the record is packed
    EXPECT_EQ(back.BornYear, 2024);
    EXPECT_STREQ(back.SN, kSerial);  // written without the serial: kept

    // The increments follow the counter order of the record. The first raises the pad count from
    // 1000 to 1001, and the seventh raises the jam count from 7 to 14.
    NVM_COUNTER_INCREMENTS inc{{1, 2, 3, 4, 5, 6, 7}};
    ASSERT_TRUE(nv.NVRAM_Add_Counters(&inc));
    ASSERT_TRUE(nv.NVRAM_Read_NVMDATA(&back));
    EXPECT_EQ(back.PadScanCount, 1001u);
    EXPECT_EQ(back.ADFDuplexModeScanCount, d.ADFDuplexModeScanCount + 3);
    EXPECT_EQ(DWORD{back.RollerCount}, DWORD{d.RollerCount} + 5);
    EXPECT_EQ(DWORD{back.JamCount}, 14u);
    auto image = scanner_->nvm();
    uint32_t jam = 0;
    // Looks at the simulator's raw memory, so a matching mistake in the write and read paths
    // cannot hide. Copied because address 223 is not aligned for a 32-bit read.
    memcpy(&jam, image.data() + 223, 4);
    EXPECT_EQ(jam, 14u);
}

TEST_F(DeviceTest, EdgeChecksumFollowsSignedEdges) {
    NvStore nv(asic_.get());
    // A negative edge, so the checksum has to add it as a signed number.
    EDGE_DATA e{kADFFeed, kSimplexDown, -12, 0};
    ASSERT_TRUE(nv.NVRAM_Write_EDGE_DATA(&e));
    // Valid (1) and the edge (-12): |1 - 12| = 11.
    DWORD sum = 0, stored = 0;
    ASSERT_TRUE(nv.NVRAM_Calc_EdgeDataChecksum(&sum));
    EXPECT_EQ(sum, 11u);
    ASSERT_TRUE(nv.NVRAM_Read_EdgeDataChecksum(&stored));
    EXPECT_EQ(stored, 11u);
    BYTE valid = 0;
    ASSERT_TRUE(nv.NVRAM_Read_EdgeDataChecksumValid(&valid));
    EXPECT_EQ(valid, 1);
    ASSERT_TRUE(nv.NVRAM_Write_EDGE_DATA_Enable(1));
    ASSERT_TRUE(nv.NVRAM_Calc_EdgeDataChecksum(&sum));
    // Enabling the edge data adds another 1 to the sum: |1 + 1 - 12| = 10.
    EXPECT_EQ(sum, 10u);
    // The first two members select the entry. The key's edge of 0 is not used; the stored -12
    // comes back in the separate result.
    EDGE_DATA key{kADFFeed, kSimplexDown, 0, 0}, out{};
    ASSERT_TRUE(nv.NVRAM_Read_EDGE_DATA(&key, &out, &valid));
    EXPECT_EQ(out.LeadingEdge, -12);
    EXPECT_EQ(valid, 1);
}

TEST_F(DeviceTest, DamagedChecksumIsSeenAsAMismatch) {
    // Replaces the scanner from SetUp() with one whose memory holds a wrong checksum.
    Attach(simulator::ScannerConfig{.nvm = simulator::NvmPreset::BadChecksum});
    NvStore nv(asic_.get());
    BYTE valid = 0;
    DWORD computed = 0, stored = 0;
    ASSERT_TRUE(nv.NVRAM_Read_EdgeDataChecksumValid(&valid));
    ASSERT_TRUE(nv.NVRAM_Calc_EdgeDataChecksum(&computed));
    ASSERT_TRUE(nv.NVRAM_Read_EdgeDataChecksum(&stored));
    // The stored checksum is still marked valid, so only comparing it with the computed one
    // reveals the damage.
    EXPECT_EQ(valid, 1);
    EXPECT_NE(computed, stored);
    // The computed sum agrees with the simulator's own calculation, so the mismatch comes from the
    // stored value.
    EXPECT_EQ(computed, simulator::edge_checksum(scanner_->nvm()));
}

TEST_F(DeviceTest, FieldNameTypeAndCountMismatchesTouchNothing) {
    NvStore nv(asic_.get());
    struct Case {
        // The calls capture the store and the buffers, so a plain function pointer would not do
        // here.
        std::function<BOOL()> call;
        DWORD internal;
        const char* text;
    };
    // The field holds 24 bytes. Asking for 23 is a wrong count, while 24 words have the right
    // count and the wrong type, so each case trips one check only.
    BYTE sn[24];
    uint16_t words[24];
    const Case cases[] = {
        {[&] { return nv.NVRAM_ReadByName<uint8_t>("NVMDATA.SN", sn, 23); }, 16,
         "at NVRAM_CLASS::NVRAM_ReadByName(),if(found_field.dwCount!=dwCount)"},
        {[&] { return nv.NVRAM_ReadByName<uint16_t>("NVMDATA.SN", words, 24); }, 15,
         "at NVRAM_CLASS::NVRAM_ReadByName(),if(found_field.FieldType!=type)"},
        {[&] { return nv.NVRAM_ReadByName<uint16_t>("EDGE_DATA.LeadingEdge", words, 1, "(ADFFeed SimplexDown)"); },
         15, "at NVRAM_CLASS::NVRAM_ReadByName(),if(found_field.FieldType!=type)"},
        {[&] { return nv.WriteByName<uint8_t>("NVMDATA.NoSuchField", sn, 1); }, 14,
         "at NVRAM_CLASS::WriteByName(),m_pNVMClass->Find()=>if(!bfound)"},
        {[&] {
             CALIBRATION_DATA key{{300, kSimplexDown, kGray}, {}, {}, {}}, out{};
             return nv.NVRAM_Read_CALIBRATION_DATA(&key, &out);
         },
         14, "at NVRAM_CLASS::NVRAM_ReadByName(),m_pNVMClass->Find()=>if(!bfound)"},
        {[&] {
             CALIBRATION_DATA key{{600, kSimplexDown, kColor}, {}, {}, {}}, out{};
             return nv.NVRAM_Read_CALIBRATION_DATA(&key, &out);
         },
         14, "at NVRAM_CLASS::NVRAM_ReadByName(),m_pNVMClass->Find()=>if(!bfound)"},
    };
    for (const Case& c : cases) {
        scanner_->clear_trace();
        EXPECT_FALSE(c.call());
        Codes e = codes(nv);
        EXPECT_EQ(e.s, 151);
        EXPECT_EQ(e.l, 2005u);
        EXPECT_EQ(e.i, c.internal);
        EXPECT_EQ(e.text, c.text);
        // The name, type and count are checked before any transfer, so a refused call sends
        // nothing.
        EXPECT_TRUE(scanner_->trace().empty());
    }
    // The exact type and count succeed, which shows that the refusals above come from the
    // mismatches and not from the device.
    EXPECT_TRUE(nv.NVRAM_ReadByName<uint8_t>("NVMDATA.SN", sn, 24));
    // With colour at 300 dpi the record exists; the failing cases above change the mode or the
    // resolution.
    CALIBRATION_DATA key{{300, kSimplexDown, kColor}, {}, {}, {}}, out{};
    EXPECT_TRUE(nv.NVRAM_Read_CALIBRATION_DATA(&key, &out));
    auto expected = simulator::model_calibration(1);
    EXPECT_EQ(out.dwLed[0], expected.led[0]);
    EXPECT_EQ(out.wOffset[2], expected.offset[2]);
}

TEST_F(DeviceTest, MemoryTestKeepsTheContentsAndInitialisationLeavesOnlyTheHeader) {
    NvStore nv(asic_.get());
    auto before = scanner_->nvm();
    // Starts at a value the test does not expect, so a call that never wrote its result would be
    // caught.
    DWORD result = 9;
    ASSERT_TRUE(nv.NVRAM_Test(&result));
    EXPECT_EQ(result, 1u);
    // The test has to put back whatever it overwrites, so the whole memory is compared with the
    // earlier copy.
    EXPECT_EQ(scanner_->nvm(), before);

    ASSERT_TRUE(nv.NVRAM_Initialize());
    auto image = scanner_->nvm();
    const uint8_t header[16] = {'D', 'E', '5', '0', 'R', 'E', 'Z', 0, 2, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(0, memcmp(image.data() + 128, header, 16));
    EXPECT_EQ(image[5], 1);
    // Everything from address 6 on must be zero, apart from the 16 header bytes at 128 to 143
    // compared above. Addresses 0 to 4 are not checked here.
    for (size_t a = 6; a < image.size(); ++a) {
        if (a >= 128 && a < 144) continue;
        ASSERT_EQ(image[a], 0) << "address " << a;
    }
    BYTE config = 0;
    ASSERT_TRUE(nv.NVRAM_Read_Config(&config));
    EXPECT_EQ(config, 1);
}

TEST_F(DeviceTest, MemoryTestReportsATransferFailure) {
    NvStore nv(asic_.get());
    auto before = scanner_->nvm();
    DWORD result = 0;
    // The first request fails: nothing was changed, so nothing is lost.
    scanner_->fail_control(1);
    EXPECT_FALSE(nv.NVRAM_Test(&result));
    // The transfer error must come through as it is, not turned into a test result.
    EXPECT_EQ(codes(nv).l, 2023u);
    EXPECT_EQ(scanner_->nvm(), before);
}
