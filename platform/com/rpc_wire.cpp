// The call path's wire format: argument encoding (RpcWriter/RpcReader),
// frames on the socket, and the table of interfaces that can cross.
#include <platform/utf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/socket.h>

#include "rpc_internal.h"

#ifndef RPC_X_NULL_REF_POINTER
#define RPC_X_NULL_REF_POINTER 1780L
#endif

namespace platform {

// ---- RpcWriter ------------------------------------------------------------

namespace {
// Each thread keeps the buffer of its last message for the next one, so a
// thread that sends large arrays again and again does not map, fault in
// and unmap fresh memory for every call.
constexpr size_t kKeptBuffer = 16u << 20;
// A thread's own objects may still send an answer while the thread ends
// (an apartment answering its pending calls), after the kept buffer has
// gone: the state, which has no destructor, tells that apart.
enum class SpareState : unsigned char { none, alive, gone };
thread_local SpareState t_spare_state = SpareState::none;
struct SpareBuffer {
    std::vector<uint8_t> buf;
    SpareBuffer() { t_spare_state = SpareState::alive; }
    ~SpareBuffer() { t_spare_state = SpareState::gone; }
};
std::vector<uint8_t>* spare_buffer() {
    if (t_spare_state == SpareState::gone) return nullptr;
    thread_local SpareBuffer spare;
    return &spare.buf;
}
}  // namespace

RpcWriter::RpcWriter() {
    if (auto* spare = spare_buffer()) buf_.swap(*spare);
    buf_.clear();
    buf_.reserve(256);
    buf_.resize(sizeof(rpc::Header));
}

RpcWriter::~RpcWriter() {
    auto* spare = spare_buffer();
    if (spare && buf_.capacity() <= kKeptBuffer && buf_.capacity() > spare->capacity()) buf_.swap(*spare);
}

void RpcWriter::raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
}

void RpcWriter::put_long(LONG v) {
    buf_.push_back(rpc::kTagLong);
    raw(&v, 4);
}

void RpcWriter::put_dword(DWORD v) {
    buf_.push_back(rpc::kTagDword);
    raw(&v, 4);
}

void RpcWriter::put_guid(REFGUID v) {
    buf_.push_back(rpc::kTagGuid);
    raw(&v, sizeof(GUID));
}

