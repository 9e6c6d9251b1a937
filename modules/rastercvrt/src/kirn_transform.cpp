// The transform module base and its control codes. Every code answers
// E_NOTIMPL unless its work succeeds; a failing step leaves strXMLOut alone.
#include "kirn_transform.h"

#include <rastercvrt/capability_document.h>
#include <rastercvrt/capability_merge.h>

#include <platform/utf.h>

using namespace rastercvrt;

namespace {

// Answers the control codes from a few XML stores. m_capabilities holds the resource stamped with
// the module id; once settings are given, m_effective is built from their text and the
// capabilities, and is preferred wherever both could serve. LoadCapabilities rebuilds them, and
// the codes that change the settings or reset the capabilities drop m_effective first so that no
// stale document is picked. Merging writes upstream values into the preferred document, and the
// upstream settings are later drawn from it. Strings handed out are new allocations that the
// caller frees.
BSTR NewBstr(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// Matches only if all three nested items are set; GetUpstreamSettings refuses to return a document
// without such a match.
const wchar_t kFullySelectedStream[] =
    L"/.//Item[@Name='DocumentSource' and @IsSet='true']/.//Item[@Name='ImageSource' and @IsSet='true']"
    L"/.//Item[@Name='Stream' and @IsSet='true']";

}  // namespace

CKirnTransform::CKirnTransform(WORD capabilityResource) : m_resourceId(capabilityResource) {}

CKirnTransform::~CKirnTransform() = default;

HRESULT CKirnTransform::FinalConstruct() {
    LoadCapabilities();
    return S_OK;
}

// A second call finds the pointers already empty and changes nothing.
void CKirnTransform::FinalRelease() {
    m_capabilities.reset();
    m_settings.reset();
    m_effective.reset();
    m_upstream.reset();
}

std::wstring CKirnTransform::ModuleIDText() const { return FormatModuleID(GetModuleCLSID()); }

bool CKirnTransform::LoadXmlResource(std::wstring& text) const {
    HMODULE module = nullptr;
    // Looks up the module by an address inside it, which finds the library holding this code
    // rather than the executable. The reference count is left alone, so there is no handle to
    // free.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&FormatModuleID), &module))
        return false;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(m_resourceId), L"XML");
    if (!found) return false;
    HGLOBAL loaded = LoadResource(module, found);
    const DWORD size = SizeofResource(module, found);
    const BYTE* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    // The size is tested before the two mark bytes are read. FF FE marks little-endian UTF-16; a
    // 1002-byte resource leaves 1000 bytes, or 500 code units, to convert.
    if (!bytes || size < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return false;
    text = platform::from_utf16le_bytes(bytes + 2, size - 2);
    return true;
}

bool CKirnTransform::LoadCapabilities() {
    if (!m_capabilities) m_capabilities = std::make_unique<MSXML6StoreSTL>();
    std::wstring text;
    if (!LoadXmlResource(text) || !m_capabilities->LoadXML(text.c_str()) || !m_capabilities->MoveToRoot())
        return false;
    StampModuleID(*m_capabilities, ModuleIDText());
    // Without settings there is no effective document, and m_capabilities alone serves the control
    // codes.
    if (!m_settings) return true;
    if (!m_effective) m_effective = std::make_unique<MSXML6StoreSTL>();
    // Parsed from the kept text rather than shared with m_settings, so grafting and later merges
    // leave the settings store unchanged.
    if (!m_effective->LoadXML(m_settingsText.c_str()) || !m_effective->MoveToRoot()) return false;
    return GraftCapabilities(*m_capabilities, *m_effective);
}

HRESULT CKirnTransform::MergeCapabilities(BSTR strXMLIn) {
    if (!m_upstream) m_upstream = std::make_unique<MSXML6StoreSTL>();
    if (!m_capabilities || !strXMLIn || !m_upstream->LoadXML(strXMLIn) || !m_upstream->MoveToRoot())
        return E_NOTIMPL;
    const std::wstring reduction =
        std::wstring(L"/.//BitDepthReductions[@ModuleID='") + kBitDepthReductionModuleID + L"']";
    // Set again by each merge that gets this far, even if a later step fails; the converter's
    // Control reads it through BitDepthReduction.
    m_bitDepthReduction = CountSelected(*m_upstream, reduction.c_str()) > 0;
    MSXML6StoreSTL& target = m_effective ? *m_effective : *m_capabilities;
    const std::wstring suffix = L"[@ModuleID='" + ModuleIDText() + L"']";
    if (!MergeCurrentValues(*m_upstream, target, suffix) || !TransferListSelections(*m_upstream, target))
        return E_NOTIMPL;
    std::wstring version;
    // The merge steps may have moved the store's position, so it returns to the root. Copying the
    // version is optional: if the element or attribute is absent the merge still succeeds.
    m_upstream->MoveToRoot();
    if (m_upstream->Select(L"/Scanner[@Version]") && m_upstream->GetAttribute(L"Version", version) &&
        target.Select(L"/Scanner"))
        target.SetAttribute(L"Version", version.c_str());
    return S_OK;
}

HRESULT CKirnTransform::GetUpstreamSettings(BSTR* strXMLOut) {
    MSXML6StoreSTL document;
    std::wstring xml;
    // Copies the settings by way of their text, so the merge below does not alter m_settings. With
    // no settings, or if a step fails, a skeleton built from the capabilities takes their place.
    bool ready = m_settings && m_settings->GetXML(xml) && document.LoadXML(xml.c_str()) && document.MoveToRoot();
    if (!ready && m_capabilities) ready = BuildSettingsSkeleton(*m_capabilities, document);
    MSXML6StoreSTL* source = m_effective ? m_effective.get() : m_capabilities.get();
    if (!ready || !source) return E_NOTIMPL;
    if (!MergeCurrentValues(*source, document, L"")) return E_NOTIMPL;
    if (CountSelected(document, kFullySelectedStream) == 0) return E_NOTIMPL;
    if (!document.GetXML(xml)) return E_NOTIMPL;
    *strXMLOut = NewBstr(xml);
    return S_OK;
}

HRESULT CKirnTransform::Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
    LOG_FUNC_TRACE(trace, L"Control");
    if (trace)
        trace->LogParams(L"lCC = 0x%08X, strXMLIn = \"%s\", strXMLOut = 0x%08X, pvBufIn = 0x%08X, pvBufOut = 0x%08X",
                         static_cast<unsigned>(lCC), strXMLIn ? strXMLIn : L"NULL",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(strXMLOut)),
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(pvBufIn)),
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(pvBufOut)));
    HRESULT hr = E_NOTIMPL;
    if (trace) trace->SetReturnHR(&hr);
    switch (lCC) {
    case KIRNMODULE_CC_GET_CAPABILITIES: {
        MSXML6StoreSTL* store = m_effective ? m_effective.get() : m_capabilities.get();
        std::wstring xml;
        if (strXMLOut && store && store->GetXML(xml)) {
            *strXMLOut = NewBstr(xml);
            hr = S_OK;
        }
        break;
    }
    case KIRNMODULE_CC_MERGE_CAPABILITIES:
        hr = MergeCapabilities(strXMLIn);
        break;
    case KIRNMODULE_CC_RESET_CAPABILITIES:
        // The settings are kept, so LoadCapabilities builds a fresh m_effective from their text;
        // values merged from upstream are lost.
        m_capabilities.reset();
        m_effective.reset();
        if (LoadCapabilities()) hr = S_OK;
        break;
    case KIRNMODULE_CC_SET_SETTINGS:
        m_settings.reset();
        m_effective.reset();
        // Stored before LoadCapabilities, which reads this text; a null input becomes empty text.
        m_settingsText = strXMLIn ? strXMLIn : L"";
        m_settings = std::make_unique<MSXML6StoreSTL>();
        if (!m_settings->Initialize() || !m_settings->LoadXML(m_settingsText.c_str()) || !m_settings->MoveToRoot()) {
            // The earlier settings are already gone by now, so a failed parse leaves none, and
            // m_capabilities is not reloaded.
            m_settings.reset();  // a document that does not parse is no settings
            break;
        }
        if (LoadCapabilities()) hr = S_OK;
        break;
    case KIRNMODULE_CC_CLEAR_SETTINGS:
        // The old text may stay in m_settingsText, since LoadCapabilities ignores it while
        // m_settings is null.
        m_settings.reset();
        m_effective.reset();
        if (LoadCapabilities()) hr = S_OK;
        break;
    case KIRNMODULE_CC_QUERY_19:
        if (pvBufOut) {
            // Only the value is written; the variant's type field stays as the caller passed it.
            pvBufOut->lVal = 1;
            hr = S_OK;
        }
        break;
    case KIRNMODULE_CC_QUERY_1D:
        if (pvBufOut) {
            pvBufOut->boolVal = VARIANT_TRUE;
            hr = S_OK;
        }
        break;
    case KIRNMODULE_CC_GET_UPSTREAM_SETTINGS:
        if (strXMLOut) hr = GetUpstreamSettings(strXMLOut);
        break;
    default:
        break;
    }
    return hr;
}
