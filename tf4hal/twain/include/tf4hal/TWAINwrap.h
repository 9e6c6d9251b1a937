// The one-button plug-in's TWAIN client: opens the scanner's data source
// without a source manager, configures it from a scan record, moves image
// data by memory transfer and reports every TWAIN result as a status value.
//
// This is the header the plug-in object includes: it brings the scan record
// and statuses (tfscaninfo.h) and the session (TWAINSession.h) with it.
#pragma once

#include <tf4hal/TWAINSession.h>
#include <tf4hal/tfscaninfo.h>

#include <cstdint>

namespace tf4hal {

class CTWAINwrap {
public:
    CTWAINwrap() = default;
    virtual ~CTWAINwrap();
    CTWAINwrap(const CTWAINwrap&) = delete;
    CTWAINwrap& operator=(const CTWAINwrap&) = delete;

    virtual _TFSTATUS Open(_TFSCANINFO* pinfo, const wchar_t* dataSourcePath);
    virtual _TFSTATUS Close();
    virtual _TFSTATUS GetADFStatus();
    virtual _TFSTATUS Configure(_TFSCANINFO* pinfo);
    virtual _TFSTATUS Start(_TFSCANINFO* pinfo);
    // Returns the bytes written into buffer.
    virtual int32_t Read(_TFSCANINFO* pinfo, uint8_t* buffer, int32_t size, _TFSTATUS* status, bool* endOfImage);
    virtual _TFSTATUS Finish(_TFSCANINFO* pinfo);
    virtual _TFSTATUS Cancel();
    virtual bool ApplyToneCurve(int channel, const _TFSCANINFO* pinfo, void* table, uint32_t length);
    virtual _TFSTATUS MapTWAINStatus(TW_UINT32 code);

    TW_INT32 SessionId() const { return sessionId_; }

    // The transfer-ready wait gives up after this much idle time.
    static constexpr DWORD kIdleBudgetMs = 30000;
    static constexpr DWORD kIdleStepMs = 10;

protected:
    CTWAINSession* Session() const { return SessionMap::Find(sessionId_); }
    _TFSTATUS CloseAfterFailure(CTWAINSession* session);
    _TFSTATUS WaitForTransferReady(CTWAINSession* session);
    void ReadPageAndSide(CTWAINSession* session, _TFSCANINFO* pinfo, bool afterTransfer);

    uint32_t bytesRead_ = 0;
    uint32_t bytesExpected_ = 0;
    uint8_t jobActive_ = 0;
    uint8_t noMorePages_ = 0;
    uint8_t morePending_ = 0;
    TW_INT32 sessionId_ = 0;
    _TFSTATUS lastReadStatus_ = TFHARDWARE_STATUS_OK;
};

class CTWAINwrapOver : public CTWAINwrap {
public:
    bool ApplyToneCurve(int channel, const _TFSCANINFO* pinfo, void* table, uint32_t length) override;
};

// The identity the plug-in presents to a source for a session id.
TW_IDENTITY TF4ApplicationIdentity(TW_INT32 sessionId);

// The custom settings text of a configuration (see Configure).
struct CustomSettings {
    int autoColorDetect = 0;
    bool hasBDR = false;
    int bdr = 0;
    bool hasColorDropout = false;
    int colorDropout = 0;
    int despeckle = 0;
    int autoCrop = 0;
    int autoDeskew = 0;
    int blankPageRemoval = 0;
    int edgeCleanup = 0;
    int rotateImage = 0;
    int flipBackSide = -1;
    bool empty = true;
};
CustomSettings ParseCustomSettings(const char* text);

// The response-curve adjustment that the TuneGammaForVRS switch turns on.
bool TuneGammaForVRSEnabled();
void AdjustResponseCurve(uint8_t* table, int32_t intensity, int32_t contrast);

}  // namespace tf4hal
