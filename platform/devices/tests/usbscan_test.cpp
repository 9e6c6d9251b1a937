// usbscan through CreateFileW on a device-interface path: control codes,
// bulk reads and writes and flushes reach the device whether its provider is
// this process or a daemon, and a device that goes away fails cleanly.
#include <platform/devicebus.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <memory>
#include <numeric>
#include <vector>

#include "loopback_device.h"
#include "test_root.h"

namespace {

// Drives a loopback USB device through ordinary file handles and compares what comes back with
// what was sent. The parameterised fixture plugs the device in from this process or starts a
// daemon that offers it, then opens one handle that the test bodies share with its helpers. Those
// helpers send vendor requests and ask the device which setup packet it saw last, so a test can
// check the request itself as well as its result. Bulk data written is queued in the device and
// handed back by later reads. Separate fixtures cover time-outs, paths that must not open and
// access rights, where a test needs to manage the device itself.
enum class Where { InProcess, Daemon };

// Exactly one of device_ and daemon_ is set, according to the parameter. unplug() and TearDown
// test device_ to tell which provider is in use.
class UsbScanTest : public RootedTest, public ::testing::WithParamInterface<Where> {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        if (GetParam() == Where::InProcess) {
            device_ = std::make_shared<LoopbackDevice>();
            path_ = platform::attach_usb_device(L"LOOP0001", device_);
            ASSERT_FALSE(path_.empty());
        } else {
            // The daemon is another process, so its device can be opened only after wait_ready()
            // has succeeded.
            daemon_ = std::make_unique<DaemonProvider>("LOOP0001");
            ASSERT_TRUE(daemon_->wait_ready());
            path_ = daemon_->path();
        }
        h_ = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    }
    // The handle is closed first, then the provider goes, and the root is torn down last. The
    // result of the detach is ignored because unplug() may already have removed the device.
    void TearDown() override {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        if (device_) platform::detach_usb_device(path_);
        daemon_.reset();
        RootedTest::TearDown();
    }
    // Takes the device away under the open handle.
    void unplug() {
        if (device_) {
            ASSERT_TRUE(platform::detach_usb_device(path_));
        } else {
            daemon_->kill();
        }
    }

    // Bit 0x80 of the request type gives the direction, so 0xC0 is an IN request and 0x40 an OUT
    // request. The same buffer is put in the block and passed as the output buffer, which lets one
    // helper serve both directions.
    BOOL send(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, unsigned length,
              DWORD* returned) {
        IO_BLOCK_EX b{};
        b.uOffset = value;
        b.uLength = length;
        b.pbyData = data;
        b.uIndex = index;
        b.bRequest = request;
        b.bmRequestType = type;
        b.fTransferDirectionIn = (type & 0x80) != 0;
        return DeviceIoControl(h_, IOCTL_SEND_USB_REQUEST, &b, sizeof b, data, length, returned, nullptr);
    }
    // The setup packet of the last request the device saw before this one.
    std::vector<uint8_t> last_setup() {
        // A setup packet is 8 bytes: type, request, then value, index and length as little-endian
        // words. The query is a request too, so call this straight after the request under test,
        // before anything else reaches the device.
        std::vector<uint8_t> s(8);
        DWORD n = 0;
        EXPECT_TRUE(send(0xC0, 0x02, 0, 0, s.data(), 8, &n));
        EXPECT_EQ(n, 8u);
        return s;
    }

