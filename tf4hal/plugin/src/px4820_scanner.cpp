// The PX4820 plug-in object: the interface's fixed answers, the presentation
// images and the copies of strings and records handed to the application.
#include "px4820_scanner.h"

#include <tf4hal/TWAINwrap.h>

#include <platform/memory.h>
#include <platform/modules.h>

#include <cstring>

namespace {

constexpr WORD kBitmapPresentation = 201;
constexpr WORD kIconPresentation = 202;
constexpr int kListImageSize = 36;
constexpr int kIconSize = 48;
constexpr DWORD kMaskColour = 0xFFFFFF;
#define TF_RT_BITMAP MAKEINTRESOURCEW(2)
#define TF_RT_GROUP_ICON MAKEINTRESOURCEW(14)

// A copy of a text for an out-parameter; a null text stays null.
HRESULT copy_text(const wchar_t* text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!text) return S_OK;
    *out = SysAllocString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT copy_guid(const GUID& guid, GUID* out) {
    if (!out) return E_POINTER;
    *out = guid;
    return S_OK;
}

bool resource_bytes(WORD id, LPCWSTR type, const BYTE** bytes, DWORD* size) {
    HMODULE self = GetModuleHandleW(kTF4HALModuleName);
    HRSRC found = self ? FindResourceW(self, MAKEINTRESOURCEW(id), type) : nullptr;
    HGLOBAL loaded = found ? LoadResource(self, found) : nullptr;
    *bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    *size = *bytes ? SizeofResource(self, found) : 0;
    return *bytes != nullptr;
}

HICON presentation_icon(ULONG index) {
    const BYTE* bytes = nullptr;
    DWORD size = 0;
    if (index == 2) {
        if (!resource_bytes(kIconPresentation, TF_RT_GROUP_ICON, &bytes, &size)) return nullptr;
        return TFIconFromIco(bytes, size, kIconSize, kIconSize);
    }
    if (!resource_bytes(kBitmapPresentation, TF_RT_BITMAP, &bytes, &size)) return nullptr;
    TFImageList list;
    if (!TFImageListFromBitmap(bytes, size, kListImageSize, kMaskColour, &list) || index >= list.images.size())
        return nullptr;
    return TFCreateIcon(std::move(list.images[index]));
}

}  // namespace

CPX4820_Scanner::CPX4820_Scanner() {
    m_imageCaps = SysAllocString(L"DUPLEX,MOIRE,INVERT,MULTITWAIN,CUSTOMDSDATA,FRONTFEED,MULTISCANNER,FLIPBACKSIDE");
    m_modelName = L"Quorval Paxline 4820";
    SetFriendlyName(m_modelName.c_str());
    m_hardwareId = L"USB\\VID_0F3C&PID_0A21";
    m_minWidth = 350;
    m_minHeight = 200;

    _TFSCANINFO& d = m_defaultInfo;
    d = _TFSCANINFO{};
    d.ADF = 2;
    d.OpticalXResolution = 600;
    d.OpticalYResolution = 600;
    d.MaxBitDepthPerPixel = 16;
    d.BedWidth = 8500;
    d.BedHeight = 14000;
    d.ADFBedWidth = 8500;
    d.ADFBedHeight = 36000;
    d.ADFMaxPages = 50;
    d.SupportedDataTypes = TFSCANMODE_BITONAL | TFSCANMODE_GREY | TFSCANMODE_COLOR | TFSCANMODE_WHITE_BG |
                           TFSCANMODE_SUPPORT_OVERSCAN | TFSCANMODE_SUPPORT_MULTISCANNER |
                           TFSCANMODE_SUPPORT_KIRN_TWAIN;
    d.WidthPixels = 1700;
    d.WidthBytes = 213;
    d.Lines = 2200;
    d.DataType = TFSCANMODE_BITONAL;
    d.PixelBits = 1;
    d.Intensity = 50;
    d.Contrast = 50;
    d.Threshold = 50;
    d.Xresolution = 200;
    d.Yresolution = 200;
    d.RedGamma = d.GreenGamma = d.BlueGamma = 185;
    d.Window = {0, 0, 1700, 2200};
    d.ScanHardware = TFSCANHRDW_ADF;
    d.RawPixelOrder = 1;
    d.bNeedDataAlignment = 1;
    d.MaxBufferSize = 64000;

    // A single-scanner model finds its device at once; this one waits until
    // the application has chosen which of its scanners it means.
    if (!(d.SupportedDataTypes & TFSCANMODE_SUPPORT_MULTISCANNER)) FindDevice(nullptr);
}

