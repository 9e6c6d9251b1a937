// The transform module base: the module's capability document (an XML
// resource), the settings the pipeline builder hands it, the merge of both,
// the upstream capability document, and the module control codes.
#pragma once
#include <KirnModule.h>
#include <shared/logmethods.h>
#include <shared/xmlstore.h>

#include <memory>
#include <string>

#pragma GCC visibility push(hidden)

// Module control codes (bit 31 set, bit 30 clear).
enum : LONG {
    KIRNMODULE_CC_GET_CAPABILITIES = static_cast<LONG>(0x80000007u),
    KIRNMODULE_CC_MERGE_CAPABILITIES = static_cast<LONG>(0x80000008u),
    KIRNMODULE_CC_RESET_CAPABILITIES = static_cast<LONG>(0x80000009u),
    KIRNMODULE_CC_SET_SETTINGS = static_cast<LONG>(0x80000017u),
    KIRNMODULE_CC_QUERY_19 = static_cast<LONG>(0x80000019u),
    KIRNMODULE_CC_CLEAR_SETTINGS = static_cast<LONG>(0x8000001Au),
    KIRNMODULE_CC_GET_UPSTREAM_SETTINGS = static_cast<LONG>(0x8000001Cu),
    KIRNMODULE_CC_QUERY_1D = static_cast<LONG>(0x8000001Du),
};

// The bit-depth-reduction module that may follow the converter marks its
// settings with this id.
inline constexpr const wchar_t* kBitDepthReductionModuleID = L"6789B04B-49DC-4A13-A477-D3571C42284E";

class CKirnTransform {
    DECLARE_LOG_METHODS(CKirnTransform)
public:
    explicit CKirnTransform(WORD capabilityResource);
    virtual ~CKirnTransform();
    CKirnTransform(const CKirnTransform&) = delete;
    CKirnTransform& operator=(const CKirnTransform&) = delete;

    virtual HRESULT FinalConstruct();
    virtual void FinalRelease();
    virtual HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
    virtual bool LoadCapabilities();
    virtual const CLSID& GetModuleCLSID() const = 0;

    // The module id text, "C9B8BFF9-AD1C-..." for the converter.
    std::wstring ModuleIDText() const;
    bool BitDepthReduction() const { return m_bitDepthReduction; }

protected:
    // The module's XML resource as text; it must open with a byte-order mark.
    bool LoadXmlResource(std::wstring& text) const;

private:
    HRESULT MergeCapabilities(BSTR strXMLIn);
    HRESULT GetUpstreamSettings(BSTR* strXMLOut);

    WORD m_resourceId;
    std::unique_ptr<MSXML6StoreSTL> m_capabilities;
    std::unique_ptr<MSXML6StoreSTL> m_settings;
    std::wstring m_settingsText;
    std::unique_ptr<MSXML6StoreSTL> m_effective;
    std::unique_ptr<MSXML6StoreSTL> m_upstream;
    bool m_bitDepthReduction = false;
};

#pragma GCC visibility pop
