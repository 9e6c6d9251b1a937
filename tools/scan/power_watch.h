// Hears the system's power broadcasts (suspend, resume) on a thread of its
// own, as a hidden top-level window of a program does.
#pragma once
#include <functional>
#include <thread>

namespace scancli {

class PowerWatch {
public:
    // on_event gets each broadcast's event (PBT_...) on the watch's thread,
    // from the moment the constructor returns.
    explicit PowerWatch(std::function<void(unsigned)> on_event);
    ~PowerWatch();
    PowerWatch(const PowerWatch&) = delete;
    PowerWatch& operator=(const PowerWatch&) = delete;

private:
    void run();
    std::function<void(unsigned)> on_event_;
    std::thread thread_;
    unsigned long thread_id_ = 0;
    void* ready_ = nullptr;
};

}  // namespace scancli