    std::shared_ptr<LoopbackDevice> device_;
    std::unique_ptr<DaemonProvider> daemon_;
    std::wstring path_;
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

TEST_P(UsbScanTest, DescriptorIsEightLittleEndianBytes) {
    uint8_t buf[8] = {};
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(h_, IOCTL_GET_DEVICE_DESCRIPTOR, buf, 8, buf, 8, &n, nullptr));
    EXPECT_EQ(n, 8u);
    // The words read 0x0F3C, 0x0A21, 0x0606 and 0x0409. The first two are the vendor and product
    // numbers that also appear in the interface path.
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), (std::vector<uint8_t>{0x3C, 0x0F, 0x21, 0x0A, 0x06, 0x06, 0x09, 0x04}));
    // One byte too few must be refused outright, not answered with a cut-off descriptor.
    EXPECT_FALSE(DeviceIoControl(h_, IOCTL_GET_DEVICE_DESCRIPTOR, nullptr, 0, buf, 7, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST_P(UsbScanTest, VendorRequestsCarryDataBothWays) {
    uint8_t out[3] = {0xA1, 0xB2, 0xC3};
    DWORD n = 0;
    ASSERT_TRUE(send(0x40, 0x0C, 0x8B, 4, out, 3, &n));
    EXPECT_EQ(n, 3u);
    // The device saw a vendor OUT request with the block's fields.
    EXPECT_EQ(last_setup(), (std::vector<uint8_t>{0x40, 0x0C, 0x8B, 0x00, 0x04, 0x00, 0x03, 0x00}));
    // The device gives back the bytes of the last OUT request, whatever value and index are asked
    // for. The setup query in between does not disturb them.
    uint8_t in[3] = {};
    ASSERT_TRUE(send(0xC0, 0x01, 0x1234, 0x5678, in, 3, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 3), std::vector<uint8_t>(out, out + 3));
    // An IN request the device answers short reports the short count.
    uint8_t big[16] = {};
    ASSERT_TRUE(send(0xC0, 0x01, 0, 0, big, 16, &n));
    EXPECT_EQ(n, 3u);
    // A request the device rejects fails with its error.
    EXPECT_FALSE(send(0x40, 0xFF, 0, 0, nullptr, 0, &n));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
}

TEST_P(UsbScanTest, RegisterWritesAndReadsAreVendorRequests) {
    struct Case {
        unsigned offset, index;
        std::vector<uint8_t> data;
        uint8_t request;
    };
    // The two-byte write is expected to reach the device as request 0x04 and the one-byte write as
    // request 0x0C.
    for (const Case& c : {Case{0x83, 0, {0x0E, 0xFF}, 0x04}, Case{0x21, 7, {0x5A}, 0x0C}}) {
        SCOPED_TRACE(c.offset);
        std::vector<uint8_t> data = c.data;
        // The length in the block counts the bytes behind the data pointer, so data must outlive
        // the call.
        IO_BLOCK b{c.offset, unsigned(data.size()), data.data(), c.index};
        DWORD n = 99;
        ASSERT_TRUE(DeviceIoControl(h_, IOCTL_WRITE_REGISTERS, &b, sizeof b, nullptr, 0, &n, nullptr));
        std::vector<uint8_t> setup = last_setup();
        EXPECT_EQ(setup[0], 0x40);
        EXPECT_EQ(setup[1], c.request);
        // Rebuilds a little-endian word; the shift binds tighter than the OR. For offset 0x83 the
        // bytes are 0x83 and 0x00, which gives 0x83.
        EXPECT_EQ(setup[2] | setup[3] << 8, int(c.offset));
        EXPECT_EQ(setup[4] | setup[5] << 8, int(c.index));
        EXPECT_EQ(setup[6] | setup[7] << 8, int(data.size()));
        // The register read comes back through the output buffer.
        IO_BLOCK r{c.offset, unsigned(data.size()), nullptr, c.index};
        // The block for a read carries a null data pointer, so the output buffer is the only place
        // the register bytes can arrive.
        std::vector<uint8_t> back(data.size());
        ASSERT_TRUE(DeviceIoControl(h_, IOCTL_READ_REGISTERS, &r, sizeof r, back.data(), DWORD(back.size()), &n,
                                    nullptr));
        EXPECT_EQ(back, data);
        EXPECT_EQ(last_setup()[0], 0xC0);
    }
}

TEST_P(UsbScanTest, BulkPipesAndFlush) {
    // 3 << 20 is 3,145,728 bytes, moved by a single write and a single read that must both report
    // the full count. Byte i holds i modulo 256, so lost or shifted data shows up in the
    // comparison unless the shift is a multiple of 256.
    std::vector<uint8_t> out(3 << 20);
    std::iota(out.begin(), out.end(), uint8_t(0));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h_, out.data(), DWORD(out.size()), &n, nullptr));
    EXPECT_EQ(n, out.size());
    std::vector<uint8_t> in(out.size());
    ASSERT_TRUE(ReadFile(h_, in.data(), DWORD(in.size()), &n, nullptr));
    EXPECT_EQ(n, in.size());
    EXPECT_EQ(in, out);
    // A read the device cannot fill comes back short, not failed.
    ASSERT_TRUE(WriteFile(h_, out.data(), 10, &n, nullptr));
    ASSERT_TRUE(ReadFile(h_, in.data(), 100, &n, nullptr));
    // Only 10 bytes are pending although 100 were asked for. The queue is empty afterwards, which
    // the flush check below relies on.
    EXPECT_EQ(n, 10u);
    // A flush drops what is pending.
    ASSERT_TRUE(WriteFile(h_, out.data(), 10, &n, nullptr));
    ASSERT_TRUE(FlushFileBuffers(h_));
    ASSERT_TRUE(ReadFile(h_, in.data(), 100, &n, nullptr));
    // Reading an empty queue succeeds with a count of 0; it neither fails nor waits for data.
    EXPECT_EQ(n, 0u);
}

