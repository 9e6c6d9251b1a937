// CTF4KirnHAL's commands and scan phases: which commands act, the geometry a
// configuration fills in, the page-done handshake that ends an image with a
// read of no bytes, and the kept status that carries a skew error to the end
// of the page.
#include "tf4kirnhal.h"

#include <tf4hal/TWAINwrap.h>

#include <platform/strings.h>

#include <cstring>

// Turns application commands and scan phases into calls on one TWAIN wrapper and hands its
// statuses back. DoScanCommand serves single commands; DoScan takes an image through configure,
// start, repeated reads and finish. Both go through virtual methods, so a derived class can
// replace a step. Initialize creates the wrapper if none is set; until one exists, the other
// wrapper calls answer TFHARDWARE_STATUS_FAIL. The constructor and destructor are defined here
// because the header only forward-declares CTWAINwrap, and deleting it needs the full type.
CTF4KirnHAL::CTF4KirnHAL() = default;

CTF4KirnHAL::~CTF4KirnHAL() {
    // Deleting the wrapper closes any session it still holds.
    m_pTwain.reset();
    SysFreeString(m_friendlyName);
    SysFreeString(m_imageCaps);
    SysFreeString(m_errorMessage);
}

void CTF4KirnHAL::SetFriendlyName(const wchar_t* name) {
    // The old text is freed before the new one is copied, so name must not point into
    // m_friendlyName itself.
    SysFreeString(m_friendlyName);
    m_friendlyName = name ? SysAllocString(name) : nullptr;
}

void CTF4KirnHAL::SetWrapper(std::unique_ptr<CTWAINwrap> wrapper) { m_pTwain = std::move(wrapper); }

_TFSTATUS CTF4KirnHAL::Initialize(_TFSCANINFO* pinfo) {
    // A wrapper already set, by an earlier call or through SetWrapper, is kept and opened again.
    if (!m_pTwain) m_pTwain = std::make_unique<CTWAINwrap>();
    // The path is the one the last FindDevice stored, and an empty string when that search found
    // no device.
    return m_pTwain->Open(pinfo, m_dataSourcePath.c_str());
}

_TFSTATUS CTF4KirnHAL::Uninitialize() { return m_pTwain ? m_pTwain->Close() : TFHARDWARE_STATUS_FAIL; }

_TFSTATUS CTF4KirnHAL::GetADFStatus() { return m_pTwain ? m_pTwain->GetADFStatus() : TFHARDWARE_STATUS_FAIL; }

_TFSTATUS CTF4KirnHAL::Configure(_TFSCANINFO* pinfo) {
    m_pageDone = false;
    pinfo->PagesScanned = 0;
    // The window's extents are its right and bottom edges, not sizes: xPos 100 with xExtent 901
    // gives 801 pixels.
    pinfo->WidthPixels = pinfo->Window.xExtent - pinfo->Window.xPos;
    pinfo->Lines = pinfo->Window.yExtent - pinfo->Window.yPos;
    switch (pinfo->DataType) {
        case TFSCANMODE_GREY: pinfo->PixelBits = 8; break;
        case TFSCANMODE_COLOR: pinfo->PixelBits = 24; break;
        default: pinfo->PixelBits = 1; break;
    }
    // Rounds a partly filled last byte up: 1700 pixels of 1 bit give (1700 + 7) / 8 = 213 bytes.
    pinfo->WidthBytes = (pinfo->PixelBits * pinfo->WidthPixels + 7) / 8;
    return m_pTwain ? m_pTwain->Configure(pinfo) : TFHARDWARE_STATUS_FAIL;
}

_TFSTATUS CTF4KirnHAL::Start(_TFSCANINFO* pinfo) {
    m_pageDone = false;
    return m_pTwain ? m_pTwain->Start(pinfo) : TFHARDWARE_STATUS_FAIL;
}

LONG CTF4KirnHAL::Read(_TFSCANINFO* pinfo, BYTE* buffer, LONG size, _TFSTATUS* status) {
    *status = TFHARDWARE_STATUS_OK;
    // The previous read delivered the last bytes, so this one answers 0 without asking the
    // wrapper, and clears the flag so the next read reaches it again.
    if (m_pageDone) {
        m_pageDone = false;
        m_lastStatus = TFHARDWARE_STATUS_OK;
        return 0;
    }
    if (!m_pTwain) {
        *status = TFHARDWARE_STATUS_FAIL;
        m_lastStatus = *status;
        return 0;
    }
    bool endOfImage = false;
    const LONG bytes = m_pTwain->Read(pinfo, buffer, size, status, &endOfImage);
    // A last read that brought no bytes is already the end mark. Setting the flag for it as well
    // would make the caller see two empty reads.
    if (endOfImage && bytes != 0) m_pageDone = true;
    if (*status != TFHARDWARE_STATUS_OK && *status != TFHARDWARE_STATUS_BACKSIDE) m_lastStatus = *status;
    return bytes;
}

_TFSTATUS CTF4KirnHAL::Finish(_TFSCANINFO* pinfo) {
    pinfo->LinesScanned = 0;
    m_pageDone = false;
    return m_pTwain ? m_pTwain->Finish(pinfo) : TFHARDWARE_STATUS_FAIL;
}

_TFSTATUS CTF4KirnHAL::Cancel() { return m_pTwain ? m_pTwain->Cancel() : TFHARDWARE_STATUS_FAIL; }

