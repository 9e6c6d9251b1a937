// The client half of the call path: connections to servers, proxies and
// their calls, and activation (finding the running server of a class, or
// starting it from its LocalServer32 program or its AppID's service).
#include <platform/files.h>
#include <platform/modules.h>
#include <platform/registry.h>
#include <platform/synch.h>
#include <platform/threads.h>
#include <platform/timeapi.h>
#include <platform/utf.h>
#if __has_include(<platform/winsvc.h>)
#include <platform/winsvc.h>
#define RPC_HAVE_SERVICES 1
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "root.h"
#include "rpc_internal.h"

namespace platform {
namespace rpc {

Channel::~Channel() {
    if (fd >= 0) close(fd);
    for (auto& [id, e] : exports) e.itf->Release();
}

HRESULT Channel::transact(std::vector<uint8_t>& frame, Header* reply, std::vector<uint8_t>* payload) {
    // An object of this client that the server calls back may not call the
    // server again: the server's apartment waits for its answer.
    if (owner.load() == std::this_thread::get_id()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
    std::lock_guard lock(mu);
    if (dead) return RPC_E_DISCONNECTED;
    owner = std::this_thread::get_id();
    // The calling thread sends, rings the server apartment's bell, and then
    // sleeps in the read until the answer comes: no other thread stands
    // between it and the socket, nor between the socket and the apartment.
    // Before the answer the server may call objects this client handed it;
    // they run here, on the waiting thread. A well-behaved server sends
    // nothing else, so anything unexpected ends the connection.
    bool ok =
        bell ? send_all_ringing(fd, frame.data(), frame.size(), *bell) : send_all(fd, frame.data(), frame.size());
    while (ok) {
        ok = read_frame(fd, in, reply, payload) == 1;
        if (!ok || reply->kind == kReply) break;
        ok = answer_back(*reply, *payload);
    }
    owner = std::thread::id();
    if (!ok || in.start != in.end) {
        dead = true;
        shutdown(fd, SHUT_RDWR);
        return RPC_E_DISCONNECTED;
    }
    return S_OK;
}

HRESULT Channel::bind(std::vector<uint8_t>& frame, Header* reply, std::vector<uint8_t>* payload) {
    std::lock_guard lock(mu);
    if (dead) return RPC_E_DISCONNECTED;
    // The answer's first bytes bring the apartment's bell with them.
    int passed = -1;
    bool ok = send_all(fd, frame.data(), frame.size()) && recv_passed(fd, in, &passed) > 0;
    if (passed >= 0) {
        bell = Bell::adopt(passed);
        ok = ok && bell;
    }
    if (!ok || read_frame(fd, in, reply, payload) != 1 || reply->kind != kReply || in.start != in.end ||
        (SUCCEEDED(HRESULT(reply->value)) && !bell)) {
        dead = true;
        shutdown(fd, SHUT_RDWR);
        return RPC_E_DISCONNECTED;
    }
    return S_OK;
}

HRESULT make_proxy_for(RpcBinding* binding, REFIID riid, void** ppv) {
    *ppv = nullptr;
    InterfaceEntry entry;
    HRESULT hr = lookup_interface(binding->iid, &entry);
    void* p = nullptr;
    if (SUCCEEDED(hr)) hr = entry.proxy(binding, &p);
    if (FAILED(hr) || !p) {
        // The factory did not take the binding over: the object's side lets go.
        binding_release(binding);
        delete binding;
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    auto* unk = static_cast<IUnknown*>(p);
    if (riid == binding->iid || riid == IID_IUnknown) {
        *ppv = p;
        return S_OK;
    }
    hr = unk->QueryInterface(riid, ppv);
    unk->Release();
    return hr;
}

HRESULT make_proxy(const std::shared_ptr<Channel>& channel, uint32_t id, REFIID wire_iid, REFIID riid, void** ppv) {
    return make_proxy_for(new RpcBinding{channel, id, wire_iid, {}}, riid, ppv);
}

}  // namespace rpc

// ---- proxies ------------------------------------------------------------------

RpcProxyBase::RpcProxyBase(RpcBinding* binding) : binding_(binding) {}

RpcProxyBase::~RpcProxyBase() {
    if (binding_) {
        rpc::binding_release(binding_);
        delete binding_;
    }
}

ULONG RpcProxyBase::proxy_release() {
    ULONG n = refs_.fetch_sub(1) - 1;
    if (n == 0) delete this;
    return n;
}

HRESULT RpcProxyBase::proxy_query_interface(IUnknown* self, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == binding_->iid) {
        proxy_add_ref();
        *ppv = self;
        return S_OK;
    }
    // The call path's own question, answered without a reference.
    if (riid == rpc::kIidProxyBinding) {
        *ppv = binding_;
        return S_OK;
    }
    rpc::InterfaceEntry entry;
    if (!rpc::find_interface(riid, &entry)) return E_NOINTERFACE;
    RpcWriter w;
    w.put_guid(riid);
    rpc::Header h;
    std::vector<uint8_t> payload;
    HRESULT hr = rpc::binding_transact(binding_, w.buffer(), rpc::kQuery, 0, &h, &payload);
    if (FAILED(hr)) return hr;
    hr = HRESULT(h.value);
    if (FAILED(hr)) return hr;
    RpcReader r(payload.data(), payload.size());
    r.set_binding(binding_);
    if (!r.get_interface(riid, ppv) || !r.finish() || !*ppv) {
        if (*ppv) static_cast<IUnknown*>(*ppv)->Release();
        *ppv = nullptr;
        return RPC_E_INVALID_DATA;
    }
    return hr;
}

// ---- calls ---------------------------------------------------------------------

RpcCall::RpcCall(RpcProxyBase* proxy, ULONG method) : binding_(proxy->binding()), method_(method) {
    in_.set_binding(binding_);
}

RpcCall::~RpcCall() = default;

bool RpcCall::invoke() {
    if (FAILED(in_.status())) {
        hr_ = in_.status();
        return false;
    }
    rpc::Header h;
    hr_ = rpc::binding_transact(binding_, in_.buffer(), rpc::kCall, method_, &h, &reply_);
    if (FAILED(hr_)) return false;
    hr_ = HRESULT(h.value);
    // The server rejected the call before running it: nothing to read.
    if (h.flags & 1) return false;
    out_ = RpcReader(reply_.data(), reply_.size());
    out_.set_binding(binding_);
    replied_ = true;
    return true;
}

HRESULT RpcCall::finish() {
    if (replied_ && !out_.finish()) return FAILED(out_.error()) ? out_.error() : RPC_E_INVALID_DATA;
    return hr_;
}

namespace rpc {

std::string classes_dir() { return run_dir() + "/com/classes"; }

// ---- activation --------------------------------------------------------------------

namespace {

std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Activation asks again and again while it waits for a server: a refusal
// is logged once per process.
void tell_once(const std::string& text) {
    static std::mutex mu;
    static auto* told = new std::set<std::string>;
    std::lock_guard lock(mu);
    if (told->insert(text).second) fprintf(stderr, "platform: %s\n", text.c_str());
}

// A running class's record: its server's address, and (in *owner) the
// account that wrote it. Empty when there is none, or when it is no file.
std::string read_record(const std::string& path, unsigned* owner) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st;
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 4096) {
        *owner = st.st_uid;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) text.assign(buf, size_t(n));
    }
    close(fd);
    return text;
}

// Connects to a server address: a socket path, or "@name" in the abstract
// namespace. -1 with errno on failure.
int connect_to(const std::string& address) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    socklen_t len;
    if (!address.empty() && address[0] == '@') {
        if (address.size() > sizeof sa.sun_path) return errno = ENAMETOOLONG, -1;
        memcpy(sa.sun_path + 1, address.data() + 1, address.size() - 1);
        len = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    } else {
        if (address.empty() || address.size() >= sizeof sa.sun_path) return errno = ENOENT, -1;
        memcpy(sa.sun_path, address.data(), address.size());
        len = sizeof sa;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    for (;;) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0) return fd;
        if (errno != EINTR) break;
    }
    int e = errno;
    close(fd);
    errno = e;
    return -1;
}

