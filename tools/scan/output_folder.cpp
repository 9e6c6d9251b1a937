#include "output_folder.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace scancli {

namespace {
const char kTemporarySuffix[] = ".part";

std::string reason(int err) { return strerror(err); }

// Less than any side of a sheet takes as an image: a folder that cannot take
// this much cannot take the first side either.
constexpr size_t kRoomForASide = 64 * 1024;
}  // namespace

bool OutputFolder::prepare(const std::string& dir, std::string* problem) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(dir, ec).lexically_normal();
    if (ec) {
        *problem = "cannot use output folder " + dir + ": " + ec.message();
        return false;
    }
    dir_ = full.string();
    if (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
    created_.clear();

    // The missing folders, outermost first; an existing part that is no
    // folder stops everything.
    std::vector<std::string> missing;
    for (std::filesystem::path p = dir_; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                *problem = "cannot use output folder " + dir_ + ": " +
                           (p == full ? std::string("it is a file, not a folder")
                                      : p.string() + " is a file, not a folder");
                return false;
            }
            break;
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            *problem = "cannot use output folder " + dir_ + ": " + p.string() + ": " + reason(errno);
            return false;
        }
        missing.insert(missing.begin(), p.string());
        if (p == p.parent_path()) break;
    }
    for (const std::string& m : missing) {
        if (mkdir(m.c_str(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            remove_if_created_and_empty();
            *problem = "cannot create output folder " + dir_ + ": " + m + ": " + reason(err);
            return false;
        }
        created_.push_back(m);
    }
    if (access(dir_.c_str(), W_OK | X_OK) != 0) {
        const int err = errno;
        remove_if_created_and_empty();
        *problem = "cannot write into output folder " + dir_ + ": " + reason(err);
        return false;
    }
    if (!has_room(problem)) {
        remove_if_created_and_empty();
        return false;
    }
    struct stat st {};
    if (stat(dir_.c_str(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    note_earlier_images();
    return true;
}

bool OutputFolder::has_room(std::string* problem) const {
    // The scanner feeds ahead of the writing: a folder whose file system is
    // full is found out here, before a sheet moves, not after the first
    // sheet was fed and its image could not be stored.
    int err = 0;
    struct statvfs fs {};
    if (statvfs(dir_.c_str(), &fs) == 0 && uint64_t(fs.f_bavail) * fs.f_frsize < kRoomForASide) err = ENOSPC;
    if (!err) {
        std::string probe = dir_ + "/.scan-room-XXXXXX";
        const int fd = mkstemp(probe.data());
        if (fd < 0) {
            err = errno;
        } else {
            // Gone from the folder at once, so that nothing is left behind
            // however this run ends; its blocks still count while it is open.
            unlink(probe.c_str());
            const std::vector<char> zeros(kRoomForASide, 0);
            for (size_t done = 0; done < zeros.size() && !err;) {
                const ssize_t n = write(fd, zeros.data() + done, zeros.size() - done);
                if (n > 0) done += size_t(n);
                else if (n == 0) err = ENOSPC;
                else if (errno != EINTR) err = errno;
            }
            close(fd);
        }
    }
    if (!err) return true;
    *problem = "cannot write into output folder " + dir_ + ": " + reason(err) +
               (err == ENOSPC || err == EDQUOT ? ": free some room on its disk or choose another folder with --out"
                                               : "");
    return false;
}

bool OutputFolder::still_usable(std::string* problem) const {
    struct stat st {};
    if (stat(dir_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
        *problem = "cannot write into output folder " + dir_ + ": it was removed or renamed during the scan";
        return false;
    }
    struct statvfs fs {};
    if (statvfs(dir_.c_str(), &fs) == 0 && uint64_t(fs.f_bavail) * fs.f_frsize < kRoomForASide) {
        *problem = "cannot write into output folder " + dir_ + ": " + reason(ENOSPC) +
                   ": free some room on its disk or choose another folder with --out";
        return false;
    }
    return true;
}

std::string OutputFolder::image_path(int sheet, bool back) const {
    char name[64];
    snprintf(name, sizeof name, "sheet-%03d-%s.png", numbered_before_ + sheet, back ? "back" : "front");
    return dir_ + "/" + name;
}

std::string OutputFolder::temporary_path(const std::string& final_path) { return final_path + kTemporarySuffix; }

FILE* OutputFolder::open_temporary(const std::string& temporary) { return fopen(temporary.c_str(), "wbx"); }

bool OutputFolder::place(const std::string& temporary, const std::string& final_path) {
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot rename without replacing: a second link
    // fails the same way on a name that is taken.
    if (link(temporary.c_str(), final_path.c_str()) != 0) return false;
    unlink(temporary.c_str());
    return true;
}

bool OutputFolder::is_scheme_name(const std::string& name, bool* temporary) {
    // sheet-NNN-front.png, sheet-NNN-back.png (three or more digits), or
    // .jpg for the sides a compressing front-end writes, each possibly with
    // the temporary suffix.
    std::string n = name;
    *temporary = false;
    const size_t suffix = sizeof kTemporarySuffix - 1;
    if (n.size() > suffix && n.compare(n.size() - suffix, suffix, kTemporarySuffix) == 0) {
        n.resize(n.size() - suffix);
        *temporary = true;
    }
    if (n.compare(0, 6, "sheet-") != 0) return false;
    size_t i = 6;
    while (i < n.size() && n[i] >= '0' && n[i] <= '9') ++i;
    if (i - 6 < 3) return false;
    const std::string rest = n.substr(i);
    return rest == "-front.png" || rest == "-back.png" || rest == "-front.jpg" || rest == "-back.jpg";
}

void OutputFolder::note_earlier_images() {
    earlier_.clear();
    numbered_before_ = 0;
    DIR* d = opendir(dir_.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        bool temporary = false;
        if (!is_scheme_name(e->d_name, &temporary)) continue;
        // Whatever holds a scheme name, a left temporary file or a folder
        // too, keeps its number from this run.
        numbered_before_ = std::max(numbered_before_, std::min(atoi(e->d_name + 6), 1 << 30));
        struct stat st {};
        if (!temporary && stat((dir_ + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            earlier_[e->d_name] = st.st_ino;
    }
    closedir(d);
}

size_t OutputFolder::earlier_images_kept() const {
    // A side is written under a temporary name and renamed over its final
    // one, so a replaced image is another file under the same name.
    size_t kept = 0;
    for (const auto& [name, inode] : earlier_) {
        struct stat st {};
        if (stat((dir_ + "/" + name).c_str(), &st) == 0 && st.st_ino == inode) ++kept;
    }
    return kept;
}

std::string OutputFolder::earlier_images_note() const {
    const size_t kept = earlier_images_kept();
    if (kept == 0) return {};
    char first[16];
    snprintf(first, sizeof first, "%03d", numbered_before_ + 1);
    return std::to_string(kept) + (kept == 1 ? " image" : " images") + " in " + dir_ +
           (kept == 1 ? " is" : " are") + " from before this run, kept as " + (kept == 1 ? "it was" : "they were") +
           "; this run numbered its sheets on from sheet-" + first;
}

void OutputFolder::remove_if_created_and_empty() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
        if (rmdir(it->c_str()) != 0) break;  // not empty (or gone): the outer ones stay too
    created_.clear();
}

}  // namespace scancli
