// The object broker: its client half (processes of other accounts than the
// table's) and its server half (run by the service control manager).
#include "object_broker.h"

#include <platform/machine.h>
#include <platform/synch.h>
#include <platform/utf.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>

#include "kind_ops.h"
#include "root.h"
#include "security_internal.h"
#include "service_protocol.h"
#include "shared_object.h"

namespace platform::broker {
namespace {

using scm::Reader;
using scm::Writer;

// ---------------------------------------------------------------- client

struct Connection {
    // Held by call() across a whole request and its answer, so two threads cannot read each
    // other's replies on the one socket.
    std::mutex mu;
    std::string socket_path;
    int fd = -1;
    // Compared with getpid() before the socket is used: after a fork the child has a copy of fd,
    // and sending on it would mix its requests with the parent's.
    pid_t pid = 0;          // the process that connected (a child of fork connects anew)
    uint32_t generation = 0;  // bumped with each new connection: handles of an old one are gone
};

// Guards the two maps below, not the Connections they point to. It is released before a
// Connection's mu is taken, so a slow connect under mu does not hold up lookups for other roots.
std::mutex g_mu;
std::map<std::string, Connection*>& by_root() {
    // Allocated and not destroyed, so a lookup made while the process shuts down still finds a
    // live map.
    static auto* m = new std::map<std::string, Connection*>;
    return *m;
}
std::map<const ns::Table*, Connection*>& by_table() {
    static auto* m = new std::map<const ns::Table*, Connection*>;
    return *m;
}

// When the machine root cannot be examined, root alone is accepted.
bool may_broker(uid_t uid) {
    struct stat st;
    return uid == 0 || (stat(machine_root().c_str(), &st) == 0 && st.st_uid == uid);
}

// Connects and greets; the connection's lock held.
bool open_connection(Connection& c) {
    // Also drops a descriptor inherited through fork. From here until the greeting succeeds fd
    // stays -1, so a failed attempt leaves the connection marked closed and its generation
    // unchanged.
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The >= keeps one byte for the terminating zero, which the zeroed addr already supplies: with
    // the 108 bytes Linux gives sun_path, a path of 107 characters fits and one of 108 is refused.
    if (c.socket_path.size() >= sizeof addr.sun_path) return false;
    c.socket_path.copy(addr.sun_path, c.socket_path.size());
    // SOCK_SEQPACKET keeps message boundaries, so one send is one request or answer. SOCK_CLOEXEC
    // closes the descriptor on exec, so a new program image does not inherit it.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ucred peer{};
    socklen_t len = sizeof peer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
        close(fd);
        return false;
    }
    if (!may_broker(peer.uid)) {
        // Another account's socket in the manager's place would answer
        // for every object this process uses.
        fprintf(stderr, "platform: %s is served by account %u, which does not keep this machine; not used\n",
                c.socket_path.c_str(), unsigned(peer.uid));
        close(fd);
        return false;
    }
    std::vector<uint8_t> msg;
    if (!scm::send_message(fd, Writer(kHello)) || !scm::receive_message(fd, &msg)) {
        close(fd);
        return false;
    }
    Reader r(std::move(msg));
    // The greeting's answer repeats the op and carries an error word; serve() sends a nonzero one
    // when it refuses the client.
    if (r.u32() != kHello || r.u32() != 0 || !r.ok()) {
        close(fd);
        return false;
    }
    c.fd = fd;
    c.pid = getpid();
    // Bumped once the server has accepted, so the first good connection is generation 1 and each
    // reconnect makes the ids of the one before it stale.
    ++c.generation;
    return true;
}

Connection* connection_of(const ns::Table* t) {
    std::lock_guard lock(g_mu);
    auto it = by_table().find(t);
    return it == by_table().end() ? nullptr : it->second;
}

// The upper half is the generation, the lower half the server's id: id 5 of generation 2 becomes
// 0x0000000200000005. Requests send the lower half, and call() checks the upper one.
uint64_t make_id(const Connection& c, uint32_t id) { return (uint64_t(c.generation) << 32) | id; }

// One request and its answer. A handle id of an earlier connection (the
// manager restarted) or of the parent of a fork names nothing any more.
DWORD call(ns::Table* t, Writer& req, Reader* answer, const uint64_t* ids = nullptr, size_t nids = 0) {
    // Requests go over the connection that bind_table tied to this table; a table that was not
    // bound gives ERROR_INVALID_HANDLE.
    Connection* c = connection_of(t);
    if (!c) return ERROR_INVALID_HANDLE;
    std::lock_guard lock(c->mu);
    if (c->fd < 0 || c->pid != getpid()) {
        if (c->fd >= 0 && c->pid != getpid()) {
            close(c->fd);  // the parent's: its copy stays open in the parent
            c->fd = -1;
        }
        if (!open_connection(*c)) return ERROR_SERVICE_NOT_ACTIVE;
    }
    // Checked after any reconnect above and before sending. The server numbers ids afresh from 1
    // for each connection, so a stale id sent on could name a different object there.
    for (size_t i = 0; i < nids; ++i)
        if (uint32_t(ids[i] >> 32) != c->generation) return ERROR_INVALID_HANDLE;
    std::vector<uint8_t> msg;
    if (!scm::send_message(c->fd, req) || !scm::receive_message(c->fd, &msg)) {
        // After a failed exchange it is unknown whether the server carried out the request, so it
        // is not repeated. The next call connects anew, which makes all earlier ids invalid.
        close(c->fd);
        c->fd = -1;
        return ERROR_BROKEN_PIPE;
    }
    *answer = Reader(std::move(msg));
    const uint32_t op = answer->u32();
    const DWORD error = answer->u32();
    // The server starts its answer with the op it was asked, so an answer to some other request is
    // not taken for this one.
    if (!answer->ok() || op != Reader(req.data()).u32()) return ERROR_BROKEN_PIPE;
    return error;
}

// Starts a request with the two words serve() reads before it looks at the op: the op itself and
// the calling thread's id, which mutex ownership and sleeper counts are kept by.
Writer request(Op op) {
    Writer w(op);
    w.u32(ns::self_tid());
    return w;
}

// Threads that took a mutex through the broker: what they still own when
// they end is given up (the broker does it for the whole process when its
// connection ends).
struct ThreadOwns {
    std::vector<ns::Table*> tables;
    // Runs as the thread ends, while self_tid() still names it; the server compares that id with
    // each owner it finds. Errors are dropped, as nobody is left to receive them.
    ~ThreadOwns() {
        for (ns::Table* t : tables) {
            Writer w = request(kAbandon);
            Reader r({});
            call(t, w, &r);
        }
    }
};
thread_local ThreadOwns t_owns;

}  // namespace

