// The wrapper's life with a source: the identity it presents, open and close,
// the feeder status and the mapping of TWAIN results to status values.
#include <tf4hal/TWAINwrap.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace tf4hal {

// The session id goes into both the Id field and the product name, so that sessions differ in
// each: session 3 presents itself as "TF4onTWAIN3". DF_APP2 announces a TWAIN 2 application.
TW_IDENTITY TF4ApplicationIdentity(TW_INT32 sessionId) {
    TW_IDENTITY id{};
    id.Id = static_cast<TW_UINT32>(sessionId);
    id.Version.MajorNum = 5;
    id.Version.MinorNum = 1;
    id.Version.Language = TWLG_USA;
    id.Version.Country = TWCY_USA;
    snprintf(id.Version.Info, sizeof id.Version.Info, "%s", "5.1 TF4onTWAIN");
    id.ProtocolMajor = 2;
    id.ProtocolMinor = 2;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    snprintf(id.Manufacturer, sizeof id.Manufacturer, "%s", "Lumeran");
    snprintf(id.ProductFamily, sizeof id.ProductFamily, "%s", "TF4onTWAIN");
    snprintf(id.ProductName, sizeof id.ProductName, "%s%d", "TF4onTWAIN", static_cast<int>(sessionId));
    return id;
}

CTWAINwrap::~CTWAINwrap() { Close(); }

// The low half, the return code, is judged first; the condition code in the high half counts only
// for TWRC_FAILURE. A failure with TWCC_PAPERJAM thus becomes the paper-jam status, while check
// status passes as OK whatever its upper half holds.
_TFSTATUS CTWAINwrap::MapTWAINStatus(TW_UINT32 code) {
    const TW_UINT16 rc = static_cast<TW_UINT16>(code & 0xFFFF);
    const TW_UINT16 cc = static_cast<TW_UINT16>(code >> 16);
    switch (rc) {
    case TWRC_SUCCESS:
    case TWRC_CHECKSTATUS:
    case TWRC_XFERDONE: return TFHARDWARE_STATUS_OK;
    case TWRC_CANCEL: return TFHARDWARE_STATUS_USERCANCEL;
    case TWRC_FAILURE: break;
    default: return TFHARDWARE_STATUS_FAIL;
    }
    switch (cc) {
    case TWCC_NODS: return TFHARDWARE_STATUS_OUT_OF_MEMORY;
    case TWCC_MAXCONNECTIONS: return TFHARDWARE_STATUS_DRIVERBUSY;
    case TWCC_PAPERJAM: return TFHARDWARE_STATUS_PAPERJAM;
    case TWCC_PAPERDOUBLEFEED: return TFHARDWARE_STATUS_DOUBLE_FEED;
    case TWCC_CHECKDEVICEONLINE: return TFHARDWARE_STATUS_NOTFOUND;
    case TWCC_INTERLOCK: return TFHARDWARE_STATUS_LIDOPEN;
    case TWCC_NOMEDIA: return TFHARDWARE_STATUS_ADF_EMPTY;
    case 0x8000: return TFHARDWARE_STATUS_DOCSKEW;   // the source's paper-skew condition
    case 0x8001: return TFHARDWARE_STATUS_SHIPLOCK;  // the source's transport-lock condition
    default: return TFHARDWARE_STATUS_FAIL;
    }
}

