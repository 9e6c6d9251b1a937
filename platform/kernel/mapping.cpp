// File mappings: paging-file backed sections shared by name between
// processes, each backed by a file in memory (see ns::mapping_dir). A view
// counts as a holder of its section, so a section lives while any handle or
// view of it does, as on Windows.
#include <platform/memory.h>
#include <platform/sections.h>
#include <platform/utf.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "object_broker.h"
#include "section_guard.h"
#include "security_internal.h"
#include "shared_object.h"

using namespace platform;

namespace {
struct View {
    ns::Table* table;
    ns::Ref ref;
    void* base;     // what mmap returned (page aligned)
    size_t length;  // what mmap mapped
    uint64_t broker_id;  // the section's broker handle, which the view counts on (0: none)
    bool watched;        // another account may cut the section's file short (see section_guard.h)
};

std::mutex g_views_mu;
std::map<uintptr_t, View>& views() {
    static auto* m = new std::map<uintptr_t, View>;
    return *m;
}

constexpr uint64_t kGranularity = 65536;  // Windows allocation granularity for view offsets

// The mode of a section's backing file, so that an account may map it just
// when the section's descriptor lets it open the section: the creator's
// account and root always; other accounts as far as the DACL grants every
// account (NULL DACL: all; the default DACL: none). An account is named in
// the DACL as group or user alike, so group and other bits agree.
mode_t backing_file_mode(const ns::Entry& e, const GenericMapping& mapping) {
    DWORD others = 0;
    switch (e.dacl) {
        case ns::Dacl::Null: others = SECTION_MAP_READ | SECTION_MAP_WRITE; break;
        case ns::Dacl::Default: break;
        case ns::Dacl::Explicit:
            // (uid_t)-1 is no account's id: it stands for any account that is
            // neither the creator nor root.
            others = acl_granted(reinterpret_cast<const ACL*>(e.acl), SECTION_MAP_READ | SECTION_MAP_WRITE, mapping,
                                 UINT32_MAX, e.owner_uid);
            break;
    }
    mode_t mode = 0600;
    if (others & SECTION_MAP_READ) mode |= 0044;
    if (others & SECTION_MAP_WRITE) mode |= 0022;
    return mode;
}

// What a section's backing file must be for this process to use it. The
// folder is shared by every account and the file belongs to the section's
// maker, who may replace it with a link, a hard link to another file, a
// file of another owner or one cut short: the folder is opened and checked
// once, the file opened in it without following a link, and the open file
// itself (not the name) checked to be the section's.
struct Backing {
    const ns::Table* table;
    uint64_t map_id;
    uint32_t owner_uid;  // the section's maker
    uint64_t size;       // the section's size
};

// What another account's files did is told a few times, not once per try:
// the account could otherwise fill the log.
template <class... A>
void tell(const char* format, A... args) {
    static std::atomic<int> told{0};
    if (told.fetch_add(1, std::memory_order_relaxed) < 20) fprintf(stderr, format, args...);
}

bool trusted_folder(const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid() && !ns::machine_account(st.st_uid)) return false;
    // Shared by all: only an entry's owner may remove or rename it.
    return !(st.st_mode & 0022) || (st.st_mode & S_ISVTX);
}

// The file's owner is the section's maker; a file one of the machine's own
// accounts made is taken for one another of them made (a setuid program
// makes files as its effective account, but is known by its real one).
bool owner_fits(uint32_t file_uid, uint32_t maker) {
    return file_uid == maker || (ns::machine_account(file_uid) && ns::machine_account(maker));
}