// Opens the connection for the current root before its table is known by address; bind_table then
// links the two. Returns true at once when this process already has an open connection.
bool connect_for_table() {
    const std::string root = machine_root();
    Connection* c;
    {
        std::lock_guard lock(g_mu);
        // A reference into the map, so filling it in stores the new Connection. The pointer is
        // copied to c before the lock goes.
        Connection*& slot = by_root()[root];
        if (!slot) {
            slot = new Connection;  // kept for the process's life, as the table is
            slot->socket_path = run_dir() + "/" + scm::kSocketName;
        }
        c = slot;
    }
    std::lock_guard lock(c->mu);
    return (c->fd >= 0 && c->pid == getpid()) || open_connection(*c);
}

// Does nothing when connect_for_table has not been called for this root; requests on the table
// then fail in call().
void bind_table(const ns::Table* t) {
    std::lock_guard lock(g_mu);
    auto it = by_root().find(machine_root());
    if (it != by_root().end()) by_table()[t] = it->second;
}

// The fields go out in the order serve_acquire reads them, so a change here needs the same change
// there. init is read only when create is set and may be null for an open.
DWORD acquire(ns::Table* t, ns::Kind kind, const std::string& name, bool global, bool create, DWORD access,
              const ns::Entry* init, Acquired* out) {
    Writer w = request(kAcquire);
    w.u32(uint32_t(kind) | (global ? kGlobalName : 0)).u32(create).str(name).u32(access);
    if (create) {
        // Without an explicit ACL an empty byte string is sent, so the fields after it keep their
        // places.
        w.u32(uint32_t(init->dacl)).bytes(init->acl, init->dacl == ns::Dacl::Explicit ? init->acl_len : 0);
        w.u32(init->manual_reset).u32(init->signalled).u32(uint32_t(init->count)).u32(uint32_t(init->max_count));
        // Just whether the mutex is to start out owned is sent. The server fills in the owner from
        // the connection's credentials and the request's thread id.
        w.u32(init->owner_pid != 0).u64(init->map_size);
    }
    Reader r({});
    if (DWORD error = call(t, w, &r)) return error;
    Connection* c = connection_of(t);
    out->existed = r.u32() != 0;
    const uint32_t id = r.u32();
    out->ref.index = r.u32();
    out->ref.serial = r.u32();
    out->access = r.u32();
    if (!r.ok()) return ERROR_BROKEN_PIPE;
    {
        std::lock_guard lock(c->mu);
        out->id = make_id(*c, id);
    }
    // Initial ownership counts only for a mutex this call made. If the name already existed the
    // server leaves its owner alone, so there is nothing for this thread to give up later.
    if (kind == ns::Kind::Mutex && create && init->owner_pid != 0 && !out->existed) note_thread_owns(t);
    return 0;
}

