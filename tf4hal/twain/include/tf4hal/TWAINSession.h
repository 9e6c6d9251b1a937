// One connection to a TWAIN data source without a source manager: the plug-in
// loads the source's library, calls its DS_Entry directly and plays the
// source manager's part towards it (entry points, memory, callback).
#pragma once

#include <tf4hal/twain_defs.h>

#include <platform/windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tf4hal {

// Composite results: the TWAIN return code in the low 16 bits, the condition
// code of a failure in the high 16 bits.
constexpr TW_UINT32 TWComposite(TW_UINT16 rc, TW_UINT16 cc) { return (TW_UINT32(cc) << 16) | rc; }
constexpr TW_UINT32 kTWBummer = TWComposite(TWRC_FAILURE, TWCC_BUMMER);                  // 0x10001
constexpr TW_UINT32 kTWLowMemory = TWComposite(TWRC_FAILURE, TWCC_LOWMEMORY);            // 0x20001
constexpr TW_UINT32 kTWBadValue = TWComposite(TWRC_FAILURE, TWCC_BADVALUE);              // 0xA0001
constexpr TW_UINT32 kTWSeqError = TWComposite(TWRC_FAILURE, TWCC_SEQERROR);              // 0xB0001
constexpr TW_UINT32 kTWCapUnsupported = TWComposite(TWRC_FAILURE, TWCC_CAPUNSUPPORTED);  // 0xD0001

// The source's own codes that the plug-in uses: the identity query message,
// the page-number-and-side data argument and the source-value message.
constexpr TW_UINT16 kMsgQueryIdentity = MSG_CUSTOMBASE + 1;    // 0x8001
constexpr TW_UINT16 kDatSourceImageInfo = DAT_CUSTOMBASE + 1;  // 0x8001
constexpr TW_UINT16 kMsgSourceValue = MSG_CUSTOMBASE + 2;      // 0x8002

// A capability value: a 64-bit number, either an integer or 16.16 fixed point.
class FixValue {
public:
    FixValue() = default;
    FixValue(int64_t integer) : raw_(integer) {}  // NOLINT: integers convert freely
    FixValue(TW_FIX32 f) : raw_(int64_t(f.Whole) * 65536 + f.Frac), fixed_(true) {}
    static FixValue Fixed(int64_t raw) {
        FixValue v;
        v.raw_ = raw;
        v.fixed_ = true;
        return v;
    }
    bool IsFixed() const { return fixed_; }
    int64_t Raw() const { return raw_; }
    int64_t ToInt() const { return fixed_ ? (raw_ + 0x8000) >> 16 : raw_; }
    TW_FIX32 ToFix32() const;
    FixValue operator+(FixValue o) const;
    FixValue operator-(FixValue o) const;
    FixValue operator*(FixValue o) const;
    FixValue operator/(FixValue o) const;
    bool operator==(const FixValue& o) const { return raw_ == o.raw_; }
    bool operator<(const FixValue& o) const { return raw_ < o.raw_; }

private:
    int64_t aligned() const { return fixed_ ? raw_ : raw_ * 65536; }
    int64_t raw_ = 0;
    bool fixed_ = false;
};

// Lengths travel in inches and resolutions in dots per inch; the source works
// in its own unit.
enum class CapKind { Plain, Length, Resolution };
CapKind CapKindOf(TW_UINT16 cap);
FixValue InchesToUnit(FixValue inches, TW_UINT16 unit);
FixValue UnitToInches(FixValue value, TW_UINT16 unit);

class CTWAINSession {
public:
    CTWAINSession();
    ~CTWAINSession();
    CTWAINSession(const CTWAINSession&) = delete;
    CTWAINSession& operator=(const CTWAINSession&) = delete;

