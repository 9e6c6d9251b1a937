// A machine for programs that drive the adapter outside the test framework
// (the fuzzer and the benchmark): a private root with the engine in its
// system folder, a simulated scanner in this process, the multi-scanner
// service started by the service control manager, and the HAL service's
// presence event for the scanner. Built from the install locations the
// program is given at compile time.
#pragma once
#include <platform/windows.h>
#include <simulator/scanner.h>

#include <memory>
#include <string>

namespace adaptertest {

class AdapterMachine {
public:
    // Throws std::runtime_error when the machine cannot be made.
    AdapterMachine(const std::string& engineLibrary, const std::string& skewLibrary,
                   const std::string& serviceProgram, const std::string& serial, bool trace);
    ~AdapterMachine();
    AdapterMachine(const AdapterMachine&) = delete;
    AdapterMachine& operator=(const AdapterMachine&) = delete;

    simulator::Scanner& scanner() { return *scanner_; }
    const std::wstring& path() const { return path_; }
    const std::string& root() const { return root_; }

private:
    std::string root_;
    std::shared_ptr<simulator::Scanner> scanner_;
    std::wstring path_;
    HANDLE presence_ = nullptr;
};

}  // namespace adaptertest