_TFSTATUS CPX4820_Scanner::Initialize(_TFSCANINFO* pinfo) {
    if (!Wrapper()) SetWrapper(std::make_unique<tf4hal::CTWAINwrapOver>());
    return CTF4KirnHAL::Initialize(pinfo);
}

HRESULT CPX4820_Scanner::HasISISSupport(LONG* pVal) { return pVal ? E_NOTIMPL : E_POINTER; }

HRESULT CPX4820_Scanner::FriendlyName(BSTR* pVal) { return copy_text(m_friendlyName, pVal); }

HRESULT CPX4820_Scanner::ISISDriverName(BSTR* pVal) { return pVal ? E_NOTIMPL : E_POINTER; }

HRESULT CPX4820_Scanner::IsInstalled(LONG* Status) {
    if (!Status) return E_POINTER;
    return FindDevice(Status);
}

HRESULT CPX4820_Scanner::EventCount(SHORT* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 6;
    return S_OK;
}

HRESULT CPX4820_Scanner::EventNames(BSTR* pVal) {
    return copy_text(L"SIMPLEX:DUPLEX:FRONT_FEED:F1,F2,F3,F4,F5,F6", pVal);
}

HRESULT CPX4820_Scanner::SupportedResolutions(BSTR* pVal) { return copy_text(L"100,150,200,300,400,500,600", pVal); }

HRESULT CPX4820_Scanner::GetPresentation(ULONG index, IPictureDisp** ppPicture) {
    if (!ppPicture) return E_POINTER;
    *ppPicture = nullptr;
    if (index > 2) return E_INVALIDARG;
    HICON icon = presentation_icon(index);
    if (!icon) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    PICTDESC desc{};
    desc.cbSizeofstruct = sizeof desc;
    desc.picType = PICTYPE_ICON;
    desc.hicon = icon;
    HRESULT hr = OleCreatePictureIndirect(&desc, IID_IPictureDisp, TRUE, reinterpret_cast<void**>(ppPicture));
    if (FAILED(hr)) DestroyIcon(icon);
    return hr;
}

HRESULT CPX4820_Scanner::GetInterface(GUID* pVal) { return copy_guid(CLSID_Scanner_PX4820, pVal); }

HRESULT CPX4820_Scanner::GetDefaults(_TFSCANINFO** ppInfo) {
    if (!ppInfo) return E_POINTER;
    *ppInfo = static_cast<_TFSCANINFO*>(CoTaskMemAlloc(sizeof(_TFSCANINFO)));
    if (!*ppInfo) return E_OUTOFMEMORY;
    std::memcpy(*ppInfo, &m_defaultInfo, sizeof(_TFSCANINFO));
    return S_OK;
}

HRESULT CPX4820_Scanner::ScanCommand(_TFSCANCOMMAND cmd, _TFSCANINFO* pinfo, _TFSTATUS* Status) {
    return DoScanCommand(cmd, pinfo, Status);
}

HRESULT CPX4820_Scanner::Scan(_TFSCANCOMMAND cmd, _TFSCANINFO* pinfo, LONG size, unsigned char* pBuf,
                              LONG* written) {
    return DoScan(cmd, pinfo, size, pBuf, written);
}

HRESULT CPX4820_Scanner::GetLastError(LONG* error, BSTR* errormsg) {
    if (!error || !errormsg) return E_POINTER;
    *error = static_cast<LONG>(m_lastStatus);
    *errormsg = nullptr;
    return S_OK;
}

HRESULT CPX4820_Scanner::HasMFButton(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    return S_OK;
}

HRESULT CPX4820_Scanner::SupportedImageCaps(BSTR* pVal) { return copy_text(m_imageCaps, pVal); }

HRESULT CPX4820_Scanner::ShortName(BSTR* pVal) { return copy_text(L"PX 4820", pVal); }

HRESULT CPX4820_Scanner::GetDevicePoperties(GUID* pVal) { return copy_guid(CLSID_Scanner_PX4820, pVal); }