DWORD close_handle(ns::Table* t, uint64_t id) {
    Writer w = request(kClose);
    w.u32(uint32_t(id));
    Reader r({});
    return call(t, w, &r, &id, 1);
}

// The server raises the count behind the same id and returns no new one, so each successful
// duplicate needs its own close_handle with that id.
DWORD duplicate(ns::Table* t, uint64_t id) {
    Writer w = request(kDuplicate);
    w.u32(uint32_t(id));
    Reader r({});
    return call(t, w, &r, &id, 1);
}

// The answer carries a count from before the change for ReleaseSemaphore; for the other changes
// the server sends 0.
DWORD change(ns::Table* t, uint64_t id, Change what, LONG arg, LONG* previous) {
    Writer w = request(kChange);
    w.u32(uint32_t(id)).u32(uint32_t(what)).u32(uint32_t(arg));
    Reader r({});
    if (DWORD error = call(t, w, &r, &id, 1)) return error;
    const LONG prev = LONG(r.u32());
    if (previous) *previous = prev;
    return 0;
}

// Asks once and does not block in the server. index comes back as UINT32_MAX when nothing was
// taken; seqs then holds the wake word values read under the table lock, so a caller that sleeps
// against them notices a change made in between.
DWORD try_wait(ns::Table* t, const std::vector<uint64_t>& ids, const Try& how, uint32_t* index, bool* abandoned,
               std::vector<uint32_t>* seqs) {
    Writer w = request(kTry);
    w.u32(how.all).u32(how.satisfy).u32(how.sleep).u32(how.reap).u32(uint32_t(ids.size()));
    for (uint64_t id : ids) w.u32(uint32_t(id));
    Reader r({});
    if (DWORD error = call(t, w, &r, ids.data(), ids.size())) return error;
    *index = r.u32();
    *abandoned = r.u32() != 0;
    const uint32_t n = r.u32();
    seqs->clear();
    // Bounded by the number of ids asked about as well as by n, so the answer cannot make seqs
    // longer than the caller's list.
    for (uint32_t i = 0; i < n && i < ids.size(); ++i) seqs->push_back(r.u32());
    return r.ok() ? 0 : ERROR_BROKEN_PIPE;
}

// Lists each table once, so the thread's end sends one kAbandon per table however many mutexes it
// took.
void note_thread_owns(ns::Table* t) {
    for (ns::Table* x : t_owns.tables)
        if (x == t) return;
    t_owns.tables.push_back(t);
}

// ---------------------------------------------------------------- server

namespace {

// What one id of a client stands for. access is the mapped, specific rights fixed at acquire and
// checked on later requests; count is how many holder references kAcquire and kDuplicate took and
// kClose has not yet dropped.
struct Held {
    ns::Ref ref;
    ns::Kind kind;
    DWORD access;
    uint32_t count;
};

// State of one connection, living on the stack of serve(), which handles its requests one after
// another. Ids are looked up in this client's own map, so a number that belongs to another client
// finds nothing or an object this client already holds.
struct Client {
    ns::Table* t;
    ns::Acting who;
    uid_t gid;
    std::unordered_map<uint32_t, Held> held;
    uint32_t next_id = 1;
    // Wake words each thread of the client was counted asleep on, until
    // its next request.
    std::unordered_map<uint32_t, std::vector<WakeWord*>> sleeping;

