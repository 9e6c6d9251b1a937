#include "output_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace onebutton {

namespace {

const char kTemporarySuffix[] = ".part";
// Less than any page takes as a file: a folder that cannot take this much
// cannot take the first page either.
constexpr size_t kRoomForAPage = 64 * 1024;

std::string reason(int err) { return std::strerror(err); }

// Gives the written temporary file its final name, never in place of a file
// that is there; false with errno set (EEXIST for a taken name).
bool place(const std::string& temporary, const std::string& final_path) {
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot rename without replacing: a second link
    // fails the same way on a name that is taken.
    if (link(temporary.c_str(), final_path.c_str()) != 0) return false;
    unlink(temporary.c_str());
    return true;
}

}  // namespace

bool PageFolder::IsPageName(const std::string& name, int* number) {
    std::string n = name;
    const size_t suffix = sizeof kTemporarySuffix - 1;
    if (n.size() > suffix && n.compare(n.size() - suffix, suffix, kTemporarySuffix) == 0) n.resize(n.size() - suffix);
    if (n.compare(0, 4, "page") != 0) return false;
    size_t i = 4;
    while (i < n.size() && n[i] >= '0' && n[i] <= '9') ++i;
    if (i - 4 < 3) return false;
    const std::string rest = n.substr(i);
    bool known = false;
    for (const char* side : {"_front.", "_back."})
        for (const char* ext : {"pbm", "pgm", "ppm", "jpg"}) known = known || rest == std::string(side) + ext;
    if (!known) return false;
    *number = std::min(std::atoi(n.c_str() + 4), 1 << 30);
    return true;
}

bool PageFolder::Prepare(const std::string& dir, std::string* problem) {
    std::error_code ec;
    dir_ = dir.empty() ? std::string(".") : dir;
    numberedBefore_ = movedOn_ = 0;
    std::filesystem::create_directories(dir_, ec);
    if (ec || !std::filesystem::is_directory(dir_, ec)) {
        *problem = "cannot use the output folder " + dir_ + ": " + (ec ? ec.message() : "it is not a folder");
        return false;
    }
    // Whether the folder takes a file is told by making one: permissions
    // alone do not tell it for a read-only or full file system. The probe
    // leaves the folder at once, so that nothing is left however this ends;
    // its blocks still count while it is open.
    int err = 0;
    struct statvfs fs {};
    if (statvfs(dir_.c_str(), &fs) == 0 && uint64_t(fs.f_bavail) * fs.f_frsize < kRoomForAPage) err = ENOSPC;
    if (!err) {
        std::string probe = dir_ + "/.onebutton-room-XXXXXX";
        const int fd = mkstemp(probe.data());
        if (fd < 0) {
            err = errno;
        } else {
            unlink(probe.c_str());
            const std::vector<char> zeros(kRoomForAPage, 0);
            for (size_t done = 0; done < zeros.size() && !err;) {
                const ssize_t n = write(fd, zeros.data() + done, zeros.size() - done);
                if (n > 0) done += size_t(n);
                else if (n == 0) err = ENOSPC;
                else if (errno != EINTR) err = errno;
            }
            close(fd);
        }
    }
    if (err) {
        *problem = "cannot write into the output folder " + dir_ + ": " + reason(err) +
                   (err == ENOSPC || err == EDQUOT ? ": free some room on its disk or choose another folder with --out"
                                                   : ": choose another folder with --out");
        return false;
    }
    if (DIR* d = opendir(dir_.c_str())) {
        while (dirent* e = readdir(d)) {
            int number = 0;
            // Whatever holds a page name, a left temporary file too, keeps
            // its number from this scan.
            if (IsPageName(e->d_name, &number)) numberedBefore_ = std::max(numberedBefore_, number);
        }
        closedir(d);
    }
    return true;
}

bool PageFolder::Write(int page, bool back, const char* extension, const std::function<bool(FILE*)>& fill,
                       std::string* path, std::string* problem) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[96];
        std::snprintf(name, sizeof name, "page%03d_%s.%s", numberedBefore_ + movedOn_ + page,
                      back ? "back" : "front", extension);
        const std::string final_path = dir_ + "/" + name;
        const std::string temporary = final_path + kTemporarySuffix;
        FILE* f = std::fopen(temporary.c_str(), "wbx");
        if (!f && errno == EEXIST) {
            ++movedOn_;
            continue;
        }
        if (!f) {
            *problem = "cannot write " + temporary + ": " + reason(errno);
            return false;
        }
        const bool filled = fill(f);
        const int writeErr = filled ? 0 : (errno ? errno : EIO);
        const bool closed = std::fclose(f) == 0;
        const int closeErr = closed ? 0 : errno;
        if (!filled || !closed) {
            unlink(temporary.c_str());
            *problem = "cannot write " + final_path + ": " + reason(filled ? closeErr : writeErr);
            return false;
        }
        if (place(temporary, final_path)) {
            *path = final_path;
            return true;
        }
        const int err = errno;
        unlink(temporary.c_str());
        if (err != EEXIST) {
            *problem = "cannot write " + final_path + ": " + reason(err);
            return false;
        }
        ++movedOn_;
    }
    *problem = "cannot write into the output folder " + dir_ + ": no free page number";
    return false;
}

}  // namespace onebutton
