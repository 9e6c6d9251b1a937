// IKirnHAL: what every client of the HAL server calls, in-process or across
// processes, with the control codes of Control and the results beside the
// Windows ones.
#pragma once
#include <platform/comhelpers.h>
#include <platform/oleauto.h>
#include <platform/typelib.h>

// {7844D642-12BB-435B-B110-636EBA93D706}
DEFINE_GUID(IID_IKirnHAL, 0x7844D642, 0x12BB, 0x435B, 0xB1, 0x10, 0x63, 0x6E, 0xBA, 0x93, 0xD7, 0x06);
// {9BE72FD6-6CEC-4E5F-8FBF-DD11A98B9A36}
DEFINE_GUID(LIBID_KirnHALLib, 0x9BE72FD6, 0x6CEC, 0x4E5F, 0x8F, 0xBF, 0xDD, 0x11, 0xA9, 0x8B, 0x9A, 0x36);
// The source interface offered as a connection point; nothing fires it.
// {49297061-DDA0-4B33-B9AE-B39F47EF854D}
DEFINE_GUID(IID_IKirnHALEvents, 0x49297061, 0xDDA0, 0x4B33, 0xB9, 0xAE, 0xB3, 0x9F, 0x47, 0xEF, 0x85, 0x4D);

namespace KirnHALLib {

struct IKirnHAL : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* lpStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                              VARIANT* pvBufOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) = 0;
};

// The source interface of the connection point: no methods, nothing fires it.
struct IKirnHALEvents : public IDispatch {};

}  // namespace KirnHALLib

using KirnHALLib::IKirnHAL;
using KirnHALLib::IKirnHALEvents;
PLATFORM_INTERFACE(KirnHALLib::IKirnHAL, IDispatch, IID_IKirnHAL);

// The registered library that describes IKirnHAL, for its dispatch half:
//     platform::DispatchFromTypeLib<IKirnHAL, KirnHALTypeLib>
struct KirnHALTypeLib {
    static const GUID& libid() { return LIBID_KirnHALLib; }
    static constexpr WORD major = 1, minor = 0;
};

// Layout of lCC: bits 0-7 the code, 8-23 a value, 24-31 flags; bit 31 marks
// a code outside the standard set.
inline constexpr LONG KIRNHAL_CC_MASK = 0xFF;
inline constexpr DWORD KIRNHAL_CC_NONSTANDARD = 0x80000000u;

enum KIRNHAL_CC : LONG {
    KIRNHAL_CC_GET_SCANNERS = 0,
    KIRNHAL_CC_STATUS = 3,
    KIRNHAL_CC_INFO = 4,
    KIRNHAL_CC_POLL_SENSOR = 5,
    KIRNHAL_CC_GET_SUPPORTED = 6,
    KIRNHAL_CC_GET_CURRENT = 7,
    KIRNHAL_CC_SET_CURRENT = 8,
    KIRNHAL_CC_RESET_SETTINGS = 9,
    KIRNHAL_CC_RESET_HARDWARE = 10,
    KIRNHAL_CC_CANCEL_OPERATION = 11,
    KIRNHAL_CC_GET_FIRMWARE_VERSION = 12,
    KIRNHAL_CC_WRITE_FIRMWARE = 13,
    KIRNHAL_CC_CONNECT = 14,
    KIRNHAL_CC_DISCONNECT = 15,
    KIRNHAL_CC_ALLOCATE_RBLOCKS = 16,
    KIRNHAL_CC_RELEASE_RBLOCKS = 17,
    KIRNHAL_CC_CONTROL = 18,
    KIRNHAL_CC_RESET_SCANNER_COUNTER = 19,
    KIRNHAL_CC_ALLOCATEVBUFF = 20,
    KIRNHAL_CC_RELEASEVBUFF = 21,
    KIRNHAL_CC_COMMAND_22 = 22,
    KIRNHAL_CC_START_CALIBRATION = 23,
    KIRNHAL_CC_GET_CALIBRATION_STATUS = 24,
    KIRNHAL_CC_START_CLEANING = 25,
    KIRNHAL_CC_GET_CLEANING_STATUS = 26,
    KIRNHAL_CC_LCD_SPLASH = 27,
    KIRNHAL_CC_SET_LCD_COLORS = 28,
    KIRNHAL_CC_WRITE_TO_LCD = 29,
    KIRNHAL_CC_PASS_THROUGH = 30,
    KIRNHAL_CC_POLL_BUTTON = 31,
    KIRNHAL_CC_POLL_BUTTONS = 32,
    KIRNHAL_CC_DISABLE_BUTTON_THREAD = 33,
    KIRNHAL_CC_ENABLE_BUTTON_THREAD = 34,
    KIRNHAL_CC_SET_PROCESS_ID = 35,
};

// Results besides the Windows ones. KIRNHAL_LLD_FAILED and ERROR_BUSY are
// success codes by their bit 31: clients test for a nonzero result.
inline constexpr HRESULT KIRNHAL_LLD_FAILED = 12;
inline constexpr HRESULT KIRNHAL_BUSY = 170;  // ERROR_BUSY as a result
inline constexpr HRESULT KIRNHAL_E_UNLOCKED = static_cast<HRESULT>(0xE0010001u);
inline constexpr HRESULT KIRNHAL_E_BAD_SESSION_LEVEL = static_cast<HRESULT>(0xE0010007u);

// Session boundaries of a read, from one band to the whole session.
enum KIRN_SESSION_BOUNDARY : LONG {
    KIRN_BOUNDARY_BAND = 1,
    KIRN_BOUNDARY_IMAGE = 2,
    KIRN_BOUNDARY_PAGE = 3,
    KIRN_BOUNDARY_DOCUMENT = 4,
    KIRN_BOUNDARY_JOB = 5,
    KIRN_BOUNDARY_SESSION = 6,
};
