// The device object's controls, paper sensors, buttons and counters.
#include "kirn_merak_oem_lld.h"
#include "merak_oem.h"
#include "scanner_documents.h"

#include <shared/xmlstore.h>

#include <cstring>

// Checks a client's control, sensor, button or counter request and carries it out through the
// engine binding. Controls, sensors and counters are named by a path, which is selected in an XML
// document the adapter builds itself: the supported settings for controls and sensors, the scanner
// information for counters. A path that selects nothing, or a node of the wrong kind, is refused
// before the engine is asked to act on it. Button polls need no path and return their event as
// XML.
DWORD CKirnMerakOEMLLD::CheckLockedDwordInput(const wchar_t* method, const void* pIn, size_t stSizeIn) {
    // The name becomes part of the format string below, so it must not contain a percent sign.
    const std::wstring name(method);
    // The state is tested before the buffer, so a bad buffer on a device that is not locked gives
    // the wrong-sequence error.
    if (m_ulStatus != LLD_STATE_LOCKED) {
        LogError(method, (name + L" failed because m_ulStatus is %d").c_str(), int(m_ulStatus));
        return LLD_ERR_WRONG_SEQUENCE;
    }
    if (!pIn || stSizeIn < 4) {
        LogError(method, (name + L" failed because stSizeIn = %d").c_str(), int(stSizeIn));
        return LLD_ERR_INVALID_PARAMETER;
    }
    return LLD_ERR_NONE;
}

// The control is found by what the selected node says about itself: its Name must be Control and
// its Type picks the action. The DWORD in pIn has to be present, but its value is not used.
DWORD CKirnMerakOEMLLD::ExecControl(const void* pIn, size_t stSizeIn, const wchar_t* strControl) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"ExecControl", result_, L"pIn = 0x%X, stSizeIn = 0x%X, strControl = %s", unsigned(uintptr_t(pIn)), unsigned(stSizeIn), strControl ? strControl : L"");
    if ((result_ = CheckLockedDwordInput(L"ExecControl", pIn, stSizeIn)) != LLD_ERR_NONE) return result_;
    std::wstring supported;
    if (!m_Settings->GetSupported(supported)) {
        LogError(L"ExecControl", L"ExecControl failed because GetSupported failed");
        return result_ = LLD_ERR_UNRESPONSIVE;
    }
    MSXML6StoreSTL store;
    if (!store.LoadXML(supported.c_str())) {
        LogError(L"ExecControl", L"ExecControl failed because ParseXML failed");
        return result_ = LLD_ERR_UNRESPONSIVE;
    }
    if (!strControl || !store.Select(strControl)) {
        LogError(L"ExecControl", L"ExecControl failed because SetContext failed - %s", strControl ? strControl : L"");
        return result_ = LLD_ERR_INVALID_XML_VALUE;
    }
    std::wstring name, type;
    if (!store.GetAttribute(L"Name", name)) {
        LogError(L"ExecControl", L"ExecControl failed because GetAttribute Name");
        return result_ = LLD_ERR_INVALID_XML_VALUE;
    }
    if (name != L"Control") {
        LogError(L"ExecControl", L"ExecControl failed because of unsupported function - %s", name.c_str());
        return result_ = LLD_ERR_INVALID_XML_VALUE;
    }
    if (!store.GetAttribute(L"Type", type)) {
        LogError(L"ExecControl", L"ExecControl failed because GetAttribute \"Type\" failed");
        return result_ = LLD_ERR_INVALID_XML_VALUE;
    }
    // Load runs a media check and ignores the status byte it returns. Success means that the check
    // worked, not that paper is present.
    if (type == L"Load") {
        CMerakOEM& binding = MerakOEM();
        BYTE status = 0;
        if (!binding.MediaCheck(status)) {
            LogError(L"ExecControl", L"ExecControl failed because MediaCheck failed with %d", int(binding.GetLastErr()));
            return result_ = binding.GetLastErr();
        }
        return result_ = LLD_ERR_NONE;
    }
    // Lamp is a known type with an error of its own, so a caller can tell it from a type that is
    // not recognised.
    if (type == L"Lamp") return result_ = LLD_ERR_UNIMPLEMENTED;
    LogError(L"ExecControl", L"ExecControl failed because of unsupported control");
    return result_ = LLD_ERR_INVALID_XML_VALUE;
}

