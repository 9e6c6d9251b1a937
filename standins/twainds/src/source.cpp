// DS_Entry of the stand-in source: the triplets a TWAIN 2 source answers for a
// client that plays the source manager itself, each recorded in the script's
// log and each open to a scripted refusal.
#include "source.h"

#include <platform/windows.h>

#include <cstring>
#include <stdexcept>

namespace twainds {
namespace {

// Both source-specific messages sit above MSG_CUSTOMBASE, the range TWAIN leaves to custom
// messages, so they cannot collide with a standard one.
constexpr TW_UINT16 kMsgQueryIdentity = MSG_CUSTOMBASE + 1;
constexpr TW_UINT16 kMsgSourceValue = MSG_CUSTOMBASE + 2;

// Besides answering the client, this keeps a copy in s.self, which SignalApp later passes as the
// sender; until an identity query has run, callbacks carry a zeroed identity. DF_DS2 is claimed
// only when the script asks for a TWAIN 2 source.
void FillIdentity(Source& s, TW_IDENTITY* id) {
    *id = TW_IDENTITY{};
    id->Version.MajorNum = 1;
    id->Version.MinorNum = 0;
    id->Version.Language = TWLG_USA;
    id->Version.Country = TWCY_USA;
    strcpy(id->Version.Info, "1.0 stand-in");
    id->ProtocolMajor = 2;
    id->ProtocolMinor = 2;
    id->SupportedGroups = DG_CONTROL | DG_IMAGE | (s.script.twain2 ? DF_DS2 : 0);
    strcpy(id->Manufacturer, "Lumeran");
    strcpy(id->ProductFamily, "Paxline");
    strcpy(id->ProductName, "PX4820 TWAIN");
    s.self = *id;
}

// A scripted refusal that applies to this call, counted down.
bool TakeRefusal(std::map<std::pair<TW_UINT16, TW_UINT16>, Refusal>& table, std::pair<TW_UINT16, TW_UINT16> key,
                 Refusal* out) {
    // A spent entry stays in the table with times at 0 and no longer matches. A negative count is
    // never decremented, so it refuses every matching call; a count of 2 refuses two calls and
    // lets the third through.
    auto it = table.find(key);
    if (it == table.end() || it->second.times == 0) return false;
    *out = it->second;
    if (it->second.times > 0) --it->second.times;
    return true;
}

// A raising refusal throws before the condition is touched, so s.condition keeps its earlier
// value; otherwise the condition waits there for the client's DAT_STATUS query.
TW_UINT16 Refuse(Source& s, const Refusal& r) {
    if (r.raise) throw std::runtime_error("the source failed inside the call");
    s.condition = r.condition;
    return r.returnCode;
}

TW_UINT16 Enable(Source& s) {
    s.enabled = true;
    // LoadNextPage increments this, so the first image of the job gets index 0, the key under
    // which Transfer looks up scripted failures.
    s.imageIndex = -1;
    // These go into the calling thread's queue ahead of any ready message, so the client's loop
    // meets them first.
    for (int i = 0; i < s.script.unrelatedMessages; ++i)
        PostThreadMessageW(GetCurrentThreadId(), Script::kUnrelatedMessage, 0, 0);
    switch (s.script.xferReady) {
    case XferReady::DuringEnable:
        // The page must be loaded before the signal, because the client may ask for image
        // information from inside the callback. With no page and no named condition, the enable
        // still succeeds but nothing is signalled.
        if (LoadNextPage(s)) {
            SignalApp(s, MSG_XFERREADY);
        } else if (const TW_UINT16 why = s.script.pages ? s.script.pages->FailureCondition() : TWCC_SUCCESS) {
            // The first image could not be had, and the scanner said why:
            // the enable fails with it rather than leaving the client to
            // wait for a transfer that will not come.
            s.enabled = false;
            s.condition = why;
            return TWRC_FAILURE;
        }
        break;
    // No page is loaded yet; that happens when the client hands this message back through
    // MSG_PROCESSEVENT.
    case XferReady::ByMessage:
        PostThreadMessageW(GetCurrentThreadId(), Script::kReadyMessage, 0, 0);
        break;
    case XferReady::Foreign:
        SignalApp(s, MSG_CLOSEDSREQ);
        break;
    case XferReady::Never:
        break;
    }
    return TWRC_SUCCESS;
}

// Only the message number is examined. TWMessage starts as MSG_NULL, so an event that is not ours,
// or a ready message with no page behind it, leaves nothing for the client to act on.
TW_UINT16 ProcessEvent(Source& s, TW_EVENT* event) {
    event->TWMessage = MSG_NULL;
    auto* msg = static_cast<MSG*>(event->pEvent);
    if (!msg || msg->message != Script::kReadyMessage) return TWRC_NOTDSEVENT;
    if (!LoadNextPage(s)) return TWRC_NOTDSEVENT;
    event->TWMessage = MSG_XFERREADY;
    return TWRC_DSEVENT;
}

// Here call is the logged entry itself, so values appended to it show up in the script's log.
// Cases that break out, such as an unknown message or missing data, share the bad-protocol answer
// at the end.
TW_UINT16 Control(Source& s, TW_IDENTITY* origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, Call& call) {
    switch (dat) {
    case DAT_IDENTITY:
        if (msg == kMsgQueryIdentity) {
            FillIdentity(s, static_cast<TW_IDENTITY*>(data));
            return TWRC_SUCCESS;
        }
        if (msg == MSG_OPENDS) {
            if (origin) s.app = *origin;
            s.open = true;
            return TWRC_SUCCESS;
        }
        if (msg == MSG_CLOSEDS) {
            s.open = s.enabled = s.havePage = false;
            return TWRC_SUCCESS;
        }
        break;
    case DAT_ENTRYPOINT:
        if (msg == MSG_SET && data) {
            // The structure is stored before its Size is checked, so the script can see what the
            // client sent even when the answer is a failure.
            memcpy(&s.entry, data, sizeof s.entry);
            s.script.entryPoint = s.entry;
            return s.entry.Size == sizeof(TW_ENTRYPOINT) ? TWRC_SUCCESS : TWRC_FAILURE;
        }
        break;
    case DAT_STATUS:
        if (msg == MSG_GET && data) {
            auto* status = static_cast<TW_STATUS*>(data);
            status->ConditionCode = s.condition;
            status->Data = 0;
            // Reading the condition clears it: a second query straight after a failure reports
            // TWCC_SUCCESS.
            s.condition = TWCC_SUCCESS;
            return TWRC_SUCCESS;
        }
        break;
    case DAT_USERINTERFACE:
        if (msg == MSG_ENABLEDS) return Enable(s);
        if (msg == MSG_DISABLEDS) {
            s.enabled = s.havePage = false;
            return TWRC_SUCCESS;
        }
        if (msg == kMsgSourceValue) {
            // The pointer's own bits are the value; it is never dereferenced.
            s.script.lastSourceValue = static_cast<int64_t>(reinterpret_cast<intptr_t>(data));
            call.values.push_back(s.script.lastSourceValue);
            return TWRC_SUCCESS;
        }
        break;
    case DAT_EVENT:
        if (msg == MSG_PROCESSEVENT && data) return ProcessEvent(s, static_cast<TW_EVENT*>(data));
        break;
    case DAT_SETUPMEMXFER:
        if (msg == MSG_GET && data) {
            auto* setup = static_cast<TW_SETUPMEMXFER*>(data);
            setup->MinBufSize = 1;
            setup->MaxBufSize = 1 << 20;
            setup->Preferred = 64000;
            return TWRC_SUCCESS;
        }
        break;
    case DAT_PENDINGXFERS:
        return PendingTriplet(s, msg, static_cast<TW_PENDINGXFERS*>(data));
    case DAT_CAPABILITY:
        return CapabilityTriplet(s, msg, static_cast<TW_CAPABILITY*>(data));
    default:
        break;
    }
    s.condition = TWCC_BADPROTOCOL;
    return TWRC_FAILURE;
}

}  // namespace

// Tells the client something through its source-manager callback.
void SignalApp(Source& s, TW_UINT16 message) {
    // Does nothing until the client has supplied its entry point through DAT_ENTRYPOINT. The
    // receiver, s.app, is the identity given at MSG_OPENDS.
    if (s.entry.DSM_Entry) s.entry.DSM_Entry(&s.self, &s.app, DG_CONTROL, DAT_NULL, message, nullptr);
}

}  // namespace twainds

