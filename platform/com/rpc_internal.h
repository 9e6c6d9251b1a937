// Shared parts of the cross-process call path: the frame layout on the
// socket, frame reading and writing, the interface table, and the hooks
// between the client half (rpc_client.cpp) and the server half
// (rpc_server.cpp).
#pragma once
#include <platform/registry.h>
#include <platform/rpc.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <vector>

#include "wake_word.h"

namespace platform::rpc {

// Larger frames are refused and their connection closed: far above any
// image buffer a caller hands over, far below what would exhaust memory.
constexpr uint32_t kMaxFrame = 64u << 20;

enum Kind : uint16_t {
    kBind = 1,     // payload: clsid, iid; answer: an interface
    kCall = 2,     // object, method; payload: arguments
    kRelease = 3,  // object
    kQuery = 4,    // object; payload: iid; answer: an interface
    // The same three the other way, from a server to an object its client
    // handed over, while that client waits for the answer to its own call.
    kCallBack = 5,
    kReleaseBack = 6,
    kQueryBack = 7,
    kReply = 0x80  // value: the HRESULT; payload: [out] arguments
};

// Every frame starts with this, in the machine's own byte order (both ends
// run on the same machine). size counts the bytes after the header.
struct Header {
    uint32_t size;
    uint16_t kind;
    uint16_t flags;
    uint32_t object;
    uint32_t value;  // the method number, or the reply's HRESULT
};
// One layout for 32-bit and 64-bit processes.
static_assert(sizeof(Header) == 16 && offsetof(Header, kind) == 4 && offsetof(Header, flags) == 6 &&
              offsetof(Header, object) == 8 && offsetof(Header, value) == 12);

// kTagInterface: an object of the server, by its id on the connection;
// kTagClientObject: an object of the client, by its id on the client's
// channel (either end may name one: the client hands it over, the server
// hands it back).
enum Tag : uint8_t { kTagLong = 1, kTagDword, kTagGuid, kTagBstr, kTagVariant, kTagInterface, kTagClientObject };
constexpr uint32_t kNullBstr = 0xFFFFFFFFu;

// Fills in the header at the front of a writer's buffer.
void seal(std::vector<uint8_t>& frame, uint16_t kind, uint32_t object, uint32_t value);

// Writes all of it; false when the peer is gone.
bool send_all(int fd, const uint8_t* data, size_t size);

// Bytes read from a socket and not yet consumed: one read usually brings a
// whole small frame, sometimes the start of the next.
struct RecvBuffer {
    std::vector<uint8_t> data = std::vector<uint8_t>(64 * 1024);
    size_t start = 0;
    size_t end = 0;
};

// Reads one frame. 1: a frame; 0: the peer closed between frames; -1:
// error, truncation or a frame that breaks the rules.
int read_frame(int fd, RecvBuffer& in, Header* h, std::vector<uint8_t>* payload);

// A frame taken from a socket as its bytes arrive, without ever waiting for
// the rest: what a server's apartment reads between its messages.
struct PartialFrame {
    RecvBuffer in;
    Header h{};
    bool have_header = false;
    std::vector<uint8_t> payload;  // grown as the frame arrives
    size_t got = 0;                // bytes of the payload so far
    bool empty() const { return !have_header && in.start == in.end; }
};
// Reads what has arrived. 1: a whole frame, moved to *h and *payload; 0:
// not all of one yet; 2: the peer closed between frames; -1: error,
// truncation or a frame that breaks the rules.
int read_frame_now(int fd, PartialFrame& f, Header* h, std::vector<uint8_t>* payload);

// A page an apartment shares with its clients: a client moves its word
// after each part of a frame it sends, which wakes the apartment wherever
// its thread waits for messages. The page is sealed at one size, so no
// process holding it can shrink it under another; the word only ever
// prompts the apartment to look, so a client that moves it for nothing
// costs the apartment a look and nothing else.
class Bell {
public:
    // A new page (server). Null when the system gives none.
    static std::shared_ptr<Bell> make();
    // The page a server sent (client); takes the descriptor. Null when it
    // is not such a page.
    static std::shared_ptr<Bell> adopt(int fd);
    ~Bell();
    Bell(const Bell&) = delete;
    Bell& operator=(const Bell&) = delete;
    int fd() const { return fd_; }
    WakeRef word() const { return {word_, true}; }
    // Moves the word and wakes the apartment.
    void ring();

private:
    Bell() = default;
    int fd_ = -1;
    WakeWord* word_ = nullptr;
};

// send_all, with the descriptor pass_fd travelling beside the first bytes.
bool send_all_passing(int fd, const uint8_t* data, size_t size, int pass_fd);
// send_all that rings the bell after each part the socket takes, so that
// the apartment drains a frame larger than the socket holds.
bool send_all_ringing(int fd, const uint8_t* data, size_t size, Bell& bell);
// Waits for and reads what the peer sends next into the buffer, taking a
// descriptor that travels with it (*passed, else left -1). As recv.
ssize_t recv_passed(int fd, RecvBuffer& in, int* passed);

struct InterfaceEntry {
    RpcProxyFactory proxy = nullptr;
    RpcStubFunction stub = nullptr;
};
// The pair for iid: registered in this process, else found through the
// registry (and then kept in the table). S_OK, or why there is none.
HRESULT lookup_interface(REFIID iid, InterfaceEntry* out);
inline bool find_interface(REFIID iid, InterfaceEntry* out) { return SUCCEEDED(lookup_interface(iid, out)); }
// The registry's half of lookup_interface (rpc_registry.cpp).
HRESULT registered_interface(REFIID iid, InterfaceEntry* out);

// Client side.
struct Channel : std::enable_shared_from_this<Channel> {
    int fd = -1;
    std::mutex mu;
    bool dead = false;
    RecvBuffer in;
    // The server apartment's bell, from the answer to the bind.
    std::shared_ptr<Bell> bell;
    // The thread waiting in transact, which also runs what the server calls
    // on this client's objects meanwhile.
    std::atomic<std::thread::id> owner{};
    ~Channel();
    // Sends a sealed frame and waits for the answer, running the server's
    // calls on this client's objects that come before it. S_OK, or
    // RPC_E_DISCONNECTED once the server is gone.
    HRESULT transact(std::vector<uint8_t>& frame, Header* reply, std::vector<uint8_t>* payload);
    // The bind: as transact, and takes the bell that comes with the answer.
    HRESULT bind(std::vector<uint8_t>& frame, Header* reply, std::vector<uint8_t>* payload);

