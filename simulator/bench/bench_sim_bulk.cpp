// Bulk image reads from a simulated scanner served by the scannersim daemon
// in another process, in MB/s beside USB 2.0 high speed's practical ceiling
// (60 MB/s): the simulator must never be what limits a measurement.
#include "daemon_child.h"
#include "engine_script.h"

#include <platform/devicebus.h>

#include <benchmark/benchmark.h>

namespace {

using simtest::EngineScript;
using simtest::UsbLink;
namespace fld = simtest::fld;

constexpr double kUsb2CeilingMBps = 60.0;

// One daemon for the whole run, in a private machine root.
struct Bench {
    simtest::PrivateRoot root;
    simtest::DaemonChild daemon{SCANNERSIM_PROGRAM, root.path(), "BENCH001"};
    std::unique_ptr<UsbLink> link;
    std::unique_ptr<EngineScript> engine;
    uint64_t left = 0;  // bytes of the armed stationary read not yet read
    uint32_t line_bytes = 936 * 3;

    Bench() {
        if (!daemon.ready()) throw std::runtime_error("daemon did not start: " + daemon.log());
        daemon.run({"trace", "--serial", "BENCH001", "--off"});
        link = std::make_unique<UsbLink>(platform::usb_interface_path(0x0F3C, 0x0A21, L"BENCH001"));
        engine = std::make_unique<EngineScript>(*link);
        engine->create();
        // A lit, motor-off colour read: the longest stream the line counter allows.
        engine->write_field(fld::CCDLMT, 2);
        engine->write_field(fld::LINCNT, 0xFFFFF);
        engine->write_field(fld::SCANLEN, 0xFFFFF);
        engine->write_field(fld::FEEDL, 1);
        engine->set_control_port(1, 1);
        engine->set_control_port(2, 2);
        engine->set_control_port(5, 1);
        engine->write_field(fld::MTRPWR, 0);
    }
    void arm() {
        engine->write_field(fld::SCAN, 0);
        engine->write_field(fld::SCAN, 1);
        engine->write_field(fld::MOVE, 255);
        left = static_cast<uint64_t>(0xFFFFF) * line_bytes;
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

void BM_DaemonBulkImageRead(benchmark::State& state) {
    Bench& b = bench();
    // Whole lines per transfer, as the driver reads them.
    const uint32_t lines = static_cast<uint32_t>(state.range(0)) / b.line_bytes;
    const uint32_t size = lines * b.line_bytes;
    std::vector<uint8_t> buf(size);
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (b.left < size) {
            state.PauseTiming();
            b.arm();
            state.ResumeTiming();
        }
        b.engine->bulk_read(0x10000000, buf.data(), size);
        b.left -= size;
        bytes += size;
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MBps"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["x_USB2"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6 / kUsb2CeilingMBps, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DaemonBulkImageRead)->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
