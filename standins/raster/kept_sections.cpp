// The process's kept pool sections and the bytes its pool sections hold.
#include "kept_sections.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace kirnraster {
namespace {

void give_back(std::vector<KeptSection>& sections) {
    for (KeptSection& s : sections) {
        if (s.section) UnmapViewOfFile(s.section);
        CloseHandle(s.mapping);
    }
    sections.clear();
}

class KeptSections {
public:
    constexpr KeptSections() = default;
    // The sections go back when the library is unloaded or the process
    // ends, so that none outlives its maker waiting for the machine to
    // notice; a buffer released after that (by a thread that outlives the
    // library's end) finds it closed and gives its section back itself.
    ~KeptSections() { close(); }

    void made(uint64_t total) {
        std::vector<KeptSection> over;
        {
            std::lock_guard lock(mu_);
            in_use_ += total;
            while (!kept_.empty() && kept_bytes_ + in_use_ > bound()) {
                kept_bytes_ -= kept_.front().total;
                over.push_back(std::move(kept_.front()));
                kept_.erase(kept_.begin());
            }
            peak_ = std::max(peak_, in_use_);
        }
        give_back(over);
    }

    void gone(uint64_t total) {
        std::lock_guard lock(mu_);
        in_use_ -= std::min(in_use_, total);
    }

    bool keep(KeptSection& s) {
        std::vector<KeptSection> elsewhere;
        bool kept = false;
        {
            std::lock_guard lock(mu_);
            in_use_ -= std::min(in_use_, s.total);
            for (auto it = kept_.begin(); it != kept_.end();) {
                if (it->root == s.root) {
                    ++it;
                    continue;
                }
                kept_bytes_ -= it->total;
                elsewhere.push_back(std::move(*it));
                it = kept_.erase(it);
            }
            if (!closed_ && kept_bytes_ + in_use_ + s.total <= bound() && kept_.size() < kKeptSectionCount) {
                try {
                    kept_.push_back(std::move(s));
                    kept_bytes_ += kept_.back().total;
                    kept = true;
                } catch (...) {
                }
            }
        }
        give_back(elsewhere);
        return kept;
    }
    std::optional<KeptSection> take(uint64_t size, const std::wstring& asked, const std::string& root,
                                    uint32_t owner) {
        std::lock_guard lock(mu_);
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            // Another account's section is never handed out, though this
            // process holds it.
            if (it->size != size || it->asked != asked || it->root != root || it->owner != owner) continue;
            KeptSection s = std::move(*it);
            kept_.erase(std::next(it).base());
            kept_bytes_ -= s.total;
            in_use_ += s.total;
            return s;
        }
        return std::nullopt;
    }
    // Gives every kept section back; nothing is kept after it.
    void close() {
        std::vector<KeptSection> all;
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            all.swap(kept_);
            kept_bytes_ = 0;
        }
        give_back(all);
    }
    KeptSectionBytes bytes() {
        std::lock_guard lock(mu_);
        return {in_use_, kept_bytes_, bound()};
    }

private:
    uint64_t bound() const { return std::max(peak_, kKeptSectionFloorBytes); }

    std::mutex mu_;
    std::vector<KeptSection> kept_;  // oldest first
    uint64_t kept_bytes_ = 0;
    uint64_t in_use_ = 0;  // sections made or taken for pools that are not released yet
    uint64_t peak_ = 0;    // the most in use at once
    bool closed_ = false;
};

// Made before any code runs, so that it is there for every buffer.
constinit KeptSections g_kept;

}  // namespace

uint32_t current_owner() { return uint32_t(geteuid()); }

void note_section_made(uint64_t total) { g_kept.made(total); }

void note_section_gone(uint64_t total) { g_kept.gone(total); }

bool keep_section(KeptSection& section) {
    // Made at the first section kept, after the platform's own objects that
    // giving a section back uses, so that a process ending with sections kept
    // gives them back before those objects go (the kept list itself, made
    // before any code runs, would go after them).
    static const struct Closer {
        ~Closer() { g_kept.close(); }
    } closer;
    return g_kept.keep(section);
}

std::optional<KeptSection> take_section(uint64_t size, const std::wstring& asked, const std::string& root,
                                        uint32_t owner) {
    return g_kept.take(size, asked, root, owner);
}

KeptSectionBytes kept_section_bytes() { return g_kept.bytes(); }

}  // namespace kirnraster
