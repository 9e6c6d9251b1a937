// The process's spare sections and the bytes its sections that may be kept
// hold, in use and spare.
#include "spare_sections.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <vector>

namespace kirnraster {
namespace {

// Many small spares would cost a search at every Create and serve little.
constexpr size_t kMostSpares = 64;

void give_back(std::vector<SpareSection>& sections) {
    for (SpareSection& s : sections) {
        UnmapViewOfFile(s.section);
        CloseHandle(s.mapping);
    }
    sections.clear();
}

class Spares {
public:
    constexpr Spares() = default;
    // Given back when the library is unloaded or the process ends, so that
    // none outlives its maker waiting for the machine to notice.
    ~Spares() { close(); }

    void made(uint64_t size) {
        std::vector<SpareSection> over;
        {
            std::lock_guard lock(mu_);
            in_use_ += size;
            trim(over);
        }
        give_back(over);
    }

    void gone(uint64_t used) {
        std::lock_guard lock(mu_);
        in_use_ -= std::min(in_use_, used);
    }

    bool keep(SpareSection& s) {
        std::vector<SpareSection> elsewhere;
        bool kept = false;
        {
            std::lock_guard lock(mu_);
            in_use_ -= std::min(in_use_, s.used);
            auto other_root = [&](const SpareSection& o) { return o.root != s.root; };
            for (auto it = std::find_if(spares_.begin(), spares_.end(), other_root); it != spares_.end();
                 it = std::find_if(spares_.begin(), spares_.end(), other_root)) {
                spare_bytes_ -= it->used;
                elsewhere.push_back(std::move(*it));
                spares_.erase(it);
            }
            if (!closed_ && spare_bytes_ + in_use_ + s.used <= bound() && spares_.size() < kMostSpares) {
                try {
                    spares_.push_back(std::move(s));
                    spare_bytes_ += spares_.back().used;
                    kept = true;
                } catch (...) {
                }
            }
        }
        give_back(elsewhere);
        return kept;
    }

    std::optional<SpareSection> take(uint64_t size, const std::wstring& asked, const std::string& root,
                                     uint32_t owner) {
        std::vector<SpareSection> over;
        std::optional<SpareSection> found;
        {
            std::lock_guard lock(mu_);
            auto best = spares_.end();
            for (auto it = spares_.begin(); it != spares_.end(); ++it) {
                // Another account's section is never handed out, though this
                // process holds it.
                if (it->room < size || it->asked != asked || it->root != root || it->owner != owner) continue;
                if (best == spares_.end() || it->room <= best->room) best = it;
            }
            if (best == spares_.end()) return std::nullopt;
            found = std::move(*best);
            spares_.erase(best);
            spare_bytes_ -= found->used;
            in_use_ += std::max(found->used, size);
            trim(over);
        }
        give_back(over);
        return found;
    }

    void close() {
        std::vector<SpareSection> all;
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            all.swap(spares_);
            spare_bytes_ = 0;
        }
        give_back(all);
    }

    SpareBytes bytes() {
        std::lock_guard lock(mu_);
        return {in_use_, spare_bytes_, bound(), spares_.size()};
    }

private:
    uint64_t bound() const { return std::max(peak_, kSpareFloorBytes); }

    // With mu_ held: spares, oldest first, out while the sections held pass
    // the bound.
    void trim(std::vector<SpareSection>& over) {
        peak_ = std::max(peak_, in_use_);
        while (!spares_.empty() && spare_bytes_ + in_use_ > bound()) {
            spare_bytes_ -= spares_.front().used;
            over.push_back(std::move(spares_.front()));
            spares_.erase(spares_.begin());
        }
    }

    std::mutex mu_;
    std::vector<SpareSection> spares_;  // oldest first
    uint64_t spare_bytes_ = 0;
    uint64_t in_use_ = 0;
    uint64_t peak_ = 0;
    bool closed_ = false;
};

// Made before any code runs, so that it is there for every buffer.
constinit Spares g_spares;

}  // namespace

uint64_t spare_room_for(uint64_t size) {
    if (sizeof(void*) < 8 || size > (uint64_t(1) << 40)) return size;
    return std::bit_ceil(size);
}

void note_spare_made(uint64_t size) { g_spares.made(size); }

void note_spare_gone(uint64_t used) { g_spares.gone(used); }

bool keep_spare(SpareSection& section) {
    // Made at the first section kept, after the platform's own objects that
    // giving a section back uses, so that the spares go back before those do.
    static const struct Closer {
        ~Closer() { g_spares.close(); }
    } closer;
    return g_spares.keep(section);
}

std::optional<SpareSection> take_spare(uint64_t size, const std::wstring& asked, const std::string& root,
                                       uint32_t owner) {
    return g_spares.take(size, asked, root, owner);
}

SpareBytes spare_bytes() { return g_spares.bytes(); }

}  // namespace kirnraster