using namespace twainds;

extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg,
                                                                       TW_UINT16 dat, TW_UINT16 msg,
                                                                       TW_MEMREF data) {
    Source& s = TheSource();
    Call call;
    call.dg = dg;
    call.dat = dat;
    call.msg = msg;
    if (dat == DAT_CAPABILITY && data) {
        call.cap = static_cast<TW_CAPABILITY*>(data)->Cap;
        call.conType = static_cast<TW_CAPABILITY*>(data)->ConType;
    }
    // The log holds the call as it arrived, before a refusal can answer it;
    // capability sets add their decoded items as they are read.
    s.script.log.push_back(call);
    // The log holds a copy of call, so Control is given the entry at this index rather than the
    // local variable.
    const size_t at = s.script.log.size() - 1;
    Refusal refusal;
    // Status queries bypass the table, so a client can still read the condition a refusal left
    // behind. The key ignores the data group.
    if (dat != DAT_CAPABILITY && dat != DAT_STATUS && TakeRefusal(s.script.refusals, {dat, msg}, &refusal))
        return Refuse(s, refusal);
    TW_UINT16 rc;
    if (dg == DG_CONTROL)
        rc = Control(s, origin, dat, msg, data, s.script.log[at]);
    else if (dg == DG_IMAGE)
        rc = ImageTriplet(s, dat, msg, data);
    else {
        s.condition = TWCC_BADPROTOCOL;
        rc = TWRC_FAILURE;
    }
    return rc;
}