    TW_UINT32 OpenDSM(const TW_IDENTITY& app, TW_INT32 id);
    TW_UINT32 CloseDSM();
    TW_UINT32 OpenDS(const wchar_t* path);
    TW_UINT32 CloseDS();
    TW_UINT32 EnableDS(HANDLE* event);
    TW_UINT32 DisableDS();
    // A source event answers its TWMessage (0 for a message that was not the
    // source's, with *sourceEvent false).
    TW_UINT32 ProcessEvent(MSG* message, bool* sourceEvent);
    TW_UINT32 GetImageInfo(TW_IMAGEINFO* info);
    TW_UINT32 GetExtImageInfo(TW_EXTIMAGEINFO* info);
    TW_UINT32 GetSourceImageInfo(TW_EXTIMAGEINFO* info);
    TW_UINT32 SetupMemXfer(TW_SETUPMEMXFER* setup);
    TW_UINT32 MemXfer(TW_IMAGEMEMXFER* xfer);
    TW_UINT32 EndXfer(bool* morePending);
    TW_UINT32 ResetXfers();
    TW_UINT32 ResetAllCaps();
    TW_UINT32 SendSourceValue(intptr_t value);
    TW_UINT32 SetImageLayout(FixValue left, FixValue top, FixValue right, FixValue bottom, TW_UINT32 document,
                             TW_UINT32 page, TW_UINT32 frame);
    TW_UINT32 SetGrayResponse(const TW_ELEMENT8* elements);  // 256 elements
    TW_UINT32 SetRGBResponse(const TW_ELEMENT8* elements);   // 256 elements
    TW_UINT32 SetCap(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT16 conType, bool empty, FixValue value);
    TW_UINT32 SetHalftone(const char* name, TW_UINT16 stringType);
    TW_UINT32 GetCapCurrent(TW_UINT16 cap, TW_UINT16* itemType, FixValue* value);
    TW_UINT32 GetCapValues(TW_UINT16 cap, TW_UINT16* itemType, std::vector<FixValue>* values, FixValue* current);
    TW_UINT32 GetFeederValues(std::vector<FixValue>* values);

    int State() const { return state_; }
    TW_UINT16 LastMessage() const { return lastMessage_; }
    TW_UINT16 Unit() const { return unit_; }
    HANDLE Event() const { return event_; }
    const TW_IDENTITY& AppIdentity() const { return app_; }
    const TW_IDENTITY& SourceIdentity() const { return source_; }

    // Memory handles made through the entry points handed to sources (and the
    // session's own containers) that are not freed yet, process-wide.
    static long LiveMemoryHandles();

private:
    static TW_UINT16 Callback(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                              TW_MEMREF data);
    TW_UINT16 Call(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, bool* threw);
    TW_UINT32 Triplet(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT32 Compose(TW_UINT16 rc);
    TW_UINT32 CapabilityCall(TW_UINT16 msg, TW_CAPABILITY* cap);
    TW_UINT32 SetCapAndCheck(TW_UINT16 cap, TW_UINT16 itemType, FixValue value);
    TW_UINT32 ReadCapContainer(TW_UINT16 msg, TW_UINT16 cap, TW_UINT16* itemType, std::vector<FixValue>* values,
                               FixValue* current, bool currentOnly, TW_UINT16* conType);
    void Unload();

    TW_INT32 id_ = 0;
    TW_UINT16 unit_ = TWUN_INCHES;
    HWND parent_ = nullptr;
    HMODULE module_ = nullptr;
    DSENTRYPROC entry_ = nullptr;
    TW_IDENTITY app_{};
    TW_IDENTITY source_{};
    int state_ = 2;
    HANDLE event_ = nullptr;
    TW_UINT16 lastMessage_ = 0;
    std::wstring path_;
    TW_ENTRYPOINT entryPoint_{};

    friend class SessionMap;
};

// The process-wide map from session id to open session.
class SessionMap {
public:
    static std::map<TW_INT32, CTWAINSession*>& Sessions();
    static CTWAINSession* Find(TW_INT32 id);
};

// Every wait of the plug-in's TWAIN side goes through this sleep, so tests
// can drive the clock: set a hook to see the waits instead of sleeping.
using SleepHook = void (*)(DWORD milliseconds, void* context);
void TFSleep(DWORD milliseconds);
void SetTFSleepHook(SleepHook hook, void* context);

}  // namespace tf4hal