// Sets *pulState to 1 when paper is present and to 0 otherwise. The zero is written before the
// first check, so each failing return leaves it in place.
DWORD CKirnMerakOEMLLD::PollSensor(DWORD* pulState, const wchar_t* strSensor) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"PollSensor", result_, L"pulState = 0x%X, strSensor = %s", unsigned(uintptr_t(pulState)), strSensor ? strSensor : L"");
    if (trace_) trace_->AddOutputParams(L"*pulState = %d", pulState, FT_DWORD, nullptr);
    *pulState = 0;
    // This is a comparison by order, so warming up, scanning and calibrating pass as well as
    // locked.
    if (m_ulStatus < LLD_STATE_LOCKED) {
        LogError(L"PollSensor", L"PollSensor failed because m_ulStatus is %d", int(m_ulStatus));
        return result_ = LLD_ERR_WRONG_SEQUENCE;
    }
    std::wstring supported;
    if (!m_Settings->GetSupported(supported)) {
        LogError(L"PollSensor", L"PollSensor failed because GetSupported failed");
        return result_ = LLD_ERR_UNRESPONSIVE;
    }
    // Logs and returns the one error shared by all path and document failures. Lines without a %s
    // simply leave the sensor argument unused.
    auto refuse = [&](const wchar_t* line) {
        LogError(L"PollSensor", line, strSensor ? strSensor : L"");
        return DWORD(LLD_ERR_INVALID_XML_VALUE);
    };
    MSXML6StoreSTL store;
    if (!store.LoadXML(supported.c_str())) return result_ = refuse(L"PollSensor failed because ParseXML failed");
    if (!strSensor || !store.Select(strSensor)) return result_ = refuse(L"PollSensor failed because SetContext failed - %s");
    std::wstring usage, type, sourceType;
    // A missing Usage and one other than Poll are refused alike, with the same log line.
    if (!store.GetAttribute(L"Usage", usage) || usage != L"Poll")
        return result_ = refuse(L"PollSensor failed because GetAttribute \"Usage\" failed");
    if (!store.GetAttribute(L"Type", type)) return result_ = refuse(L"PollSensor failed because GetAttribute \"Type\" failed");
    if (type != L"Media") return result_ = refuse(L"PollSensor failed because of unrecognized sensor type or bad XPath");
    // The sensor node lies three levels below its document source: for a path S/a/b/x the three
    // moves go from x to b, a and S, whose Type is then read.
    if (!store.MoveToParent()) return result_ = refuse(L"PollSensor failed because SeekParent_0 failed");
    if (!store.MoveToParent()) return result_ = refuse(L"PollSensor failed because SeekParent_1 failed");
    if (!store.MoveToParent()) return result_ = refuse(L"PollSensor failed because SeekParent_2 failed");
    if (!store.GetAttribute(L"Type", sourceType) || (sourceType != L"ADF" && sourceType != L"Feeder"))
        return result_ = refuse(L"PollSensor failed because of unsupported document source");

    CMerakOEM& binding = MerakOEM();
    // Only handle mode reloads here. If the reload fails, the poll still returns success with
    // state 0, so a client that keeps polling sees no paper instead of an error.
    if (binding.ReloadRequested() && m_bHandleMode &&
        !binding.ReloadLLD(m_strDevicePath, m_strDriverFileName, m_dwVendorId, m_dwProductId, m_bHandleMode,
                           m_bSeparateBackGamma))
        return result_ = LLD_ERR_NONE;
    bool present = false;
    // The first argument tells the two sources apart: true for Feeder, false for ADF.
    if (!binding.IsPaperLoaded(sourceType == L"Feeder", present)) {
        LogError(L"PollSensor", L"PollSensor failed because MediaCheck failed with %d", int(binding.GetLastErr()));
        return result_ = binding.GetLastErr();
    }
    *pulState = present ? 1 : 0;
    return result_ = LLD_ERR_NONE;
}