TEST_P(UsbScanTest, OverlappedCallsCompleteAtOnce) {
    // A manual-reset event that starts unsignalled, so only the completed call can have set it.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    uint8_t buf[8];
    DWORD n = 0;
    // The call must return TRUE and not report a pending operation, even with an OVERLAPPED block
    // on a handle opened without the overlapped flag.
    ASSERT_TRUE(DeviceIoControl(h_, IOCTL_GET_DEVICE_DESCRIPTOR, buf, 8, buf, 8, &n, &ov));
    // A wait of 0 ms only polls the event, so this fails if completion came any later than the
    // return of the call.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ov.InternalHigh, 8u);
    CloseHandle(event);
}

// Each row breaks one rule of a control call. The last call then checks that the handle still
// works after these failures.
TEST_P(UsbScanTest, BadControlCallsFailWithWindowsErrors) {
    DWORD n = 0;
    IO_BLOCK_EX b{};
    struct Case {
        const char* what;
        DWORD code;
        const void* in;
        DWORD in_size;
        void* out;
        DWORD out_size;
        DWORD error;
    };
    uint8_t small[4];
    IO_BLOCK_EX too_long{};
    // The length field of a setup packet has 16 bits, so 0xFFFF is the largest value and 0x10000
    // is the first that cannot be sent.
    too_long.uLength = 0x10000;
    IO_BLOCK_EX in_no_buffer{};
    // Asks for 4 bytes, while its row offers an output buffer of only 2.
    in_no_buffer.uLength = 4;
    in_no_buffer.fTransferDirectionIn = 1;
    // Announces 4 bytes to send but leaves the data pointer null.
    IO_BLOCK_EX out_no_data{};
    out_no_data.uLength = 4;
    PIPE_TYPE bad_pipe = PIPE_TYPE(9);
    const Case cases[] = {
        {"unknown code", 0x80002040, &b, sizeof b, nullptr, 0, ERROR_INVALID_FUNCTION},
        {"short block", IOCTL_SEND_USB_REQUEST, &b, 20, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"no block", IOCTL_SEND_USB_REQUEST, nullptr, 0, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"length over 64K", IOCTL_SEND_USB_REQUEST, &too_long, sizeof too_long, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"IN without output", IOCTL_SEND_USB_REQUEST, &in_no_buffer, sizeof in_no_buffer, small, 2,
         ERROR_INVALID_PARAMETER},
        {"OUT without data", IOCTL_SEND_USB_REQUEST, &out_no_data, sizeof out_no_data, nullptr, 0,
         ERROR_INVALID_PARAMETER},
        {"short register block", IOCTL_WRITE_REGISTERS, &b, 16, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"bad pipe", IOCTL_RESET_PIPE, &bad_pipe, sizeof bad_pipe, nullptr, 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Neighbouring rows expect the same error, so the code is cleared first; otherwise a call
        // that set none would pass on the value left by the row before.
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(h_, c.code, const_cast<void*>(c.in), c.in_size, c.out, c.out_size, &n, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
    }
    PIPE_TYPE all = ALL_PIPE;
    EXPECT_TRUE(DeviceIoControl(h_, IOCTL_CANCEL_IO, &all, sizeof all, nullptr, 0, &n, nullptr));
}

// The handle stays open while its device goes, so each kind of call has to notice the loss by
// itself. Opening the path anew gives a different error, because no present device has that name
// any more.
TEST_P(UsbScanTest, DeviceGoneUnderOpenHandle) {
    unplug();
    uint8_t buf[8];
    DWORD n = 0;
    EXPECT_FALSE(DeviceIoControl(h_, IOCTL_GET_DEVICE_DESCRIPTOR, buf, 8, buf, 8, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(ReadFile(h_, buf, 8, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(WriteFile(h_, buf, 8, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    // And the path no longer opens.
    EXPECT_EQ(CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

// A transfer the device leaves unanswered fails once the handle's time-out
// has passed (IOCTL_SET_TIMEOUT, 120 s until set), rather than waiting for
// ever; its answer could still come, so the handle is of no more use, while
// a new one is.
using UsbScanTimeoutTest = RootedTest;
// Uses a daemon in both steps because the provider must stop answering while this process goes on
// running.
TEST_F(UsbScanTimeoutTest, ATransferTheDeviceLeavesUnansweredFailsAfterTheHandlesTimeOut) {
    DaemonProvider daemon("LOOP0002");
    ASSERT_TRUE(daemon.wait_ready());
    auto open = [&] {
        return CreateFileW(daemon.path().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    };
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // One second each for reads and writes keeps the test short.
    USBSCAN_TIMEOUT t{1, 1, 0};
    DWORD n = 0;
    // A size of 4 is smaller than the structure, so the call must be refused; the full-size call
    // after it sets the limits.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SET_TIMEOUT, &t, 4, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_SET_TIMEOUT, &t, sizeof t, nullptr, 0, &n, nullptr));
    uint8_t buf[8];
    // Shows that the handle works before the freeze, so the failure that follows comes from the
    // silent device. Nothing is queued, and the read still succeeds.
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    daemon.freeze(true);
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SEM_TIMEOUT));
    // Only the transfer that ran out of time reports ERROR_SEM_TIMEOUT. After it the handle counts
    // as disconnected, for writes as well as reads.
    EXPECT_FALSE(WriteFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    daemon.freeze(false);
    // Waking the provider does not revive the old handle. A fresh handle to the same path works
    // again, so the loss belongs to the handle and not to the device.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_GET_DEVICE_DESCRIPTOR, buf, 8, buf, 8, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    CloseHandle(h);
    h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_GET_DEVICE_DESCRIPTOR, buf, 8, buf, 8, &n, nullptr));
    CloseHandle(h);
}

TEST_P(UsbScanTest, HandlesOfSeveralProcessesShareOneDevice) {
    std::vector<uint8_t> out(100000);
    // The pattern starts at 7 and wraps at 256, so byte 249 is 0. The helper process gets the
    // path, the length and the starting value 7, and its exit code 0 is the sign of success.
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(7 + i);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h_, out.data(), DWORD(out.size()), &n, nullptr));
    std::string path = platform::to_utf8(path_);
    EXPECT_EQ(run_helper({"devbus_bulk_in", path, std::to_string(out.size()), "7"}), 0);
    // The other process took the data out of the one queue.
    ASSERT_TRUE(ReadFile(h_, out.data(), 10, &n, nullptr));
    // A count of 0 means nothing was left for this handle. If each process had its own queue, the
    // read would have returned 10 bytes.
    EXPECT_EQ(n, 0u);
}

TEST_P(UsbScanTest, PathsOpenWithoutRegardToCaseAndInNarrowForm) {
    std::wstring upper = path_;
    // Raises every letter, the serial's included, so the lookup has to ignore case over the whole
    // path.
    for (auto& c : upper) c = wchar_t(towupper(c));
    // This open and the next ask for no sharing while h_ is still open, and both must succeed.
    HANDLE a = CreateFileW(upper.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    HANDLE b = CreateFileA(platform::to_utf8(path_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    uint8_t buf[8];
    DWORD n = 0;
    EXPECT_TRUE(DeviceIoControl(a, IOCTL_GET_DEVICE_DESCRIPTOR, buf, 8, buf, 8, &n, nullptr));
    EXPECT_TRUE(DeviceIoControl(b, IOCTL_GET_DEVICE_DESCRIPTOR, buf, 8, buf, 8, &n, nullptr));
    CloseHandle(a);
    CloseHandle(b);
}

// Runs every UsbScanTest once per provider. The lambda puts the provider's name in the test name
// in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Provider, UsbScanTest, ::testing::Values(Where::InProcess, Where::Daemon),
                         [](const auto& info) { return info.param == Where::InProcess ? "InProcess" : "Daemon"; });

// Has no parameter and opens nothing, since these tests need no ready handle or bring their own
// device.
class UsbScanPathTest : public RootedTest {};

TEST_F(UsbScanPathTest, PathsThatNameNoPresentDeviceAreNotFound) {
    auto device = std::make_shared<LoopbackDevice>();
    std::wstring gone = platform::attach_usb_device(L"GONE1", device);
    ASSERT_FALSE(gone.empty());
    // Detaching leaves a path that was valid a moment ago, which must fail in the same way as one
    // that never existed.
    ASSERT_TRUE(platform::detach_usb_device(gone));
    // The list runs from a well-formed path with an unknown serial, through the detached one, to
    // names of another form or bus and a path cut off after its first part.
    const std::wstring paths[] = {
        platform::usb_interface_path(0x0F3C, 0x0A21, L"NOSUCH"),
        gone,
        L"\\\\.\\usbscan0",
        L"\\\\?\\pci#ven_1234#x#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
        L"\\\\?\\usb",
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(platform::to_utf8(p));
        // Cleared on each pass so that the error left by the previous path cannot satisfy the
        // check.
        SetLastError(0);
        EXPECT_EQ(CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    }
}

TEST_F(UsbScanPathTest, HandleWithoutReadAccessCannotRead) {
    auto device = std::make_shared<LoopbackDevice>();
    std::wstring path = platform::attach_usb_device(L"RO1", device);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t buf[4];
    DWORD n = 0;
    // The refusal must come from the handle's missing read access. On a readable handle the same
    // read of an empty queue would succeed with 0 bytes.
    EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(h);
    platform::detach_usb_device(path);
}

}  // namespace
