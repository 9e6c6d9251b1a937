// The server half of the call path: the listening socket of a process that
// serves classes, and the hidden window through which each call runs on the
// message queue of the thread that registered the class (its single-threaded
// apartment), one at a time. A connection's own thread reads its bind and
// then only watches for the client going; its calls are read by the
// apartment thread itself, whose message functions look at the connections
// whenever a client rings the apartment's bell, so that a call wakes one
// thread of the server and not two. A connection that closes has its
// objects released there too (rundown).
#include <platform/threads.h>
#include <platform/winuser.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <poll.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "account_slots.h"
#include "queue_source.h"
#include "root.h"
#include "rpc_internal.h"

namespace platform {

namespace rpc {
namespace {

// The window message that carries a call to the apartment thread; the
// window is private to the call path, so any number would do.
constexpr UINT kMsgWork = WM_USER + 0x52;
constexpr wchar_t kWindowClass[] = L"PlatformRpcApartment";
// A client that stops reading its answers does not hold the apartment
// thread longer than this.
constexpr int kSendTimeoutSeconds = 30;

struct Registration {
    CLSID clsid{};
    IUnknown* object = nullptr;
    DWORD cookie = 0;
    HWND window = nullptr;
    std::shared_ptr<Bell> bell;  // of the window's apartment
    bool revoked = false;
};

struct Listener {
    std::string address;
    int fd = -1;
    std::atomic<bool> closing{false};
};

struct Work;

struct Globals {
    std::mutex mu;
    std::map<DWORD, std::shared_ptr<Registration>> regs;  // by cookie
    std::map<DWORD, HWND> windows;                        // apartment window per thread
    std::map<std::string, std::shared_ptr<Listener>> listeners;  // per run folder
    // Work posted to an apartment and not yet taken by it, owned here: a
    // message only names its work, so that work whose message is never
    // dispatched (the apartment's loop has ended) is still found and ended.
    std::map<HWND, std::list<Work*>> pending;
};

Globals& globals() {
    static Globals* g = new Globals;  // connection threads may outlive static destruction
    return *g;
}

}  // namespace
}  // namespace rpc

RpcConnection::~RpcConnection() {
    if (fd >= 0) close(fd);
}

namespace rpc {
namespace {

thread_local const RpcConnection* t_caller = nullptr;

struct Work {
    std::shared_ptr<RpcConnection> conn;
    Header h{};
    std::vector<uint8_t> payload;
    std::shared_ptr<Registration> reg;  // for a bind
};

constexpr size_t kKeptPayload = 16u << 20;

// What an apartment thread keeps of the call path: its window, its bell and
// the connections whose calls it reads. It is the thread's queue source:
// a ring of the bell makes the thread's message functions read what the
// connections sent and post each whole call to the window.
class Apartment final : public user::QueueSource {
public:
    HWND window = nullptr;
    std::shared_ptr<Bell> bell;
    std::vector<std::shared_ptr<RpcConnection>> connections;
    // A connection may have something to read that no ring announces: the
    // rest of what a client sent ahead, or its end.
    bool again = false;

    WakeRef word() const override { return bell->word(); }
    bool due() const override { return again || load_seq(bell->word()) != pumped_; }
    void pump() override;
    // Ends the window as the thread ends (see below).
    ~Apartment() override;