DWORD CKirnMerakOEMLLD::PollButtons(BSTR* pstrOut) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"PollButtons", result_, L"pstrOut = 0x%X", unsigned(uintptr_t(pstrOut)));
    *pstrOut = nullptr;
    if (m_ulStatus < LLD_STATE_OPEN) {
        LogError(L"PollButtons", L"PollButtons failed because m_ulStatus is %d", int(m_ulStatus));
        return result_ = LLD_ERR_WRONG_SEQUENCE;
    }
    CMerakOEM& binding = MerakOEM();
    // Unlike PollSensor, this reloads in either handle mode and reports a failed reload to the
    // caller.
    if (binding.ReloadRequested() &&
        !binding.ReloadLLD(m_strDevicePath, m_strDriverFileName, m_dwVendorId, m_dwProductId, m_bHandleMode,
                           m_bSeparateBackGamma))
        return result_ = LLD_ERR_CONNECT_FAILED;
    bool ok = false;
    BYTE record[8] = {};
    if (!binding.IsLoaded()) {
        // The common failure path below returns GetLastErr, so a cause found here has to be stored
        // in the binding first. The buttons are initialised by the first poll that finds them not
        // yet ready.
        binding.SetLastErr(LLD_ERR_CONNECT_FAILED);
    } else if (binding.ButtonsInitialised() || binding.InitButtons()) {
        READBUTTONINDEX index{};
        if (binding.PollButtons(index)) {
            // Copies the first eight bytes of the index structure, which must be at least that
            // long, into the raw form DecodeButtonRecord takes.
            std::memcpy(record, &index, sizeof record);
            ok = true;
        } else {
            binding.UpdateLastError();
        }
    }
    if (!ok) {
        LogError(L"PollButtons", L"PollButtons failed because g_MerakOEMScanner.PollButtons failed with %d",
                 int(binding.GetLastErr()));
        return result_ = binding.GetLastErr();
    }
    const ButtonEvent event = DecodeButtonRecord(record);
    // The scanner's button is reset only after a press was decoded; a poll that finds none leaves
    // it alone.
    if (event.button) binding.ResetPushButton();
    *pstrOut = SysAllocString(BuildButtonsXml(event).c_str());
    return result_ = LLD_ERR_NONE;
}

// Clears one counter in the scanner's NVRAM. The path selects a node in the scanner information,
// and that node's name gives the counter's offset in the record.
DWORD CKirnMerakOEMLLD::ResetScannerCounter(const void* pIn, size_t stSizeIn, const wchar_t* strCounter) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"ResetScannerCounter", result_, L"pIn = 0x%X, stSizeIn = 0x%X, strCounter = %s", unsigned(uintptr_t(pIn)), unsigned(stSizeIn), strCounter ? strCounter : L"");
    if ((result_ = CheckLockedDwordInput(L"ResetScannerCounter", pIn, stSizeIn)) != LLD_ERR_NONE) return result_;
    DWORD value = 0;
    std::memcpy(&value, pIn, 4);
    // Zero is the only value accepted, so a request to set a counter to 5 is refused.
    if (value != 0) {
        LogError(L"ResetScannerCounter", L"ResetScannerCounter failed because *pIn = %d", int(value));
        return result_ = LLD_ERR_INVALID_XML_VALUE;
    }
    std::wstring info;
    // The device is locked at this point, so building the document also tries to refresh the
    // shared record from the scanner, and the copy edited below starts from that.
    const DWORD built = BuildScannerInfo(info);
    if (built) {
        LogError(L"ResetScannerCounter", L"ResetScannerCounter failed because GetScannerInfoString failed");
        return result_ = built;
    }
    MSXML6StoreSTL store;
    if (!store.LoadXML(info.c_str())) {
        LogError(L"ResetScannerCounter", L"ResetScannerCounter failed because ParseXML failed");
        return result_ = LLD_ERR_UNRESPONSIVE;
    }
    const wchar_t* path = strCounter ? strCounter : L"";
    if (!store.Select(path)) {
        LogError(L"ResetScannerCounter", L"ResetScannerCounter failed because SetContext failed - %s", path);
        return result_ = LLD_ERR_INVALID_XML_VALUE;
    }
    std::wstring node;
    if (!store.GetNodeName(node)) {
        LogError(L"ResetScannerCounter", L"ResetScannerCounter failed because GetCurrentNodeName failed - %s", path);
        return result_ = LLD_ERR_INVALID_XML_VALUE;
    }
    const long offset = CounterOffset(node);
    // A negative offset means that the node is no resettable counter. It must be caught before the
    // cast to size_t, which would turn -1 into a huge offset.
    if (offset < 0) {
        LogError(L"ResetScannerCounter", L"ResetScannerCounter failed because of unsupported counter - %s", path);
        return result_ = LLD_ERR_INVALID_XML_VALUE;
    }
    ProcessRecords& records = ProcessRecords::Instance();
    // The edit is made on a copy and the whole record is written back. The shared record is
    // replaced only after the write succeeds, so a failed write leaves the process with the old
    // counters.
    NvmRecord copy = records.Nvm();
    nvm::SetLong(copy.bytes, size_t(offset), int32_t(value));
    CMerakOEM& binding = MerakOEM();
    if (!binding.WriteNVRAM(copy.bytes)) {
        LogError(L"ResetScannerCounter", L"ResetScannerCounter failed because SendNVRAM failed");
        return result_ = binding.GetLastErr();
    }
    records.StoreNvm(copy);
    return result_ = LLD_ERR_NONE;
}