    // The client's objects handed to the server on this channel, each with
    // one reference held for the server until it releases it or the
    // channel ends (rpc_callback.cpp).
    HRESULT export_object(REFIID iid, IUnknown* object, uint32_t* id);
    // A reference to riid of an exported object, for its own process.
    HRESULT exported(uint32_t id, REFIID riid, void** ppv);

private:
    struct Export {
        IUnknown* itf = nullptr;
        RpcStubFunction stub = nullptr;
    };
    // Runs one call of the server on an exported object and answers it.
    bool answer_back(const Header& h, const std::vector<uint8_t>& payload);
    std::mutex exports_mu;
    std::unordered_map<uint32_t, Export> exports;
    uint32_t next_export = 1;
};

// A string value of a key under HKEY_CLASSES_ROOT, in the process's view of
// the registry or the one view names (KEY_WOW64_32KEY, KEY_WOW64_64KEY);
// false when it is missing, of another type or empty.
bool classes_string(const std::wstring& key, LPCWSTR value, std::wstring* out, REGSAM view = 0);

}  // namespace platform::rpc

namespace platform {

// A proxy's object: one of a server reached through channel, or (caller
// set) one of a client that handed it to this server.
struct RpcBinding {
    std::shared_ptr<rpc::Channel> channel;
    uint32_t id = 0;
    IID iid{};
    std::weak_ptr<RpcConnection> caller;
};

namespace rpc {
struct Object {
    IUnknown* itf = nullptr;
    RpcStubFunction stub = nullptr;
};
}  // namespace rpc

// The server's side of one client connection.
struct RpcConnection : std::enable_shared_from_this<RpcConnection> {
    int fd = -1;
    DWORD pid = 0;
    DWORD uid = DWORD(-1);
    // Apartment-thread state (the connection's own thread uses the frame
    // only for the bind, before the apartment sees the connection).
    std::unordered_map<uint32_t, rpc::Object> objects;
    uint32_t next_id = 1;
    bool ended = false;
    rpc::PartialFrame frame;
    // At most one call of a connection is queued or running, so a client
    // that sends without waiting for answers cannot pile up work.
    bool busy = false;
    // The answer to the bind brings the client the apartment's bell.
    std::shared_ptr<rpc::Bell> bell_to_send;
    // The buffer of the last call's arguments, handed back for the next one.
    std::vector<uint8_t> spare;
    // Set by the connection's thread when the client has gone.
    std::atomic<bool> peer_gone{false};
    // The client's objects this server let go of while the client was not
    // in a call: told to the client at its next call.
    std::mutex back_mu;
    std::vector<uint32_t> back_releases;

