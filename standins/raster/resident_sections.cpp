// The present views of sections opened by name, least recently used first
// to go.
#include "resident_sections.h"

#include <sys/mman.h>

#include <cstddef>
#include <mutex>

namespace kirnraster {
namespace {

class ResidentViews {
public:
    constexpr ResidentViews() = default;

    bool use(void* base, uint64_t bytes) {
        std::lock_guard lock(mu_);
        ++clock_;
        for (size_t i = 0; i < count_; ++i)
            if (views_[i].base == base) {
                views_[i].used = clock_;
                return false;
            }
        if (count_ == kMaxViews) give_back(oldest());
        views_[count_++] = View{base, bytes, clock_};
        total_ += bytes;
        // Given back under the lock, so that no view is unmapped meanwhile
        // (forget takes the lock first). A shared view's data stays in the
        // section; the next use here only maps the pages again. The view
        // just used is the newest, so it is never the one given back.
        while (total_ > kResidentOpenedBytes && count_ > 1) give_back(oldest());
        return true;
    }
    void forget(void* base) {
        std::lock_guard lock(mu_);
        for (size_t i = 0; i < count_; ++i)
            if (views_[i].base == base) {
                remove(i);
                return;
            }
    }
    uint64_t total() {
        std::lock_guard lock(mu_);
        return total_;
    }

private:
    struct View {
        void* base = nullptr;
        uint64_t bytes = 0;
        uint64_t used = 0;  // when it was last used, by the clock below
    };
    // More views than this are far over the budget at any pool size; the
    // table being full only gives one back early.
    static constexpr size_t kMaxViews = 256;

    size_t oldest() const {
        size_t found = 0;
        for (size_t i = 1; i < count_; ++i)
            if (views_[i].used < views_[found].used) found = i;
        return found;
    }
    void give_back(size_t i) {
        madvise(views_[i].base, size_t(views_[i].bytes), MADV_DONTNEED);
        remove(i);
    }
    void remove(size_t i) {
        total_ -= views_[i].bytes;
        views_[i] = views_[--count_];
    }

    std::mutex mu_;
    View views_[kMaxViews] = {};
    size_t count_ = 0;
    uint64_t total_ = 0;
    uint64_t clock_ = 0;
};

// Static storage, no heap: a buffer released by a thread that outlives the
// library's static objects still finds it, and nothing of it is left behind
// when the library is unloaded.
constinit ResidentViews g_views;

}  // namespace

bool note_opened_use(void* base, uint64_t bytes) { return g_views.use(base, bytes); }
void forget_opened(void* base) { g_views.forget(base); }
uint64_t resident_opened_bytes() { return g_views.total(); }

}  // namespace kirnraster