namespace {
void bstr_body(std::vector<uint8_t>& buf, BSTR v) {
    if (!v) {
        uint32_t n = rpc::kNullBstr;
        buf.insert(buf.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
        return;
    }
    std::vector<uint8_t> bytes = to_utf16le_bytes(std::wstring_view(v, SysStringLen(v)));
    uint32_t n = uint32_t(bytes.size() / 2);
    buf.insert(buf.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
    buf.insert(buf.end(), bytes.begin(), bytes.end());
}

// Bytes of the value of a fixed-size VARIANT type; 0 for none, -1 for a
// type that does not travel.
int fixed_size(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL: return 0;
        case VT_I1:
        case VT_UI1: return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL: return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
        case VT_R4: return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
        case VT_CY: return 8;
        default: return -1;
    }
}

bool byte_array_type(VARTYPE vt) { return vt == (VT_ARRAY | VT_UI1) || vt == (VT_ARRAY | VT_I1); }
constexpr USHORT kMaxDims = 32;
}  // namespace

void RpcWriter::put_bstr(BSTR v) {
    buf_.push_back(rpc::kTagBstr);
    bstr_body(buf_, v);
}

HRESULT RpcWriter::put_variant(const VARIANT* v) {
    if (!v) {
        if (status_ == S_OK) status_ = HRESULT_FROM_WIN32(RPC_X_NULL_REF_POINTER);
        return status_;
    }
    VARTYPE vt = v->vt;
    if (vt == VT_BSTR) {
        buf_.push_back(rpc::kTagVariant);
        raw(&vt, 2);
        bstr_body(buf_, v->bstrVal);
        return S_OK;
    }
    if (byte_array_type(vt)) {
        SAFEARRAY* sa = v->parray;
        if (sa && (sa->cbElements != 1 || sa->cDims == 0 || sa->cDims > kMaxDims)) {
            if (status_ == S_OK) status_ = DISP_E_BADVARTYPE;
            return DISP_E_BADVARTYPE;
        }
        buf_.push_back(rpc::kTagVariant);
        raw(&vt, 2);
        USHORT dims = sa ? sa->cDims : 0;
        raw(&dims, 2);
        size_t total = dims ? 1 : 0;
        for (USHORT i = 0; i < dims; ++i) total *= sa->rgsabound[i].cElements;
        buf_.reserve(buf_.size() + 8 * dims + total);
        for (USHORT i = 0; i < dims; ++i) {
            raw(&sa->rgsabound[i].cElements, 4);
            raw(&sa->rgsabound[i].lLbound, 4);
        }
        if (total) raw(sa->pvData, total);
        return S_OK;
    }
    int n = fixed_size(vt);
    if (n < 0) {
        if (status_ == S_OK) status_ = DISP_E_BADVARTYPE;
        return DISP_E_BADVARTYPE;
    }
    buf_.push_back(rpc::kTagVariant);
    raw(&vt, 2);
    // The value sits at the start of the union whatever its size.
    if (n) raw(&v->llVal, size_t(n));
    return S_OK;
}

HRESULT RpcWriter::put_interface(REFIID riid, IUnknown* object) {
    uint32_t id = 0;
    uint8_t tag = rpc::kTagInterface;
    if (object) {
        HRESULT hr = E_NOTIMPL;
        RpcBinding* b = rpc::binding_of(object);
        if (conn_ && b && !b->caller.expired()) {
            // A client's object goes back to its own client only.
            hr = b->caller.lock().get() == conn_ ? S_OK : E_NOINTERFACE;
            id = b->id;
            tag = rpc::kTagClientObject;
        } else if (conn_) {
            hr = rpc::connection_add_object(conn_, riid, object, &id);
        } else if (binding_ && binding_->channel) {
            hr = binding_->channel->export_object(riid, object, &id);
            tag = rpc::kTagClientObject;
        }
        if (FAILED(hr)) {
            if (status_ == S_OK) status_ = hr;
            return hr;
        }
    }
    buf_.push_back(tag);
    raw(&id, 4);
    raw(&riid, sizeof(IID));
    return S_OK;
}

// ---- RpcReader ------------------------------------------------------------

bool RpcReader::take(void* out, size_t n) {
    if (!ok_ || size_t(end_ - p_) < n) return ok_ = false;
    memcpy(out, p_, n);
    p_ += n;
    return true;
}

bool RpcReader::tag(uint8_t expected) {
    uint8_t t = 0;
    if (!take(&t, 1)) return false;
    if (t != expected) return ok_ = false;
    return true;
}

bool RpcReader::get_long(LONG* v) { return tag(rpc::kTagLong) && take(v, 4); }
bool RpcReader::get_dword(DWORD* v) { return tag(rpc::kTagDword) && take(v, 4); }
bool RpcReader::get_guid(GUID* v) { return tag(rpc::kTagGuid) && take(v, sizeof(GUID)); }

namespace {
bool read_bstr_body(const uint8_t*& p, const uint8_t* end, BSTR* v) {
    uint32_t n = 0;
    if (size_t(end - p) < 4) return false;
    memcpy(&n, p, 4);
    p += 4;
    if (n == rpc::kNullBstr) {
        *v = nullptr;
        return true;
    }
    if (size_t(end - p) / 2 < n) return false;
    std::wstring w = from_utf16le_bytes(p, size_t(n) * 2);
    p += size_t(n) * 2;
    *v = SysAllocStringLen(w.data(), UINT(w.size()));
    return *v != nullptr;
}
}  // namespace

bool RpcReader::get_bstr(BSTR* v) {
    BSTR out = nullptr;
    if (tag(rpc::kTagBstr) && !read_bstr_body(p_, end_, &out)) ok_ = false;
    if (v)
        *v = out;
    else
        SysFreeString(out);
    return ok_;
}

bool RpcReader::get_variant(VARIANT* v) {
    // Only the type and its value arrive; nothing else of the sender's
    // VARIANT (such as a value left in a VT_EMPTY) does.
    memset(v, 0, sizeof *v);
    VariantInit(v);
    VARTYPE vt = 0;
    if (!tag(rpc::kTagVariant) || !take(&vt, 2)) return false;
    if (vt == VT_BSTR) {
        BSTR s = nullptr;
        if (!read_bstr_body(p_, end_, &s)) return ok_ = false;
        v->vt = VT_BSTR;
        v->bstrVal = s;
        return true;
    }
    if (byte_array_type(vt)) {
        USHORT dims = 0;
        if (!take(&dims, 2) || dims > kMaxDims) return ok_ = false;
        if (dims == 0) {
            v->vt = vt;
            v->parray = nullptr;
            return true;
        }
        SAFEARRAYBOUND bounds[kMaxDims];
        uint64_t total = 1;
        for (USHORT i = 0; i < dims; ++i) {
            if (!take(&bounds[i].cElements, 4) || !take(&bounds[i].lLbound, 4)) return false;
            total *= bounds[i].cElements;
            if (total > size_t(end_ - p_)) return ok_ = false;
        }
        // SafeArrayCreate takes the bounds in dimension order, the reverse
        // of how the descriptor stores them.
        SAFEARRAYBOUND ordered[kMaxDims];
        for (USHORT i = 0; i < dims; ++i) ordered[i] = bounds[dims - 1 - i];
        SAFEARRAY* sa = SafeArrayCreate(vt & VT_TYPEMASK, dims, ordered);
        if (!sa) return ok_ = false;
        if (total) memcpy(sa->pvData, p_, size_t(total));
        p_ += total;
        v->vt = vt;
        v->parray = sa;
        return true;
    }
    int n = fixed_size(vt);
    if (n < 0) return ok_ = false;
    LONGLONG value = 0;
    if (n && !take(&value, size_t(n))) return false;
    v->vt = vt;
    memcpy(&v->llVal, &value, size_t(n));
    return true;
}

bool RpcReader::get_interface(REFIID riid, void** v) {
    if (v) *v = nullptr;
    uint8_t t = 0;
    uint32_t id = 0;
    IID wire{};
    if (!take(&t, 1) || (t != rpc::kTagInterface && t != rpc::kTagClientObject) || !take(&id, 4) ||
        !take(&wire, sizeof(IID)))
        return ok_ = false;
    if (id == 0) return true;
    // A server reads what its client sends, or answers to calls it made on
    // the client's objects; a client reads what its server sends.
    std::shared_ptr<RpcConnection> caller = conn_ ? conn_->shared_from_this()
                                            : binding_ ? binding_->caller.lock()
                                                       : nullptr;
    const bool client = !caller && binding_ && binding_->channel;
    void* p = nullptr;
    HRESULT hr;
    if (t == rpc::kTagInterface && client) {
        hr = rpc::make_proxy(binding_->channel, id, wire, riid, &p);
    } else if (t == rpc::kTagClientObject && caller) {
        hr = rpc::make_caller_proxy(caller, id, wire, riid, &p);
    } else if (t == rpc::kTagClientObject && client) {
        hr = binding_->channel->exported(id, riid, &p);
    } else {
        return ok_ = false;
    }
    if (FAILED(hr)) {
        error_ = hr;
        return ok_ = false;
    }
    if (v)
        *v = p;
    else
        static_cast<IUnknown*>(p)->Release();
    return true;
}

namespace rpc {

// ---- frames -----------------------------------------------------------------

void seal(std::vector<uint8_t>& frame, uint16_t kind, uint32_t object, uint32_t value) {
    Header h{uint32_t(frame.size() - sizeof(Header)), kind, 0, object, value};
    memcpy(frame.data(), &h, sizeof h);
}

bool send_all(int fd, const uint8_t* data, size_t size) {
    while (size) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

int read_frame(int fd, RecvBuffer& in, Header* h, std::vector<uint8_t>* payload) {
    auto fill = [&]() -> ssize_t {
        if (in.start == in.end) in.start = in.end = 0;
        if (in.end == in.data.size()) {
            memmove(in.data.data(), in.data.data() + in.start, in.end - in.start);
            in.end -= in.start;
            in.start = 0;
        }
        for (;;) {
            ssize_t n = recv(fd, in.data.data() + in.end, in.data.size() - in.end, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) in.end += size_t(n);
            return n;
        }
    };
    while (in.end - in.start < sizeof(Header)) {
        bool empty = in.end == in.start;
        ssize_t n = fill();
        if (n == 0 && empty) return 0;
        if (n <= 0) return -1;
    }
    memcpy(h, in.data.data() + in.start, sizeof(Header));
    in.start += sizeof(Header);
    if (h->size > kMaxFrame) return -1;
    size_t have = std::min<size_t>(in.end - in.start, h->size);
    payload->assign(in.data.begin() + ptrdiff_t(in.start), in.data.begin() + ptrdiff_t(in.start + have));
    in.start += have;
    // The rest goes straight into the payload, grown as it arrives so that a
    // peer announcing a huge frame and sending nothing costs little.
    size_t got = have;
    while (got < h->size) {
        size_t chunk = std::min<size_t>(h->size - got, 4u << 20);
        payload->resize(got + chunk);
        while (chunk) {
            ssize_t n = recv(fd, payload->data() + got, chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return -1;
            got += size_t(n);
            chunk -= size_t(n);
        }
    }
    return 1;
}

// ---- interfaces -----------------------------------------------------------

namespace {
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return memcmp(&a, &b, sizeof(GUID)) < 0; }
};
struct InterfaceTable {
    std::mutex mu;
    std::map<GUID, InterfaceEntry, GuidLess> entries;
};
InterfaceTable& interfaces() {
    static InterfaceTable* t = new InterfaceTable;  // lives to the end: proxies may outlive statics
    return *t;
}
}  // namespace

HRESULT lookup_interface(REFIID iid, InterfaceEntry* out) {
    auto& t = interfaces();
    {
        std::lock_guard lock(t.mu);
        auto it = t.entries.find(iid);
        if (it != t.entries.end()) {
            *out = it->second;
            return S_OK;
        }
    }
    // Loading a library runs its code, which may register pairs itself: the
    // table is not held meanwhile. Two threads may both load; the library
    // is loaded once and either answer serves.
    InterfaceEntry found;
    HRESULT hr = registered_interface(iid, &found);
    if (FAILED(hr)) return hr;
    std::lock_guard lock(t.mu);
    *out = t.entries.emplace(iid, found).first->second;
    return S_OK;
}

std::string guid_string(REFGUID g) {
    char s[40];
    snprintf(s, sizeof s, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return s;
}

}  // namespace rpc

HRESULT RpcRegisterInterface(REFIID iid, RpcProxyFactory proxy, RpcStubFunction stub) {
    if (!proxy || !stub) return E_INVALIDARG;
    auto& t = rpc::interfaces();
    std::lock_guard lock(t.mu);
    t.entries[iid] = rpc::InterfaceEntry{proxy, stub};
    return S_OK;
}

}  // namespace platform