    ~RpcConnection();
};

namespace rpc {
// A proxy for the object of a new binding (taken over, also on failure),
// answered for riid.
HRESULT make_proxy_for(RpcBinding* binding, REFIID riid, void** ppv);
// A proxy for object id on channel, of the interface the server sent
// (wire_iid), answered for riid.
HRESULT make_proxy(const std::shared_ptr<Channel>& channel, uint32_t id, REFIID wire_iid, REFIID riid, void** ppv);
// Server side: records an object handed to the connection's client.
HRESULT connection_add_object(RpcConnection* conn, REFIID iid, IUnknown* object, uint32_t* id);

// Objects of a server's clients (rpc_callback.cpp). A proxy in the server
// for the client object id (of interface wire_iid), answered for riid.
HRESULT make_caller_proxy(const std::shared_ptr<RpcConnection>& conn, uint32_t id, REFIID wire_iid, REFIID riid,
                          void** ppv);
// Whether the calling thread runs a call of conn's client now: only then
// may the server call that client's objects, as the client waits for its
// answer and runs them meanwhile.
bool in_call_of(const RpcConnection* conn);
// Sends a frame to the client of conn, during its call, and waits for the
// answer (rpc_server.cpp).
HRESULT caller_transact(RpcConnection& conn, std::vector<uint8_t>& frame, Header* reply,
                        std::vector<uint8_t>* payload);
// Tells the client of conn the releases of its objects kept back for its
// next call; on the apartment thread, during that call.
void flush_back_releases(RpcConnection& conn);
// What a proxy of this process answers to QueryInterface with this IID: its
// binding, with no reference taken (no other object answers it).
extern const IID kIidProxyBinding;
// The binding behind a proxy of this process, or null for another object.
RpcBinding* binding_of(IUnknown* object);
// Sends a frame for a proxy's object and waits for the answer: to its
// server, or back to its client. The frame is sealed here.
HRESULT binding_transact(RpcBinding* b, std::vector<uint8_t>& frame, uint16_t kind, uint32_t value, Header* reply,
                         std::vector<uint8_t>* payload);
// A proxy's last reference went: the object is released on its side.
void binding_release(RpcBinding* b);

// The hook bodies.
HRESULT get_class_object(REFCLSID clsid, REFIID riid, void** out);
HRESULT publish(REFCLSID clsid, IUnknown* class_object, DWORD flags, DWORD cookie);
void withdraw(DWORD cookie);
void apartment_closed();

// Call security (com_security.cpp). Whether the account uid may use the
// objects of a connection that binds clsid: S_OK or E_ACCESSDENIED.
HRESULT connection_access(uint32_t uid, REFCLSID clsid);
// Whether this process's account may start the server of an AppID (its
// LaunchPermission): S_OK or E_ACCESSDENIED.
HRESULT launch_access(const std::wstring& appid);
// The process serves a class from now on: CoInitializeSecurity is too late.
void security_seal();

// Where servers record the classes they serve: one file per class naming
// the server's socket.
std::string classes_dir();
std::string guid_string(REFGUID g);  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
}  // namespace rpc

}  // namespace platform
