/*
 * Polls the output folder from a thread of its own until the first failure, which it stores and
 * then reports, or until destruction.
 */
#include "output_watch.h"

#include <chrono>

namespace scanstack {

namespace {
// A sheet at the fastest resolution takes well over a second to read.
constexpr auto kLookEvery = std::chrono::milliseconds(100);
}  // namespace

// thread_ is declared last, so run() finds the other members already built.
OutputWatch::OutputWatch(const scancli::OutputFolder& folder, std::function<void(const std::string&)> on_failure)
    : folder_(folder), on_failure_(std::move(on_failure)), thread_([this] { run(); }) {}

OutputWatch::~OutputWatch() {
    {
        std::lock_guard lock(mu_);
        ending_ = true;
    }
    wake_.notify_all();
    // Waits out a running on_failure_ too, so that callback must not destroy the watch.
    thread_.join();
}

std::string OutputWatch::problem() const {
    std::lock_guard lock(mu_);
    return problem_;
}

void OutputWatch::run() {
    std::unique_lock lock(mu_);
    while (!wake_.wait_for(lock, kLookEvery, [this] { return ending_; })) {
        std::string why;
        if (folder_.still_usable(&why)) continue;
        problem_ = why;
        // Released first, so on_failure_ can call problem() without deadlock.
        lock.unlock();
        on_failure_(why);
        return;
    }
}

}  // namespace scanstack
