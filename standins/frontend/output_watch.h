// Looks after the output folder while sheets are read. The stack hands a
// side over once the scanner has read it whole, so a folder that went or a
// disk that filled would otherwise be found only then, after the scanner
// had fed the next sheet.
#pragma once
#include "output_folder.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace scanstack {

class OutputWatch {
public:
    // Calls on_failure once, from the watch's own thread, when the folder
    // can no longer take a side.
    OutputWatch(const scancli::OutputFolder& folder, std::function<void(const std::string&)> on_failure);
    ~OutputWatch();
    OutputWatch(const OutputWatch&) = delete;
    OutputWatch& operator=(const OutputWatch&) = delete;

    // Why the folder failed; empty while it is fine.
    std::string problem() const;

private:
    void run();

    const scancli::OutputFolder& folder_;
    std::function<void(const std::string&)> on_failure_;
    mutable std::mutex mu_;
    std::condition_variable wake_;
    bool ending_ = false;
    std::string problem_;
    std::thread thread_;
};

}  // namespace scanstack