    void add(const std::shared_ptr<RpcConnection>& c) {
        if (std::find(connections.begin(), connections.end(), c) == connections.end()) connections.push_back(c);
        again = true;  // anything sent before the bind was answered
    }
    void remove(const std::shared_ptr<RpcConnection>& c) {
        connections.erase(std::remove(connections.begin(), connections.end(), c), connections.end());
    }

private:
    uint32_t pumped_ = 0;
    bool pumping_ = false;
};
thread_local Apartment t_apartment;

void reply(RpcConnection& c, RpcWriter& out, HRESULT hr, std::vector<uint8_t>* used = nullptr) {
    seal(out.buffer(), kReply, 0, uint32_t(hr));
    if (out.buffer().size() == sizeof(Header)) out.buffer()[6] = 1;  // flags: nothing to read
    // The apartment may take the connection's next call once this one is
    // answered; one the client sent ahead is already here unannounced.
    c.busy = false;
    if (!c.frame.empty() || c.peer_gone) t_apartment.again = true;
    if (used && used->capacity() <= kKeptPayload && used->capacity() > c.spare.capacity()) c.spare.swap(*used);
    // The thread that ran the call writes its answer, so the answer is out
    // before the apartment takes anything the call itself posted.
    const auto bell = std::move(c.bell_to_send);
    const bool sent = bell ? send_all_passing(c.fd, out.buffer().data(), out.buffer().size(), bell->fd())
                           : send_all(c.fd, out.buffer().data(), out.buffer().size());
    if (!sent) shutdown(c.fd, SHUT_RDWR);
}

void reply_error(RpcConnection& c, HRESULT hr) {
    RpcWriter out;
    reply(c, out, hr);
}

void run_rundown(RpcConnection& c) {
    c.ended = true;
    auto objects = std::move(c.objects);
    c.objects.clear();
    for (auto& [id, obj] : objects) obj.itf->Release();
}

// Hands out riid of an object the apartment already holds a reference to.
HRESULT answer_interface(RpcConnection& c, IUnknown* object, REFIID riid) {
    void* p = nullptr;
    HRESULT hr = object->QueryInterface(riid, &p);
    if (FAILED(hr)) return hr;
    RpcWriter out;
    out.set_connection(&c);
    HRESULT put = out.put_interface(riid, static_cast<IUnknown*>(p));
    static_cast<IUnknown*>(p)->Release();
    if (FAILED(put)) return put;
    reply(c, out, hr);
    return S_OK;
}

void run_work(Work& w) {
    RpcConnection& c = *w.conn;
    if (c.ended) return;
    const RpcConnection* saved = t_caller;
    t_caller = &c;
    switch (w.h.kind) {
        case kBind: {
            // From now on the apartment reads the connection's calls, and
            // the answer gives the client the bell it rings for them.
            t_apartment.add(w.conn);
            c.bell_to_send = w.reg->bell;
            RpcReader in(w.payload.data(), w.payload.size());
            GUID clsid, iid;
            in.get_guid(&clsid);
            in.get_guid(&iid);
            IUnknown* object = nullptr;
            {
                std::lock_guard lock(globals().mu);
                if (!w.reg->revoked) {
                    object = w.reg->object;
                    object->AddRef();
                }
            }
            if (!object) {
                reply_error(c, CO_E_OBJNOTREG);
                break;
            }
            HRESULT hr = answer_interface(c, object, iid);
            object->Release();
            if (FAILED(hr)) reply_error(c, hr);
            break;
        }
        case kCall: {
            auto it = c.objects.find(w.h.object);
            if (it == c.objects.end()) {
                reply_error(c, RPC_E_INVALID_OBJECT);
                break;
            }
            flush_back_releases(c);
            RpcReader in(w.payload.data(), w.payload.size());
            in.set_connection(&c);
            RpcWriter out;
            out.set_connection(&c);
            HRESULT hr = it->second.stub(it->second.itf, w.h.value, in, out);
            if (FAILED(out.status())) {
                // An [out] argument that cannot travel fails the whole call.
                RpcWriter empty;
                reply(c, empty, out.status(), &w.payload);
            } else {
                reply(c, out, hr, &w.payload);
            }
            break;
        }
        case kRelease: {
            auto it = c.objects.find(w.h.object);
            if (it == c.objects.end()) {
                reply_error(c, RPC_E_INVALID_OBJECT);
                break;
            }
            IUnknown* itf = it->second.itf;
            c.objects.erase(it);
            itf->Release();
            reply_error(c, S_OK);
            break;
        }
        case kQuery: {
            auto it = c.objects.find(w.h.object);
            RpcReader in(w.payload.data(), w.payload.size());
            GUID iid;
            if (it == c.objects.end()) {
                reply_error(c, RPC_E_INVALID_OBJECT);
            } else if (!in.get_guid(&iid) || !in.finish()) {
                reply_error(c, RPC_E_INVALID_DATA);
            } else {
                IUnknown* object = it->second.itf;
                object->AddRef();
                HRESULT hr = answer_interface(c, object, iid);
                object->Release();
                if (FAILED(hr)) reply_error(c, hr);
            }
            break;
        }
        default: reply_error(c, RPC_E_INVALID_DATA); break;
    }
    t_caller = saved;
}

// Takes the named work from the window's pending work; null when it is no
// longer there.
std::unique_ptr<Work> take_pending(HWND window, Work* named) {
    std::lock_guard lock(globals().mu);
    auto it = globals().pending.find(window);
    if (it == globals().pending.end()) return nullptr;
    for (auto w = it->second.begin(); w != it->second.end(); ++w) {
        if (*w != named) continue;
        it->second.erase(w);
        if (it->second.empty()) globals().pending.erase(it);
        return std::unique_ptr<Work>(named);
    }
    return nullptr;
}

LRESULT CALLBACK apartment_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kMsgWork && lp) {
        if (std::unique_ptr<Work> w = take_pending(hwnd, reinterpret_cast<Work*>(lp))) run_work(*w);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

bool post_work(HWND window, std::unique_ptr<Work>& w) {
    {
        std::lock_guard lock(globals().mu);
        globals().pending[window].push_back(w.get());
    }
    if (!PostMessageW(window, kMsgWork, 0, reinterpret_cast<LPARAM>(w.get()))) {
        // Not posted: nobody else can have taken it.
        take_pending(window, w.get()).release();
        return false;
    }
    w.release();
    return true;
}

// Ends the calling thread's apartment window: the window goes, so that no
// more work is posted to a queue that nobody reads; the calls still pending
// for it are answered as disconnected; and the apartment's connections are
// closed and what their clients still hold is released. The objects were
// made in this apartment and may lean on state that ends with it, so they
// are released here and now, never later by a connection's own thread.
void end_apartment_window(HWND window) {
    {
        std::lock_guard lock(globals().mu);
        auto it = globals().windows.find(GetCurrentThreadId());
        if (it != globals().windows.end() && it->second == window) globals().windows.erase(it);
    }
    DestroyWindow(window);
    std::list<Work*> left;
    const auto connections = std::move(t_apartment.connections);
    t_apartment.connections.clear();
    {
        std::lock_guard lock(globals().mu);
        auto it = globals().pending.find(window);
        if (it != globals().pending.end()) {
            left.swap(it->second);
            globals().pending.erase(it);
        }
    }
    for (Work* raw : left) {
        std::unique_ptr<Work> w(raw);
        reply_error(*w->conn, RPC_E_DISCONNECTED);
    }
    // Their clients find the connection closed at their next call.
    for (auto& c : connections) {
        shutdown(c->fd, SHUT_RDWR);
        run_rundown(*c);
    }
}

// Reads what the bound connections sent. Each whole call goes to the window
// as a message; a connection that ended, broke the rules or cannot have its
// call queued is closed and what its client held is released, here on the
// apartment thread, after the calls it sent before.
void Apartment::pump() {
    // Releasing objects runs their code, which may pump again.
    if (pumping_ || !bell) return;
    pumping_ = true;
    pumped_ = load_seq(bell->word());  // before reading: a later ring is seen
    again = false;
    const auto list = connections;
    for (const auto& c : list) {
        if (c->busy || c->ended) continue;
        if (!c->frame.have_header && c->frame.payload.capacity() == 0) c->frame.payload.swap(c->spare);
        auto w = std::make_unique<Work>();
        const int r = read_frame_now(c->fd, c->frame, &w->h, &w->payload);
        if (r == 0) continue;
        if (r == 1 && (w->h.kind == kCall || w->h.kind == kRelease || w->h.kind == kQuery)) {
            c->busy = true;
            w->conn = c;
            if (post_work(window, w)) continue;
            c->busy = false;
        }
        remove(c);
        shutdown(c->fd, SHUT_RDWR);
        run_rundown(*c);
    }
    pumping_ = false;
}

// Ends the apartment window of a thread other than the main thread as the
// thread ends (unless its last CoUninitialize has ended it already).
Apartment::~Apartment() {
    user::set_queue_source(nullptr);
    // The main thread ends with the process, which runs nothing more of
    // its objects; its pending work stays where it is, reachable.
    if (!window || gettid() == getpid()) return;
    end_apartment_window(std::exchange(window, nullptr));
}

// The registration serving a class in this process, newest first.
std::shared_ptr<Registration> find_registration(REFCLSID clsid) {
    std::lock_guard lock(globals().mu);
    for (auto it = globals().regs.rbegin(); it != globals().regs.rend(); ++it)
        if (it->second->clsid == clsid && !it->second->revoked) return it->second;
    return nullptr;
}

// Waits until the client has gone (or the apartment has closed the
// connection). Nothing the client sends wakes this thread.
void watch_for_end(const RpcConnection& c) {
    for (;;) {
        pollfd p{c.fd, POLLRDHUP, 0};
        int n = poll(&p, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) return;
    }
}

// A connection's own thread: reads the bind, settles who may call, hands
// the connection to the class's apartment, and then waits for the client's
// end to tell the apartment of it.
void serve_connection(std::shared_ptr<RpcConnection> c) {
    std::shared_ptr<Registration> reg;
    for (;;) {
        auto w = std::make_unique<Work>();
        // Into the connection's own buffer: whatever the client sent after
        // the bind stays there for the apartment.
        if (read_frame(c->fd, c->frame.in, &w->h, &w->payload) != 1) break;
        // A connection starts by naming the class it wants.
        if (w->h.kind != kBind) break;
        RpcReader r(w->payload.data(), w->payload.size());
        GUID clsid, iid;
        if (!r.get_guid(&clsid) || !r.get_guid(&iid) || !r.finish()) break;
        w->reg = find_registration(clsid);
        if (!w->reg) {
            reply_error(*c, CO_E_OBJNOTREG);
            continue;
        }
        // Who may call is settled here, once for the connection: every
        // later frame comes from the same peer.
        HRESULT allowed = connection_access(c->uid, clsid);
        if (FAILED(allowed)) {
            reply_error(*c, allowed);
            break;
        }
        c->busy = true;
        w->conn = c;
        reg = w->reg;
        if (!post_work(reg->window, w)) reg = nullptr;
        break;
    }
    if (!reg) {
        shutdown(c->fd, SHUT_RDWR);
        return;
    }
    watch_for_end(*c);
    c->peer_gone = true;
    reg->bell->ring();
}

void accept_loop(std::shared_ptr<Listener> l) {
    for (;;) {
        int fd = accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (l->closing) {
            if (fd >= 0) close(fd);
            close(l->fd);
            return;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        auto c = std::make_shared<RpcConnection>();
        c->fd = fd;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
            c->pid = DWORD(cred.pid);
            c->uid = DWORD(cred.uid);
        }
        // Each ordinary account gets a bounded number of connections; one
        // more is closed at once, never kept waiting. The count outlives the
        // process's exit handlers: a connection's thread may still give its
        // slot back while the process ends.
        static AccountSlots& slots = *new AccountSlots("a class's server", kConnectionsPerAccount);
        const unsigned uid = c->uid;
        if (!slots.take(uid)) {
            close(fd);
            continue;
        }
        timeval tv{kSendTimeoutSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        std::thread([c = std::move(c), uid]() mutable {
            serve_connection(std::move(c));
            slots.give(uid);
        }).detach();
    }
}

// This process's listening socket in the current machine root.
std::shared_ptr<Listener> listener_locked() {
    const std::string dir = run_dir() + "/com";
    auto& slot = globals().listeners[dir];
    if (slot) return slot;
    make_shared_dir(dir);
    sweep_dead_process_sockets(dir);
    auto l = std::make_shared<Listener>();
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string path = dir + "/" + std::to_string(getpid()) + ".sock";
    socklen_t len;
    if (path.size() < sizeof sa.sun_path) {
        free_socket_name(path);  // left by a dead process that had our id, or put in our way
        memcpy(sa.sun_path, path.data(), path.size());
        len = sizeof sa;
        l->address = path;
    } else {
        // A root too deep for a socket path: a name in the abstract
        // namespace, made unique per root and process.
        std::string name = "platform-rpc-" + std::to_string(std::hash<std::string>()(dir)) + "-" +
                           std::to_string(getpid());
        memcpy(sa.sun_path + 1, name.data(), name.size());
        len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        l->address = "@" + name;
    }
    l->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l->fd < 0) return nullptr;
    if (bind(l->fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(l->fd, 64) != 0) {
        close(l->fd);
        return nullptr;
    }
    // Every local user may call, as every local caller may on Windows.
    if (l->address[0] != '@') chmod(path.c_str(), 0666);
    std::thread(accept_loop, l).detach();
    slot = l;
    return l;
}

HWND apartment_window_locked() {
    DWORD tid = GetCurrentThreadId();
    auto it = globals().windows.find(tid);
    if (it != globals().windows.end() && IsWindow(it->second)) return it->second;
    if (!t_apartment.bell) t_apartment.bell = Bell::make();
    if (!t_apartment.bell) return nullptr;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = apartment_proc;
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);  // fails harmlessly once it exists
    HWND w = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (w) {
        globals().windows[tid] = w;
        t_apartment.window = w;
        user::set_queue_source(&t_apartment);
    }
    return w;
}

std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

bool in_call_of(const RpcConnection* conn) { return conn && t_caller == conn; }

HRESULT caller_transact(RpcConnection& c, std::vector<uint8_t>& frame, Header* reply,
                        std::vector<uint8_t>* payload) {
    if (c.ended || c.peer_gone) return RPC_E_DISCONNECTED;
    // The client waits for the answer to its call and reads this on the
    // way; the connection is busy, so its answer is read here and nowhere
    // else.
    if (send_all(c.fd, frame.data(), frame.size())) {
        for (;;) {
            const int r = read_frame_now(c.fd, c.frame, reply, payload);
            if (r == 1 && reply->kind == kReply) return S_OK;
            if (r != 0) break;
            pollfd p{c.fd, POLLIN | POLLRDHUP, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
        }
    }
    shutdown(c.fd, SHUT_RDWR);
    return RPC_E_DISCONNECTED;
}

void apartment_closed() {
    if (HWND window = std::exchange(t_apartment.window, nullptr)) {
        user::set_queue_source(nullptr);
        end_apartment_window(window);
    }
}

HRESULT connection_add_object(RpcConnection* conn, REFIID iid, IUnknown* object, uint32_t* id) {
    InterfaceEntry entry;
    HRESULT found = lookup_interface(iid, &entry);
    if (FAILED(found)) return found;
    if (conn->ended) return RPC_E_DISCONNECTED;
    object->AddRef();
    *id = conn->next_id++;
    conn->objects[*id] = Object{object, entry.stub};
    return S_OK;
}

HRESULT publish(REFCLSID clsid, IUnknown* class_object, DWORD flags, DWORD cookie) {
    (void)flags;
    if (!class_object) return E_INVALIDARG;
    security_seal();
    std::string address;
    auto reg = std::make_shared<Registration>();
    {
        std::lock_guard lock(globals().mu);
        auto l = listener_locked();
        HWND window = apartment_window_locked();
        if (!l || !window) return E_OUTOFMEMORY;
        address = l->address;
        reg->clsid = clsid;
        reg->object = class_object;
        reg->cookie = cookie;
        reg->window = window;
        reg->bell = t_apartment.bell;
        class_object->AddRef();
        globals().regs[cookie] = reg;
    }
    // Clients find the class through its record; it is replaced in one step
    // so that a client never reads half of it.
    const std::string dir = classes_dir();
    make_shared_dir(dir);
    const std::string entry = dir + "/" + guid_string(clsid);
    if (!replace_shared_file(entry, address)) {
        withdraw(cookie);
        return E_FAIL;
    }
    return S_OK;
}

void withdraw(DWORD cookie) {
    std::shared_ptr<Registration> reg;
    bool still_served = false;
    std::string address;
    {
        std::lock_guard lock(globals().mu);
        auto it = globals().regs.find(cookie);
        if (it == globals().regs.end()) return;
        reg = it->second;
        reg->revoked = true;
        globals().regs.erase(it);
        for (auto& [k, r] : globals().regs) still_served |= r->clsid == reg->clsid;
        auto l = globals().listeners.find(run_dir() + "/com");
        if (l != globals().listeners.end()) address = l->second->address;
        if (globals().regs.empty()) {
            // Nothing is served any more: no new client can connect, while
            // the connections of existing clients stay until they close.
            for (auto& [dir, listener] : globals().listeners) {
                listener->closing = true;
                if (listener->address[0] != '@') unlink(listener->address.c_str());
                shutdown(listener->fd, SHUT_RDWR);
            }
            globals().listeners.clear();
        }
    }
    if (!still_served) {
        const std::string entry = classes_dir() + "/" + guid_string(reg->clsid);
        if (!address.empty() && read_text(entry) == address) unlink(entry.c_str());
    }
    reg->object->Release();
}

}  // namespace rpc

DWORD RpcGetCallerProcessId() { return rpc::t_caller ? rpc::t_caller->pid : 0; }
DWORD RpcGetCallerUserId() { return rpc::t_caller ? rpc::t_caller->uid : DWORD(-1); }

}  // namespace platform

// A client that has gone cannot take the answer any more: a long call on its
// behalf may stop at its next look. Outside a call from another process there
// is no call to cancel.
extern "C" HRESULT WINAPI CoTestCancel(void) {
    const platform::RpcConnection* caller = platform::rpc::t_caller;
    if (!caller) return RPC_E_CALL_COMPLETE;
    return caller->peer_gone.load() || caller->ended ? RPC_E_CALL_CANCELED : RPC_S_CALLPENDING;
}