// Asks a running server for the class object. *running is false when no
// live server serves the class (nothing recorded, a dead server's record,
// or a server that no longer has the class).
HRESULT bind_running(REFCLSID clsid, REFIID riid, void** out, bool* running) {
    *running = false;
    const std::string entry = classes_dir() + "/" + guid_string(clsid);
    unsigned owner = 0;
    std::string address = read_record(entry, &owner);
    if (address.empty()) return REGDB_E_CLASSNOTREG;
    // Only a server of an account that may serve this client counts: a
    // record or socket of another account is passed over as if none were
    // there (its own clients still use it), and a server of this client's
    // own is started; its record then replaces the other one.
    if (!trusted_peer(owner)) {
        tell_once(entry + " was written by account " + std::to_string(owner) +
                  ", which does not serve this client; its server is not used");
        return REGDB_E_CLASSNOTREG;
    }
    int fd = connect_to(address);
    if (fd < 0) {
        // The server died without withdrawing; forget it unless another
        // server has meanwhile taken the class over.
        if ((errno == ECONNREFUSED || errno == ENOENT) && read_text(entry) == address) unlink(entry.c_str());
        return REGDB_E_CLASSNOTREG;
    }
    ucred peer{};
    socklen_t peer_len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0 || peer.uid != owner) {
        // Someone else listens where the record's server did.
        tell_once(address + " is served by account " + std::to_string(peer.uid) + ", not by account " +
                  std::to_string(owner) + " that recorded it; not used");
        close(fd);
        return REGDB_E_CLASSNOTREG;
    }
    auto channel = std::make_shared<Channel>();
    channel->fd = fd;
    RpcWriter w;
    w.put_guid(clsid);
    w.put_guid(riid);
    seal(w.buffer(), kBind, 0, 0);
    Header h;
    std::vector<uint8_t> payload;
    if (FAILED(channel->bind(w.buffer(), &h, &payload))) return REGDB_E_CLASSNOTREG;
    HRESULT hr = HRESULT(h.value);
    if (hr == CO_E_OBJNOTREG) return REGDB_E_CLASSNOTREG;
    *running = true;
    if (FAILED(hr)) return hr;
    RpcBinding temp{channel, 0, riid, {}};
    RpcReader r(payload.data(), payload.size());
    r.set_binding(&temp);
    if (!r.get_interface(riid, out) || !r.finish() || !*out) {
        if (*out) static_cast<IUnknown*>(*out)->Release();
        *out = nullptr;
        return FAILED(r.error()) ? r.error() : RPC_E_INVALID_DATA;
    }
    return hr;
}