// The backing file opened for reading or writing; -1 with *error set when it
// cannot be opened or is not the section's own file. *watch says whether
// another account may change the file's size.
int open_backing(const Backing& b, bool write, DWORD* error, bool* watch) {
    // A process that maps a section keeps the folder alive as its maker does.
    (void)ns::mapping_path(b.table, b.map_id);
    const int dir = open(ns::mapping_dir(b.table).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (dir < 0 || fstat(dir, &st) != 0 || !trusted_folder(st)) {
        if (dir >= 0) {
            tell("platform: the sections' folder %s belongs to account %u or is open to all; not used\n",
                 ns::mapping_dir(b.table).c_str(), unsigned(st.st_uid));
            close(dir);
        }
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    const int fd = openat(dir, std::to_string(b.map_id).c_str(),
                          (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int open_errno = errno;
    close(dir);
    if (fd < 0) {
        *error = open_errno == ENOENT ? ERROR_NOT_ENOUGH_MEMORY : ERROR_ACCESS_DENIED;
        if (open_errno == ELOOP)
            tell("platform: section %llu of account %u is a link; not followed\n",
                 static_cast<unsigned long long>(b.map_id), unsigned(b.owner_uid));
        return -1;
    }
    const char* wrong = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        wrong = "is no plain file";
    else if (st.st_nlink != 1)
        wrong = "has another name";
    else if (!owner_fits(st.st_uid, b.owner_uid))
        wrong = "belongs to another account";
    if (wrong) {
        tell("platform: the file of section %llu of account %u %s; not used\n",
             static_cast<unsigned long long>(b.map_id), unsigned(b.owner_uid), wrong);
        close(fd);
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    if (uint64_t(st.st_size) < b.size) {
        // Cut short by an account that may write it: its bytes are gone.
        close(fd);
        *error = ERROR_FILE_INVALID;
        return -1;
    }
    *watch = st.st_uid != geteuid() || (st.st_mode & 0022) != 0;
    return fd;
}
}  // namespace

DWORD platform::make_section_file(ns::Table* t, ns::Entry& e, uint64_t size, int uid, int gid) {
    e.map_id = t->next_map_id++;
    e.map_size = size;
    if (!ns::prepare_mapping_dir(t)) return ERROR_NO_SYSTEM_RESOURCES;
    std::string path = ns::mapping_path(t, e.map_id);
    // Never a file someone else put at the name ahead of us: what is there
    // is removed (where this account may) or the create fails.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST && unlink(path.c_str()) == 0)
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ERROR_NO_SYSTEM_RESOURCES;
    // A new section reads as zeros: ftruncate gives a sparse, zero-filled
    // file. The mode is set outright, whatever the umask; a section made
    // for a client of the broker is its account's, as if it made it.
    bool ok = (uid < 0 || fchown(fd, uid_t(uid), gid_t(gid)) == 0) &&
              fchmod(fd, backing_file_mode(e, kind_ops(ns::Kind::Mapping).mapping)) == 0 &&
              ftruncate(fd, off_t(size)) == 0;
    close(fd);
    // A failure frees the entry, and the file with it.
    return ok ? 0 : ERROR_DISK_FULL;
}

extern "C" {

HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD size_high,
                                 DWORD size_low, LPCWSTR name) {
    if (file != INVALID_HANDLE_VALUE) {
        // Mappings of ordinary files are not used by the system.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    DWORD page = protect & 0xFF;
    if (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uint64_t size = (uint64_t(size_high) << 32) | size_low;
    if (size == 0) {
        // A paging-file section needs a size.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return create_shared(ns::Kind::Mapping, sa, name, SECTION_ALL_ACCESS, sa && sa->bInheritHandle,
                         [&](ns::Entry& e) -> DWORD {
                             ns::Table* t = ns::table();
                             // The broker makes the file of a process that only reads the table.
                             if (ns::brokered(t)) {
                                 e.map_size = size;
                                 return 0;
                             }
                             return make_section_file(t, e, size, -1, -1);
                         });
}

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD size_high,
                                 DWORD size_low, LPCSTR name) {
    std::optional<std::wstring> w;
    if (name) w = from_utf8(name);
    return CreateFileMappingW(file, sa, protect, size_high, size_low, w ? w->c_str() : nullptr);
}

HANDLE WINAPI OpenFileMappingW(DWORD access, BOOL inheritable, LPCWSTR name) {
    return open_shared(ns::Kind::Mapping, access, inheritable, name);
}

HANDLE WINAPI OpenFileMappingA(DWORD access, BOOL inheritable, LPCSTR name) {
    std::optional<std::wstring> w;
    if (name) w = from_utf8(name);
    return OpenFileMappingW(access, inheritable, w ? w->c_str() : nullptr);
}

LPVOID WINAPI MapViewOfFile(HANDLE h, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes) {
    // FILE_MAP_ALL_ACCESS contains the copy bit (it is SECTION_QUERY); only
    // FILE_MAP_COPY on its own asks for a private copy-on-write view.
    bool copy = (access & ~DWORD(FILE_MAP_EXECUTE)) == FILE_MAP_COPY;
    bool write = !copy && (access & FILE_MAP_WRITE);
    DWORD needed = write ? (SECTION_MAP_READ | SECTION_MAP_WRITE) : SECTION_MAP_READ;
    auto obj = get_shared(h, ns::Kind::Mapping, copy ? SECTION_MAP_READ : needed);
    if (!obj) return nullptr;
    uint64_t offset = (uint64_t(offset_high) << 32) | offset_low;
    if (offset % kGranularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    uint64_t map_id, size;
    uint32_t owner;
    if (obj->broker_id()) {
        // A view holds its section: the broker counts it as a handle.
        if (DWORD error = broker::duplicate(obj->table(), obj->broker_id())) {
            SetLastError(error);
            return nullptr;
        }
        const ns::Entry& e = obj->table()->entries[obj->ref().index];
        map_id = e.map_id;
        size = e.map_size;
        owner = e.owner_uid;
        if (offset >= size || (bytes != 0 && bytes > size - offset)) {
            broker::close_handle(obj->table(), obj->broker_id());
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    } else {
        ns::Lock lock(obj->table());
        ns::Entry* e = obj->entry();
        if (!e) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        map_id = e->map_id;
        size = e->map_size;
        owner = e->owner_uid;
        if (offset >= size || (bytes != 0 && bytes > size - offset)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (!ns::add_holder(obj->table(), obj->ref())) {
            SetLastError(ERROR_NO_SYSTEM_RESOURCES);
            return nullptr;
        }
    }
    size_t length = bytes ? bytes : size_t(size - offset);
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    bool watched = false;
    int fd = open_backing(Backing{obj->table(), map_id, owner, size}, write, &error, &watched);
    void* p = MAP_FAILED;
    if (fd >= 0) {
        const int prot = PROT_READ | (write || copy ? PROT_WRITE : 0);
        p = mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, fd, off_t(offset));
        if (p == MAP_FAILED && errno == EACCES) error = ERROR_ACCESS_DENIED;
        close(fd);
        // A view another account could make fault is only handed out
        // watched, so that the fault cannot end this process.
        if (p != MAP_FAILED && watched && !guard::watch(p, length, prot)) {
            munmap(p, length);
            p = MAP_FAILED;
        }
    }
    if (p == MAP_FAILED) {
        if (obj->broker_id()) {
            broker::close_handle(obj->table(), obj->broker_id());
        } else {
            ns::Lock lock(obj->table());
            ns::release_holder(obj->table(), obj->ref());
        }
        SetLastError(error);
        return nullptr;
    }
    std::lock_guard lock(g_views_mu);
    views()[reinterpret_cast<uintptr_t>(p)] = View{obj->table(), obj->ref(), p, length, obj->broker_id(), watched};
    return p;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID base) {
    View v;
    {
        std::lock_guard lock(g_views_mu);
        auto it = views().find(reinterpret_cast<uintptr_t>(base));
        if (it == views().end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        v = it->second;
        views().erase(it);
    }
    if (v.watched) guard::unwatch(v.base);
    munmap(v.base, v.length);
    if (v.broker_id) {
        broker::close_handle(v.table, v.broker_id);
        return TRUE;
    }
    ns::Lock lock(v.table);
    ns::release_holder(v.table, v.ref);
    return TRUE;
}

BOOL WINAPI FlushViewOfFile(LPCVOID base, SIZE_T bytes) {
    std::lock_guard lock(g_views_mu);
    auto& m = views();
    auto it = m.upper_bound(reinterpret_cast<uintptr_t>(base));
    if (it == m.begin()) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    --it;
    uintptr_t start = it->first, p = reinterpret_cast<uintptr_t>(base);
    if (p >= start + it->second.length) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    uintptr_t page_start = p & ~uintptr_t(4095);
    size_t len = bytes ? bytes + (p - page_start) : start + it->second.length - page_start;
    msync(reinterpret_cast<void*>(page_start), len, MS_ASYNC);
    return TRUE;
}

}  // extern "C"

namespace {

// The backing file of the section behind h, opened for reading or for
// writing as the handle's access allows, and the section's size; -1 with
// the last error set when it cannot be.
int open_section_file(HANDLE h, bool write, uint64_t* size) {
    DWORD needed = write ? (SECTION_MAP_READ | SECTION_MAP_WRITE) : SECTION_MAP_READ;
    auto obj = get_shared(h, ns::Kind::Mapping, needed);
    if (!obj) return -1;
    uint64_t map_id;
    uint32_t owner;
    if (obj->broker_id()) {
        // The caller's handle holds the section for as long as the call runs.
        const ns::Entry& e = obj->table()->entries[obj->ref().index];
        map_id = e.map_id;
        *size = e.map_size;
        owner = e.owner_uid;
    } else {
        ns::Lock lock(obj->table());
        ns::Entry* e = obj->entry();
        if (!e) {
            SetLastError(ERROR_INVALID_HANDLE);
            return -1;
        }
        map_id = e->map_id;
        *size = e->map_size;
        owner = e->owner_uid;
    }
    DWORD error = 0;
    bool watched = false;
    int fd = open_backing(Backing{obj->table(), map_id, owner, *size}, write, &error, &watched);
    if (fd < 0) SetLastError(error);
    return fd;
}

BOOL move_section_bytes(HANDLE h, uint64_t offset, void* data, size_t size, bool write) {
    if (!data && size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t section_size = 0;
    int fd = open_section_file(h, write, &section_size);
    if (fd < 0) return FALSE;
    if (offset > section_size || size > section_size - offset) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto* p = static_cast<char*>(data);
    size_t done = 0;
    DWORD error = 0;
    while (done < size) {
        ssize_t n = write ? pwrite(fd, p + done, size - done, off_t(offset + done))
                          : pread(fd, p + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A full disk, a section whose pages the system cannot give, or
            // (nothing more to read) one cut short since it was opened.
            error = n == 0 && !write ? ERROR_FILE_INVALID
                    : n < 0 && errno == ENOSPC ? ERROR_DISK_FULL
                                               : ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        done += size_t(n);
    }
    close(fd);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL platform::ReadSectionBytes(HANDLE section, uint64_t offset, void* data, size_t size) {
    return move_section_bytes(section, offset, data, size, false);
}

BOOL platform::WriteSectionBytes(HANDLE section, uint64_t offset, const void* data, size_t size) {
    return move_section_bytes(section, offset, const_cast<void*>(data), size, true);
}

BOOL platform::IsSectionViewLost(LPCVOID address) { return guard::lost(address) ? TRUE : FALSE; }

BOOL platform::GetSectionOwner(HANDLE section, DWORD* uid) {
    if (!uid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto obj = get_shared(section, ns::Kind::Mapping, 0);
    if (!obj) return FALSE;
    if (obj->broker_id()) {
        // The handle holds the entry: its owner stays while it does.
        *uid = obj->table()->entries[obj->ref().index].owner_uid;
        return TRUE;
    }
    ns::Lock lock(obj->table());
    ns::Entry* e = obj->entry();
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *uid = e->owner_uid;
    return TRUE;
}
