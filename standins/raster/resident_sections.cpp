// The present views of sections opened by name, least recently used last.
#include "resident_sections.h"

#include <sys/mman.h>

#include <list>
#include <mutex>
#include <unordered_map>

namespace kirnraster {
namespace {

struct View {
    void* base;
    uint64_t bytes;
};

class ResidentViews {
public:
    bool use(void* base, uint64_t bytes) {
        std::lock_guard lock(mu_);
        auto found = index_.find(base);
        if (found != index_.end()) {
            views_.splice(views_.begin(), views_, found->second);
            return false;
        }
        views_.push_front(View{base, bytes});
        index_[base] = views_.begin();
        total_ += bytes;
        // Given back under the lock, so that no view is unmapped meanwhile
        // (forget takes the lock first). A shared view's data stays in the
        // section; the next use here only maps the pages again.
        while (total_ > kResidentOpenedBytes && views_.size() > 1) {
            const View& last = views_.back();
            madvise(last.base, size_t(last.bytes), MADV_DONTNEED);
            total_ -= last.bytes;
            index_.erase(last.base);
            views_.pop_back();
        }
        return true;
    }
    void forget(void* base) {
        std::lock_guard lock(mu_);
        auto found = index_.find(base);
        if (found == index_.end()) return;
        total_ -= found->second->bytes;
        views_.erase(found->second);
        index_.erase(found);
    }
    uint64_t total() {
        std::lock_guard lock(mu_);
        return total_;
    }

private:
    std::mutex mu_;
    std::list<View> views_;  // most recently used first
    std::unordered_map<void*, std::list<View>::iterator> index_;
    uint64_t total_ = 0;
};

ResidentViews& views() {
    // Never destroyed: a buffer released by a thread that outlives the
    // library's static objects still finds it.
    static ResidentViews* all = new ResidentViews;
    return *all;
}

}  // namespace

bool note_opened_use(void* base, uint64_t bytes) { return views().use(base, bytes); }
void forget_opened(void* base) { views().forget(base); }
uint64_t resident_opened_bytes() { return views().total(); }

}  // namespace kirnraster