    Held* find(uint32_t id) {
        auto it = held.find(id);
        return it == held.end() ? nullptr : &it->second;
    }
    // Takes back exactly the counts serve_try added for this thread. They are atomic because the
    // words lie in memory that other processes change at the same time.
    void wake_up(uint32_t tid) {
        auto it = sleeping.find(tid);
        if (it == sleeping.end()) return;
        for (WakeWord* w : it->second) __atomic_sub_fetch(&w->sleepers, 1, __ATOMIC_SEQ_CST);
        sleeping.erase(it);
    }
};

// Generic bits are removed first and then replaced by the kind's own rights: GENERIC_READ |
// SYNCHRONIZE keeps SYNCHRONIZE and gains m.read. The descriptor check and the stored access thus
// deal in specific rights.
DWORD map_access(ns::Kind kind, DWORD access) {
    const GenericMapping m = kind_ops(kind).mapping;
    DWORD out = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (access & GENERIC_READ) out |= m.read;
    if (access & GENERIC_WRITE) out |= m.write;
    if (access & GENERIC_EXECUTE) out |= m.execute;
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) out |= m.all;
    return out;
}

// Accepts 1 to 4. Free (0) is not an object, and the range test relies on the kinds being numbered
// without gaps.
bool valid_kind(uint32_t k) { return k >= uint32_t(ns::Kind::Event) && k <= uint32_t(ns::Kind::Mapping); }

// Reads and checks the whole request before taking the table lock, then finds or makes the object
// under one hold of it.
DWORD serve_acquire(Client& c, Reader& r, Writer& reply) {
    uint32_t kind_word = r.u32();
    const bool global = (kind_word & kGlobalName) != 0;
    kind_word &= ~kGlobalName;
    const bool create = r.u32() != 0;
    const std::string key = r.str();
    DWORD access = r.u32();
    uint32_t dacl = 0, manual = 0, signalled = 0, owned = 0;
    int32_t count = 0, max_count = 0;
    uint64_t map_size = 0;
    std::vector<uint8_t> acl;
    if (create) {
        dacl = r.u32();
        acl = r.bytes();
        manual = r.u32();
        signalled = r.u32();
        count = int32_t(r.u32());
        max_count = int32_t(r.u32());
        owned = r.u32();
        map_size = r.u64();
    }
    if (!r.ok() || !valid_kind(kind_word)) return ERROR_INVALID_PARAMETER;
    const ns::Kind kind = ns::Kind(kind_word);
    // The name as the client's own call would have made it.
    std::string checked;
    DWORD error = 0;
    if (!key.empty()) {
        const std::wstring wide = from_utf8(key);
        if (!ns::normalize_name(wide.c_str(), &checked, &error)) return error;
        // The key must already be in normalised form. One that normalize_name would change is
        // refused, so the same object cannot be entered under two spellings.
        if (checked != key) return ERROR_INVALID_NAME;
    } else if (!create) {
        return ERROR_INVALID_NAME;
    }
    if (create) {
        if (dacl > uint32_t(ns::Dacl::Explicit)) return ERROR_INVALID_SECURITY_DESCR;
        // The lower bound lets acl_is_valid read a full ACL header; the upper one guarantees that
        // the copy into the entry's fixed acl array below fits.
        if (dacl == uint32_t(ns::Dacl::Explicit) &&
            (acl.size() < sizeof(ACL) || acl.size() > ns::kAclBytes ||
             !acl_is_valid(reinterpret_cast<const ACL*>(acl.data()), acl.size())))
            return ERROR_INVALID_ACL;
        // A semaphore needs a maximum of at least 1 and a count from 0 to that maximum: count 2 of
        // 2 passes, 3 of 2 does not.
        if (kind == ns::Kind::Semaphore && (max_count <= 0 || count < 0 || count > max_count))
            return ERROR_INVALID_PARAMETER;
        if (kind == ns::Kind::Mapping && map_size == 0) return ERROR_INVALID_PARAMETER;
    }
    if (global && create && !ns::may_create_global(kind, ns::acting_uid())) return ERROR_ACCESS_DENIED;
    access = map_access(kind, access);
    ns::Table* t = c.t;
    ns::Ref ref;
    bool existed = false;
    {
        // Held from the lookup to the filled-in entry, so two clients creating one name cannot
        // both miss it, and nobody sees an entry whose descriptor is not yet set.
        ns::Lock lock(t);
        if (!key.empty()) {
            // Done before the lookup, so a name kept just by processes that have died counts as
            // gone. An unnamed object has nothing to look up and skips both steps.
            ns::reap_dead_holders(t);
            ref = ns::find_as_asked(t, kind, key, global, create);
        }
        if (ref) {
            ns::Entry* e = ns::entry(t, ref);
            if (e->kind != kind) return ERROR_INVALID_HANDLE;
            // The descriptor is checked for an existing object only; whoever creates one gets the
            // mapped access it asked for. The check comes before add_holder, so a refusal leaves
            // no reference behind.
            if (!access_allowed(*e, access, kind_ops(kind).mapping)) return ERROR_ACCESS_DENIED;
            if (!ns::add_holder(t, ref)) return ERROR_NO_SYSTEM_RESOURCES;
            existed = true;
        } else if (!create) {
            return ERROR_FILE_NOT_FOUND;
        } else {
            ref = ns::allocate(t, kind, key, &error);
            if (!ref) return error;
            ns::Entry& e = *ns::entry(t, ref);
            e.dacl = ns::Dacl(dacl);
            if (e.dacl == ns::Dacl::Explicit) {
                e.acl_len = uint32_t(acl.size());
                memcpy(e.acl, acl.data(), acl.size());
            }
            switch (kind) {
                case ns::Kind::Event:
                    e.manual_reset = manual != 0;
                    e.signalled = signalled != 0;
                    break;
                case ns::Kind::Semaphore:
                    e.count = count;
                    e.max_count = max_count;
                    break;
                case ns::Kind::Mutex:
                    if (owned) {
                        // The pid comes from the socket's credentials and not from the message, so
                        // a client cannot make another process the owner.
                        e.owner_pid = c.who.pid;
                        e.owner_tid = c.who.tid;
                        e.recursion = 1;
                    }
                    break;
                case ns::Kind::Mapping:
                    error = make_section_file(t, e, map_size, int(c.who.uid), int(c.gid));
                    break;
                default: break;
            }
            if (error) {
                // allocate gave the entry this client as its first holder, so dropping that one
                // reference frees the half-made object.
                ns::release_holder(t, ref);
                return error;
            }
        }
    }
    const uint32_t id = c.next_id++;
    c.held[id] = Held{ref, kind, access, 1};
    reply.u32(existed).u32(id).u32(ref.index).u32(ref.serial).u32(access);
    return 0;
}

