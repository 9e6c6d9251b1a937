#include "kept_sections.h"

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

    bool keep(KeptSection& s) {
        std::vector<KeptSection> elsewhere;
        bool kept = false;
        {
            std::lock_guard lock(mu_);
            for (auto it = kept_.begin(); it != kept_.end();) {
                if (it->root == s.root) {
                    ++it;
                    continue;
                }
                bytes_ -= it->total;
                elsewhere.push_back(std::move(*it));
                it = kept_.erase(it);
            }
            if (!closed_ && s.total <= kKeptSectionBytes - bytes_ && kept_.size() < kKeptSectionCount) {
                try {
                    kept_.push_back(std::move(s));
                    bytes_ += kept_.back().total;
                    kept = true;
                } catch (...) {
                }
            }
        }
        give_back(elsewhere);
        return kept;
    }
    std::optional<KeptSection> take(uint64_t size, const std::wstring& asked, const std::string& root) {
        std::lock_guard lock(mu_);
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            if (it->size != size || it->asked != asked || it->root != root) continue;
            KeptSection s = std::move(*it);
            kept_.erase(std::next(it).base());
            bytes_ -= s.total;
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
            bytes_ = 0;
        }
        give_back(all);
    }

private:
    std::mutex mu_;
    std::vector<KeptSection> kept_;  // oldest first
    uint64_t bytes_ = 0;
    bool closed_ = false;
};

// Made before any code runs, so that it is there for every buffer.
constinit KeptSections g_kept;

}  // namespace

bool keep_section(KeptSection& section) { return g_kept.keep(section); }

std::optional<KeptSection> take_section(uint64_t size, const std::wstring& asked, const std::string& root) {
    return g_kept.take(size, asked, root);
}

}  // namespace kirnraster