_TFSTATUS CTF4KirnHAL::CustomizeEvent(const char* eventName, _TFSCANINFO* pinfo) {
    // No name (a Value of 0) names no event.
    if (!eventName) return TFHARDWARE_STATUS_OK;
    if (std::strcmp(eventName, "DUPLEX") == 0) {
        // Only 0 is raised to 1; a nonzero duplex setting the caller already chose stays as it is.
        if (pinfo->Duplex == 0) pinfo->Duplex = 1;
    } else if (std::strcmp(eventName, "SIMPLEX") == 0) {
        pinfo->Duplex = 0;
    }
    return TFHARDWARE_STATUS_OK;
}

HRESULT CTF4KirnHAL::DoScanCommand(_TFSCANCOMMAND cmd, _TFSCANINFO* pinfo, _TFSTATUS* Status) {
    if (!Status) return E_POINTER;
    *Status = TFHARDWARE_STATUS_OK;
    switch (cmd) {
        case TFSCAN_INITIALIZE:
            *Status = Initialize(pinfo);
            break;
        case TFSCAN_UNINITIALIZE:
            *Status = Uninitialize();
            break;
        case TFSCAN_GETADFSTATUS:
        case TFSCAN_GETADFSTATUSEX:
            *Status = GetADFStatus();
            break;
        case TFSCAN_CANCELSCAN:
            *Status = Cancel();
            break;
        case TFSCAN_CUSTOMIZE_EVENT:
            if (!pinfo) return E_POINTER;
            *Status = CustomizeEvent(tf4hal::TFValueToText(pinfo->Value), pinfo);
            break;
        case TFSCAN_GETBORDERFILLSUPPORT:
        case TFSCAN_ISBORDERFILLENABLED:
        case TFSCAN_CONTROLBORDERFILL:
            if (!pinfo) return E_POINTER;
            pinfo->Value = 0;
            break;
        case TFSCAN_GETMINHEIGHT:
            if (!pinfo) return E_POINTER;
            pinfo->Value = m_minHeight;
            break;
        case TFSCAN_GETMINWIDTH:
            if (!pinfo) return E_POINTER;
            pinfo->Value = m_minWidth;
            break;
        case TFSCAN_PUT_LIST_IN_FRIENDLY_NAME:
            PutListInFriendlyName();
            break;
        case TFSCAN_SET_FRIENDLY_NUMBER:
            if (pinfo) {
                // Number 0 selects the plain model name, and 2 selects the model name followed by
                // " #2".
                if (pinfo->Value == 0) {
                    SetFriendlyName(m_modelName.c_str());
                } else {
                    WCHAR numbered[MAX_PATH];
                    swprintf_s(numbered, MAX_PATH, L"%s #%i", m_modelName.c_str(), static_cast<int>(pinfo->Value));
                    SetFriendlyName(numbered);
                }
                // Searches again so that m_dataSourcePath follows the new name. Finding no device
                // does not fail the command; it leaves the path empty.
                FindDevice(nullptr);
            }
            break;
        default:
            break;
    }
    m_lastStatus = *Status;
    return S_OK;
}

HRESULT CTF4KirnHAL::DoScan(_TFSCANCOMMAND cmd, _TFSCANINFO* pinfo, LONG size, BYTE* pBuf, LONG* written) {
    // Relies on the scan phases being numbered without a gap from TFSCAN_CONFIG to TFSCAN_FINISH.
    // Other commands return before the pointer checks and leave written untouched.
    if (cmd < TFSCAN_CONFIG || cmd > TFSCAN_FINISH) return S_OK;
    if (!written || !pinfo) return E_POINTER;
    switch (cmd) {
        case TFSCAN_CONFIG: {
            m_scanStatus = TFHARDWARE_STATUS_OK;
            const _TFSTATUS st = Configure(pinfo);
            *written = static_cast<LONG>(st);
            // A warming lamp is no failure of the call: the caller gets S_OK and finds the status
            // in written.
            return TFStatusIsError(st) && st != TFHARDWARE_STATUS_LAMPWARMUP ? E_FAIL : S_OK;
        }
        case TFSCAN_START: {
            m_scanStatus = TFHARDWARE_STATUS_OK;
            const _TFSTATUS st = Start(pinfo);
            if (TFStatusIsError(st)) {
                m_scanStatus = st;
                return static_cast<HRESULT>(st);
            }
            // A successful start goes straight on to the first read, so the caller already
            // receives image bytes from TFSCAN_START.
            [[fallthrough]];
        }
        case TFSCAN_SCAN: {
            _TFSTATUS readStatus = TFHARDWARE_STATUS_OK;
            *written = Read(pinfo, pBuf, size, &readStatus);
            if (TFStatusIsError(readStatus)) {
                // Kept because the finish phase comes in a later call, which has to know how the
                // reading ended.
                m_scanStatus = readStatus;
                return static_cast<HRESULT>(readStatus);
            }
            return S_OK;
        }
        case TFSCAN_FINISH: {
            *written = 0;
            const _TFSTATUS st = Finish(pinfo);
            if (!TFStatusIsError(st)) return S_OK;
            // A failing finish after a skew reports the skew, which is the cause; after another
            // read error it reports its own status.
            return static_cast<HRESULT>(m_scanStatus == TFHARDWARE_STATUS_DOCSKEW ? TFHARDWARE_STATUS_DOCSKEW : st);
        }
        default:
            return S_OK;
    }
}
