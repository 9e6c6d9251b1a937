// Objects of a client handed to its server (a sink given to Advise): the
// client keeps them on its channel, the server gets proxies that call back
// over the same connection while the client waits for the answer to its
// own call, and a proxy's frames go to whichever side holds its object.
#include "rpc_internal.h"

namespace platform {
namespace rpc {

// {6F1C2B8E-4D3A-4B7F-9E21-8C5D0A7B3E41}
const IID kIidProxyBinding = {0x6F1C2B8E, 0x4D3A, 0x4B7F, {0x9E, 0x21, 0x8C, 0x5D, 0x0A, 0x7B, 0x3E, 0x41}};

RpcBinding* binding_of(IUnknown* object) {
    void* p = nullptr;
    if (!object || object->QueryInterface(kIidProxyBinding, &p) != S_OK) return nullptr;
    return static_cast<RpcBinding*>(p);
}

// ---- the client's side ---------------------------------------------------------

HRESULT Channel::export_object(REFIID iid, IUnknown* object, uint32_t* id) {
    InterfaceEntry entry;
    HRESULT found = lookup_interface(iid, &entry);
    if (FAILED(found)) return found;
    std::lock_guard lock(exports_mu);
    object->AddRef();
    *id = next_export++;
    if (next_export == 0) next_export = 1;
    exports[*id] = Export{object, entry.stub};
    return S_OK;
}

HRESULT Channel::exported(uint32_t id, REFIID riid, void** ppv) {
    IUnknown* object = nullptr;
    {
        std::lock_guard lock(exports_mu);
        auto it = exports.find(id);
        if (it == exports.end()) return RPC_E_INVALID_OBJECT;
        object = it->second.itf;
        object->AddRef();
    }
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

bool Channel::answer_back(const Header& h, const std::vector<uint8_t>& payload) {
    // What the object's code sends or reads about objects goes through this
    // channel, as in a proxy's call.
    RpcBinding self{shared_from_this(), 0, IID_IUnknown, {}};
    Export target;
    {
        std::lock_guard lock(exports_mu);
        auto it = exports.find(h.object);
        if (it != exports.end()) {
            target = it->second;
            if (h.kind == kReleaseBack)
                exports.erase(it);
            else
                target.itf->AddRef();
        }
    }
    RpcWriter out;
    out.set_binding(&self);
    RpcReader in(payload.data(), payload.size());
    in.set_binding(&self);
    HRESULT hr = RPC_E_INVALID_OBJECT;
    if (target.itf) {
        switch (h.kind) {
            case kReleaseBack: hr = in.finish() ? S_OK : RPC_E_INVALID_DATA; break;
            case kQueryBack: {
                IID iid{};
                if (!in.get_guid(&iid) || !in.finish()) {
                    hr = RPC_E_INVALID_DATA;
                    break;
                }
                void* p = nullptr;
                hr = target.itf->QueryInterface(iid, &p);
                if (SUCCEEDED(hr)) {
                    out.put_interface(iid, static_cast<IUnknown*>(p));
                    static_cast<IUnknown*>(p)->Release();
                }
                break;
            }
            case kCallBack: hr = target.stub(target.itf, h.value, in, out); break;
            default: target.itf->Release(); return false;
        }
        target.itf->Release();
    }
    if (FAILED(out.status())) {
        hr = out.status();
        out.buffer().resize(sizeof(Header));
    }
    seal(out.buffer(), kReply, 0, uint32_t(hr));
    if (out.buffer().size() == sizeof(Header)) out.buffer()[6] = 1;  // flags: nothing to read
    // The server's apartment reads this itself, as it waits for it.
    return send_all(fd, out.buffer().data(), out.buffer().size());
}

// ---- the server's side ---------------------------------------------------------

HRESULT make_caller_proxy(const std::shared_ptr<RpcConnection>& conn, uint32_t id, REFIID wire_iid, REFIID riid,
                          void** ppv) {
    return make_proxy_for(new RpcBinding{nullptr, id, wire_iid, conn}, riid, ppv);
}

namespace {

uint16_t back_kind(uint16_t kind) {
    switch (kind) {
        case kCall: return kCallBack;
        case kQuery: return kQueryBack;
        default: return kReleaseBack;
    }
}

void send_back_release(RpcConnection& conn, uint32_t id) {
    RpcWriter w;
    seal(w.buffer(), kReleaseBack, id, 0);
    Header h;
    std::vector<uint8_t> payload;
    caller_transact(conn, w.buffer(), &h, &payload);
}

}  // namespace

void flush_back_releases(RpcConnection& conn) {
    std::vector<uint32_t> ids;
    {
        std::lock_guard lock(conn.back_mu);
        ids.swap(conn.back_releases);
    }
    for (uint32_t id : ids) send_back_release(conn, id);
}

HRESULT binding_transact(RpcBinding* b, std::vector<uint8_t>& frame, uint16_t kind, uint32_t value, Header* reply,
                         std::vector<uint8_t>* payload) {
    if (b->channel) {
        seal(frame, kind, b->id, value);
        return b->channel->transact(frame, reply, payload);
    }
    std::shared_ptr<RpcConnection> conn = b->caller.lock();
    if (!conn || conn->peer_gone) return RPC_E_DISCONNECTED;
    // The client runs calls on its objects only while it waits for this
    // server's answer to one of its own.
    if (!in_call_of(conn.get())) return RPC_E_CALL_REJECTED;
    seal(frame, back_kind(kind), b->id, value);
    return caller_transact(*conn, frame, reply, payload);
}

void binding_release(RpcBinding* b) {
    if (b->channel) {
        RpcWriter w;
        Header h;
        std::vector<uint8_t> payload;
        binding_transact(b, w.buffer(), kRelease, 0, &h, &payload);
        return;
    }
    std::shared_ptr<RpcConnection> conn = b->caller.lock();
    // A client that has gone let go of everything with its channel.
    if (!conn || conn->peer_gone) return;
    if (in_call_of(conn.get())) {
        if (!conn->ended) send_back_release(*conn, b->id);
        return;
    }
    std::lock_guard lock(conn->back_mu);
    conn->back_releases.push_back(b->id);
}

}  // namespace rpc
}  // namespace platform