// Works in two passes: the first settles, without the table lock, which kind and right the change
// needs; the second makes it under the lock.
DWORD serve_change(Client& c, Reader& r, Writer& reply) {
    Held* h = c.find(r.u32());
    const Change what = Change(r.u32());
    const LONG arg = LONG(r.u32());
    if (!r.ok() || !h) return ERROR_INVALID_HANDLE;
    const KindOps& ops = kind_ops(h->kind);
    DWORD need = 0;
    ns::Kind kind = h->kind;
    switch (what) {
        case Change::Set:
        case Change::Reset: kind = ns::Kind::Event, need = EVENT_MODIFY_STATE; break;
        case Change::ReleaseSemaphore:
            if (arg <= 0) return ERROR_INVALID_PARAMETER;
            kind = ns::Kind::Semaphore, need = SEMAPHORE_MODIFY_STATE;
            break;
        // need stays 0, so no particular right is asked of the handle; release_mutex decides under
        // the lock.
        case Change::ReleaseMutex: kind = ns::Kind::Mutex; break;
        // Works on whichever kind supplies a signal operation, so kind stays the handle's own and
        // the comparison below passes.
        case Change::Signal:
            if (!ops.signal) return ERROR_INVALID_HANDLE;
            need = ops.signal_access;
            break;
        default: return ERROR_INVALID_PARAMETER;
    }
    if (kind != h->kind) return ERROR_INVALID_HANDLE;
    if ((h->access & need) != need) return ERROR_ACCESS_DENIED;
    LONG previous = 0;
    WakeRef wake;
    {
        ns::Lock lock(c.t);
        // Null when the slot was freed since, as its serial has then moved on; the change must not
        // reach an object that reuses the slot.
        ns::Entry* e = ns::entry(c.t, h->ref);
        if (!e) return ERROR_INVALID_HANDLE;
        DWORD error = 0;
        switch (what) {
            case Change::Set: error = set_event(*e); break;
            case Change::Reset: error = reset_event(*e); break;
            case Change::ReleaseSemaphore: error = release_semaphore(*e, arg, &previous); break;
            case Change::ReleaseMutex: error = release_mutex(*e); break;
            case Change::Signal: error = ops.signal(*e); break;
        }
        if (error) return error;
        wake = ns::wake_ref(e);
    }
    // Sent after the lock is released, so a woken waiter does not run straight into it. The wake
    // word outlives the entry, so the reference stays usable.
    notify(wake);
    reply.u32(uint32_t(previous));
    return 0;
}