_TFSTATUS CTWAINwrap::Open(_TFSCANINFO*, const wchar_t* dataSourcePath) {
    // A wrapper holds one session: opening again starts from a closed source.
    Close();
    auto& sessions = SessionMap::Sessions();
    // The lowest free id is taken: with 1 and 3 in use the new session gets 2.
    TW_INT32 id = 1;
    while (sessions.count(id) && id < 0x7FFFFFFF) ++id;
    if (sessions.count(id)) return TFHARDWARE_STATUS_OUT_OF_MEMORY;

    auto* session = new (std::nothrow) CTWAINSession;
    if (!session) {
        sessionId_ = 0;
        return TFHARDWARE_STATUS_OUT_OF_MEMORY;
    }
    // This frees the session but does not close it, so each caller first brings it down from the
    // state it reached. It needs no erase because the session is not yet in the map.
    auto fail = [&](_TFSTATUS status) {
        delete session;
        sessionId_ = 0;
        return status;
    };
    sessionId_ = id;
    if (session->OpenDSM(TF4ApplicationIdentity(id), id) != 0) return fail(TFHARDWARE_STATUS_FAIL);
    TW_UINT32 r = session->OpenDS(dataSourcePath);
    // A failed OpenDS has already unloaded the source and left state 3, so only the source-manager
    // step remains to be undone. Just two conditions keep a status of their own here; the others
    // become a plain failure.
    if (r != 0) {
        session->CloseDSM();
        if (r == TWComposite(TWRC_FAILURE, TWCC_MAXCONNECTIONS)) return fail(TFHARDWARE_STATUS_DRIVERBUSY);
        if (r == TWComposite(TWRC_FAILURE, TWCC_CHECKDEVICEONLINE)) return fail(TFHARDWARE_STATUS_NOTFOUND);
        return fail(TFHARDWARE_STATUS_FAIL);
    }
    TW_UINT32 feeder = session->SetCap(CAP_FEEDERENABLED, TWTY_BOOL, TWON_ONEVALUE, false, 1);
    TW_UINT32 sense = session->SetCap(CAP_AUTOMATICSENSEMEDIUM, TWTY_BOOL, TWON_ONEVALUE, false, 1);
    // Feeder and medium sensing are optional, so a source that refuses them still opens. Only
    // kTWBummer, which also stands for a call that threw, ends the open.
    if (feeder == kTWBummer || sense == kTWBummer) {
        session->CloseDS();
        session->CloseDSM();
        return fail(TFHARDWARE_STATUS_FAIL);
    }
    // The session is entered only after all steps have succeeded, so the map holds no half-opened
    // one.
    sessions[id] = session;
    return TFHARDWARE_STATUS_OK;
}

// The calls go down from the highest state, and their results are ignored. Each checks the state
// itself: with the source open but not enabled, the first three return a sequence error without
// reaching it, and CloseDS does the work. Without a session only the flags and the id are cleared.
_TFSTATUS CTWAINwrap::Close() {
    jobActive_ = 0;
    noMorePages_ = 0;
    morePending_ = 0;
    if (CTWAINSession* session = Session()) {
        session->EndXfer(nullptr);
        session->ResetXfers();
        session->DisableDS();
        session->CloseDS();
        session->CloseDSM();
        SessionMap::Sessions().erase(sessionId_);
        delete session;
    }
    // The id is free for the next open; keeping it would reach whichever
    // wrapper gets it next.
    sessionId_ = 0;
    return TFHARDWARE_STATUS_OK;
}

// The session object stays in the map with its source closed; a later Close removes and deletes
// it.
_TFSTATUS CTWAINwrap::CloseAfterFailure(CTWAINSession* session) {
    session->CloseDS();
    session->CloseDSM();
    return TFHARDWARE_STATUS_FAIL;
}

// While a job runs, the answer comes from the pending flag Finish stored, not from the source.
// Otherwise the feeder is asked, and doubt counts as a page: a feeder that is off or cannot be
// read gives ADF_PAGE, unless the read failed with kTWBummer.
_TFSTATUS CTWAINwrap::GetADFStatus() {
    CTWAINSession* session = Session();
    if (!session) return TFHARDWARE_STATUS_FAIL;
    if (jobActive_) return morePending_ ? TFHARDWARE_STATUS_ADF_PAGE : TFHARDWARE_STATUS_ADF_EMPTY;
    if (noMorePages_) return TFHARDWARE_STATUS_ADF_EMPTY;
    TW_UINT16 type = 0;
    FixValue value;
    TW_UINT32 r = session->GetCapCurrent(CAP_FEEDERENABLED, &type, &value);
    if (r == kTWBummer) return MapTWAINStatus(r);
    if (r != 0 || type != TWTY_BOOL || value.Raw() == 0) return TFHARDWARE_STATUS_ADF_PAGE;
    r = session->GetCapCurrent(CAP_FEEDERLOADED, &type, &value);
    if (r == kTWBummer) return MapTWAINStatus(r);
    if (r != 0) return TFHARDWARE_STATUS_ADF_PAGE;
    // Only a clear boolean FALSE proves the feeder empty.
    if (type == TWTY_BOOL && value.Raw() == 0) return TFHARDWARE_STATUS_ADF_EMPTY;
    return TFHARDWARE_STATUS_ADF_PAGE;
}

}  // namespace tf4hal
