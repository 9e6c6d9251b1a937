// A second process on a simulated scanner, for tests that share one daemon
// between processes: it opens the device by its interface path and either
// checks a register or scans a page of the geometry chart.
#include "../chart_check.h"

#include <platform/utf.h>

#include <cstdio>
#include <cstdlib>

// sim_client PATH reg R V       exit 0 when register R reads V
// sim_client PATH scan W L      job start and one page; exit 0 when it is the W x L chart
int main(int argc, char** argv) {
    if (argc < 5) return 2;
    try {
        simtest::UsbLink link(platform::from_utf8(argv[1]));
        simtest::EngineScript engine(link);
        const std::string cmd = argv[2];
        if (cmd == "reg") {
            const auto r = static_cast<uint8_t>(std::strtoul(argv[3], nullptr, 0));
            const auto v = std::strtoul(argv[4], nullptr, 0);
            const uint32_t got = engine.read_registers(r, 1);
            if (got != v) {
                std::fprintf(stderr, "register %02X reads %02X\n", r, static_cast<unsigned>(got));
                return 1;
            }
            return 0;
        }
        if (cmd == "scan") {
            if (!engine.start_job()) {
                std::fprintf(stderr, "no paper\n");
                return 1;
            }
            simtest::ScanPlan p;
            const auto page = engine.scan_page(p);
            const std::string problem = simtest::check_chart_page(page, p, std::atof(argv[3]), std::atof(argv[4]));
            if (!problem.empty()) {
                std::fprintf(stderr, "%s\n", problem.c_str());
                return 1;
            }
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}