DWORD serve_try(Client& c, Reader& r, Writer& reply, uint32_t tid) {
    const bool all = r.u32() != 0, satisfy = r.u32() != 0, sleep = r.u32() != 0, reap = r.u32() != 0;
    const uint32_t n = r.u32();
    if (!r.ok() || n == 0 || n > MAXIMUM_WAIT_OBJECTS) return ERROR_INVALID_PARAMETER;
    std::vector<Held*> objs;
    for (uint32_t i = 0; i < n; ++i) {
        Held* h = c.find(r.u32());
        // A kind without a signalled operation cannot be waited on. One bad id refuses the whole
        // request before anything is tested or taken.
        if (!r.ok() || !h || !kind_ops(h->kind).signalled) return ERROR_INVALID_HANDLE;
        if (!(h->access & SYNCHRONIZE)) return ERROR_ACCESS_DENIED;
        objs.push_back(h);
    }
    ns::Table* t = c.t;
    // One hold of the lock covers reading the wake values, testing, taking and counting sleepers,
    // so no change made under the lock falls between these steps.
    ns::Lock lock(t);
    if (reap) ns::reap_dead_holders(t);
    std::vector<uint32_t> seqs(n);
    std::vector<ns::Entry*> entries(n);
    for (uint32_t i = 0; i < n; ++i) {
        entries[i] = ns::entry(t, objs[i]->ref);
        // Read from the slot directly and not through entry(), which gives null for a freed slot;
        // the wake word is still there in that case.
        seqs[i] = load_seq(ns::wake_ref(&t->entries[objs[i]->ref.index]));
    }
    auto is_signalled = [&](uint32_t i) {
        return entries[i] && kind_ops(objs[i]->kind).signalled(*entries[i], tid);
    };
    uint32_t index = UINT32_MAX;
    bool abandoned = false;
    if (satisfy) {
        if (all) {
            bool every = true;
            // Tests every object before any is taken. Taking them one by one would leave some
            // consumed when a later one turns out not to be signalled.
            for (uint32_t i = 0; i < n && every; ++i) every = is_signalled(i);
            if (every) {
                // |= evaluates satisfy each time; with || the objects after the first abandoned
                // mutex would be left untaken.
                for (uint32_t i = 0; i < n; ++i) abandoned |= kind_ops(objs[i]->kind).satisfy(*entries[i], tid);
                index = 0;
            }
        } else {
            // The lowest signalled index wins and the rest are untouched: if objects 1 and 2 are
            // signalled, 1 is taken and 2 stays as it is.
            for (uint32_t i = 0; i < n && index == UINT32_MAX; ++i)
                if (is_signalled(i)) {
                    abandoned = kind_ops(objs[i]->kind).satisfy(*entries[i], tid);
                    index = i;
                }
        }
    }
    if (index == UINT32_MAX && sleep) {
        // Counted as a sleeper, so that whoever changes the object wakes
        // the client, which cannot count itself in a table it only reads.
        auto& words = c.sleeping[tid];
        // An object listed twice is counted twice and recorded twice, so wake_up subtracts the
        // same number again.
        for (uint32_t i = 0; i < n; ++i) {
            WakeWord* w = &t->entries[objs[i]->ref.index].wake;
            __atomic_add_fetch(&w->sleepers, 1, __ATOMIC_SEQ_CST);
            words.push_back(w);
        }
    }
    reply.u32(index).u32(abandoned).u32(n);
    for (uint32_t s : seqs) reply.u32(s);
    return 0;
}

}  // namespace