DWORD activation_timeout_ms(bool service) {
    if (const char* e = getenv("PLATFORM_COM_SERVER_TIMEOUT_MS")) {
        char* end = nullptr;
        unsigned long v = strtoul(e, &end, 10);
        if (end != e && *end == 0) return DWORD(v);
    }
    // A service may register its classes only after lengthy start-up work.
    return service ? 120000 : 30000;
}

// Serialises starting a class's server among the processes of the machine,
// so that simultaneous first clients start one server, not several.
class LaunchLock {
public:
    explicit LaunchLock(REFCLSID clsid) {
        std::string dir = run_dir() + "/com";
        make_shared_dir(dir);
        // One lock per account, open to its account alone: another account
        // holding it would otherwise hold up every activation of the class.
        fd_ = open((dir + "/launch-" + guid_string(clsid) + "." + std::to_string(geteuid()) + ".lock").c_str(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat st;
        if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
            close(fd_);  // not ours: the start goes on unserialised
            fd_ = -1;
        }
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~LaunchLock() {
        if (fd_ >= 0) close(fd_);
    }

private:
    int fd_ = -1;
};

#ifdef RPC_HAVE_SERVICES
// Whether the named service is stopped: once its start was accepted, a
// service that stops without registering its classes never will, however
// long its client waits (a library it needs may be damaged, or it failed
// its start-up work and said why in the event log).
bool service_stopped(const std::wstring& name) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return false;
    SC_HANDLE svc = OpenServiceW(scm, name.c_str(), SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    const bool stopped = svc && QueryServiceStatus(svc, &status) && status.dwCurrentState == SERVICE_STOPPED;
    if (svc) CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    return stopped;
}

bool start_service(const std::wstring& name) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return false;
    SC_HANDLE svc = OpenServiceW(scm, name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS);
    bool ok = false;
    if (svc) {
        ok = StartServiceW(svc, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
        CloseServiceHandle(svc);
    }
    CloseServiceHandle(scm);
    return ok;
}
#endif

}  // namespace

HRESULT get_class_object(REFCLSID clsid, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    bool running = false;
    HRESULT hr = bind_running(clsid, riid, out, &running);
    if (running) return hr;

    const std::wstring clsid_key = L"CLSID\\" + from_utf8(guid_string(clsid));
    std::wstring appid, service, program;
    // A local server runs in a process of its own, so it serves clients of
    // either bitness: the class is looked for in the client's view of the
    // registry first, then in the other one, as COM on 64-bit Windows does.
    const REGSAM other_view = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    for (REGSAM view : {REGSAM(0), other_view}) {
        appid.clear();
        service.clear();
        if (classes_string(clsid_key, L"AppID", &appid, view))
            classes_string(L"AppID\\" + appid, L"LocalService", &service);
#ifndef RPC_HAVE_SERVICES
        service.clear();
#endif
        if (!service.empty() || classes_string(clsid_key + L"\\LocalServer32", nullptr, &program, view)) break;
    }
    if (service.empty() && program.empty()) return REGDB_E_CLASSNOTREG;
    // A service's start is the service control manager's to allow; a
    // program this process starts itself is checked here.
    if (service.empty() && !appid.empty()) {
        HRESULT allowed = launch_access(appid);
        if (FAILED(allowed)) return allowed;
    }

    LaunchLock lock(clsid);
    hr = bind_running(clsid, riid, out, &running);
    if (running) return hr;

    HANDLE process = nullptr;
#ifdef RPC_HAVE_SERVICES
    if (!service.empty()) {
        if (!start_service(service)) return CO_E_SERVER_EXEC_FAILURE;
    } else
#endif
    {
        // Windows starts a local server with this switch so it knows it was
        // started for a client.
        std::wstring line = program + L" -Embedding";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // The server starts in the system folder, as Windows starts it, never
        // in the client's: that folder may be one any account writes to, and
        // the server searches its current folder for libraries.
        WCHAR windows[MAX_PATH], system[MAX_PATH];
        UINT n = GetSystemDirectoryW(system, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return CO_E_SERVER_EXEC_FAILURE;
        // A machine root made bare (by a test) may lack them yet.
        if (GetWindowsDirectoryW(windows, MAX_PATH) - 1u < MAX_PATH - 1u) CreateDirectoryW(windows, nullptr);
        CreateDirectoryW(system, nullptr);
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, system, &si, &pi))
            return CO_E_SERVER_EXEC_FAILURE;
        CloseHandle(pi.hThread);
        process = pi.hProcess;
    }

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(activation_timeout_ms(!service.empty()));
    DWORD pause = 1;
    [[maybe_unused]] unsigned service_looks = 0;
    hr = CO_E_SERVER_EXEC_FAILURE;
    for (;;) {
        HRESULT r = bind_running(clsid, riid, out, &running);
        if (running) {
            hr = r;
            break;
        }
        // A server that ended without registering will never register.
        if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            r = bind_running(clsid, riid, out, &running);
            if (running) hr = r;
            break;
        }
#ifdef RPC_HAVE_SERVICES
        // The manager is asked now and then, not at every look at the class.
        if (!service.empty() && pause == 20 && ++service_looks % 5 == 0 && service_stopped(service)) {
            r = bind_running(clsid, riid, out, &running);
            if (running) hr = r;
            break;
        }
#endif
        if (std::chrono::steady_clock::now() >= deadline) break;
        Sleep(pause);
        pause = std::min<DWORD>(pause * 2, 20);
    }
    if (process) CloseHandle(process);
    return hr;
}

}  // namespace rpc
}  // namespace platform
