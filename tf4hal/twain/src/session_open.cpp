// Opening and closing: the source-manager step, loading the source's library
// and opening it, and the settings every open source must accept.
#include <tf4hal/TWAINSession.h>

#include <cstring>

namespace tf4hal {

TW_UINT32 CTWAINSession::OpenDSM(const TW_IDENTITY& app, TW_INT32 id) {
    if (!event_) return kTWLowMemory;
    if (state_ != 2) return kTWSeqError;
    app_ = app;
    app_.Id = static_cast<TW_UINT32>(id);
    app_.ProductName[33] = '\0';
    id_ = id;
    module_ = nullptr;
    entry_ = nullptr;
    source_ = TW_IDENTITY{};
    state_ = 3;
    return 0;
}

TW_UINT32 CTWAINSession::CloseDSM() {
    if (state_ < 3) return kTWSeqError;
    app_.Id = 0;
    state_ = 2;
    return 0;
}

TW_UINT32 CTWAINSession::CloseDS() {
    if (state_ < 4) return kTWSeqError;
    state_ = 3;
    bool threw = false;
    TW_UINT16 rc = Call(&app_, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_, &threw);
    Unload();
    return threw ? kTWBummer : rc;
}

// Sets a capability that an open source must take and reads it back.
TW_UINT32 CTWAINSession::SetCapAndCheck(TW_UINT16 cap, TW_UINT16 itemType, FixValue value) {
    TW_UINT16 type = 0;
    FixValue current;
    TW_UINT32 r = GetCapCurrent(cap, &type, &current);
    if (r != 0) return r;
    if (type != itemType || !(current == value)) return kTWBummer;
    return 0;
}

TW_UINT32 CTWAINSession::OpenDS(const wchar_t* path) {
    if (path) {
        path_ = path;
        if (state_ != 3) return kTWSeqError;
    } else {
        if (state_ < 3) return kTWSeqError;
        if (state_ > 3) return 0;
    }

    module_ = LoadLibraryW(path_.c_str());
    if (!module_) return kTWSeqError;
    entry_ = reinterpret_cast<DSENTRYPROC>(GetProcAddress(module_, "DS_Entry"));
    if (!entry_) {
        Unload();
        return kTWSeqError;
    }
    // Without a source manager, the source is asked for its identity with its
    // own query message, and must be a TWAIN 2 source to take our entry points.
    source_ = TW_IDENTITY{};
    bool threw = false;
    TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, kMsgQueryIdentity, &source_, &threw);
    if (threw || rc != TWRC_SUCCESS || !(source_.SupportedGroups & DF_DS2)) {
        Unload();
        return kTWSeqError;
    }
    rc = Call(&app_, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entryPoint_, &threw);
    if (threw || rc != TWRC_SUCCESS) {
        Unload();
        return kTWSeqError;
    }
    source_.Id = app_.Id;

    rc = Call(&app_, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_, &threw);
    if (threw) {
        Unload();
        return kTWBummer;
    }
    if (rc == TWRC_FAILURE || rc == TWRC_CHECKSTATUS) {
        // The source's status is asked as of an open source: it is the one
        // that can say why it refused (busy, device offline).
        state_ = 4;
        TW_UINT32 result = Compose(rc);
        state_ = 3;
        if (result != 0) {
            Call(&app_, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_, &threw);
            Unload();
            return result;
        }
    }
    state_ = 4;

    TW_UINT32 r = SetCap(CAP_INDICATORS, TWTY_BOOL, TWON_ONEVALUE, false, 0);
    if (r != kTWCapUnsupported) {
        if (r == 0) r = SetCapAndCheck(CAP_INDICATORS, TWTY_BOOL, 0);
        if (r != 0) {
            CloseDS();
            return r;
        }
    }

    r = SetCap(ICAP_XFERMECH, TWTY_UINT16, TWON_ONEVALUE, false, TWSX_NATIVE);
    if (r == 0) r = SetCapAndCheck(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE);
    if (r != 0) {
        CloseDS();
        return r;
    }

    r = SetCap(ICAP_UNITS, TWTY_UINT16, TWON_ONEVALUE, false, TWUN_INCHES);
    if (r == kTWBummer) {
        CloseDS();
        return r;
    }
    if (r != 0) {
        TW_UINT16 type = 0;
        std::vector<FixValue> units;
        FixValue current;
        r = GetCapValues(ICAP_UNITS, &type, &units, &current);
        if (r == 0) {
            r = kTWBummer;  // no unit but pixels on offer
            for (const FixValue& unit : units) {
                if (unit.ToInt() != TWUN_PIXELS) {
                    r = SetCap(ICAP_UNITS, TWTY_UINT16, TWON_ONEVALUE, false, unit);
                    break;
                }
            }
        }
        if (r != 0) {
            CloseDS();
            return r;
        }
    }
    TW_UINT16 type = 0;
    FixValue unit;
    r = GetCapCurrent(ICAP_UNITS, &type, &unit);
    if (r != 0 || type != TWTY_UINT16 || unit.ToInt() == TWUN_PIXELS) {
        CloseDS();
        return r != 0 ? r : kTWBummer;
    }
    unit_ = static_cast<TW_UINT16>(unit.ToInt());
    return 0;
}

}  // namespace tf4hal