// Serves one connection until it ends and closes fd on every way out. The acting client is set per
// calling thread, so connections served at the same time each need a thread of their own.
void serve(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    Writer hello(kHello);
    ns::Table* t = ns::table();
    DWORD error = 0;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) error = ERROR_ACCESS_DENIED;
    else if (!t) error = GetLastError() ? GetLastError() : ERROR_NO_SYSTEM_RESOURCES;
    else if (ns::brokered(t)) error = ERROR_ACCESS_DENIED;  // a manager that may not write the table itself
    static std::atomic<uint32_t> connections{0};
    Client c{t, ns::Acting{cred.pid, 0, cred.uid, ns::process_start_time(cred.pid), ++connections}, cred.gid, {}, 1, {}};
    // A start time of 0 means the process is already gone. Holder slots tell processes apart by
    // pid and start time, so nothing could be recorded for it.
    if (!error && c.who.start_time == 0) error = ERROR_ACCESS_DENIED;
    hello.u32(error);
    if (!scm::send_message(fd, hello) || error) {
        close(fd);
        return;
    }
    std::vector<uint8_t> msg;
    while (scm::receive_message(fd, &msg)) {
        Reader r(std::move(msg));
        const uint32_t op = r.u32();
        const uint32_t tid = r.u32();
        Writer reply(op);
        Writer body(0);
        c.who.tid = tid;
        // Must come before the handlers: holder slots, mutex ownership, quotas and access checks
        // below follow the acting client instead of the manager's own process.
        ns::act_for(&c.who);
        // A thread that sends a request is awake, so its sleeper counts from an earlier kTry end
        // here, whatever the new request is.
        c.wake_up(tid);
        DWORD result = ERROR_INVALID_FUNCTION;
        // A message too short for op and thread id still gets an answer, ERROR_INVALID_FUNCTION,
        // and the connection goes on.
        if (r.ok()) switch (op) {
            case kAcquire: result = serve_acquire(c, r, body); break;
            case kClose:
            case kDuplicate: {
                const uint32_t id = r.u32();
                Held* h = c.find(id);
                if (!r.ok() || !h) {
                    result = ERROR_INVALID_HANDLE;
                    break;
                }
                ns::Lock lock(t);
                if (op == kDuplicate) {
                    // The count rises only when the table took the reference, so the two stay
                    // equal.
                    result = ns::add_holder(t, h->ref) ? (++h->count, 0) : ERROR_NO_SYSTEM_RESOURCES;
                } else {
                    ns::release_holder(t, h->ref);
                    // erase destroys the Held that h points to, so its ref is used before this and
                    // h not after it.
                    if (--h->count == 0) c.held.erase(id);
                    result = 0;
                }
                break;
            }
            case kChange: result = serve_change(c, r, body); break;
            case kTry: result = serve_try(c, r, body, tid); break;
            case kAbandon: {
                std::vector<WakeRef> wakes;
                {
                    ns::Lock lock(t);
                    for (auto& [id, h] : c.held) {
                        ns::Entry* e = ns::entry(t, h.ref);
                        const KindOps& ops = kind_ops(h.kind);
                        if (!e || !ops.owner) continue;
                        const Owner o = ops.owner(*e);
                        // Both ids must match: the client's other threads may own mutexes among
                        // the same held objects, and those stay owned.
                        if (o.pid != c.who.pid || o.tid != tid) continue;
                        ops.abandon(*e);
                        wakes.push_back(ns::wake_ref(e));
                    }
                }
                // The wake words were gathered under the lock and are notified after it is
                // released, as in serve_change.
                for (WakeRef w : wakes) notify(w);
                result = 0;
                break;
            }
            default: break;
        }
        ns::act_for(nullptr);
        reply.u32(result);
        // The answer's fields follow its error word.
        const auto& b = body.data();
        std::vector<uint8_t> out(reply.data());
        // body was started with a placeholder op word, which is skipped here. A kChange that
        // succeeds thus answers op, 0 and the previous count; one that fails answers just op and
        // the error.
        if (!result) out.insert(out.end(), b.begin() + sizeof(uint32_t), b.end());
        // MSG_NOSIGNAL turns a vanished client into a failed send; without it SIGPIPE could end
        // the whole manager. A failed or partial send ends the loop and leads to the cleanup
        // below.
        if (out.size() > scm::kMaxMessage || send(fd, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size()))
            break;
    }
    // The client ended (or exec'd): what it held and owned goes, and it
    // sleeps nowhere any more.
    ns::act_for(&c.who);
    {
        // Runs with the client still set as acting, since release_client drops the holdings of
        // whichever client that is.
        ns::Lock lock(t);
        ns::release_client(t);
    }
    ns::act_for(nullptr);
    // Takes back the counts of threads that were asleep when the connection ended. Left in place,
    // they would make these words look slept on for as long as the table exists.
    for (auto& [tid, words] : c.sleeping)
        for (WakeWord* w : words) __atomic_sub_fetch(&w->sleepers, 1, __ATOMIC_SEQ_CST);
    close(fd);
}

}  // namespace platform::broker
