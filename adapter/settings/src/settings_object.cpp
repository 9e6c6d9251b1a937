// The settings object: construction, the reset to the capability document,
// the supported and current forms, and the document operations they share.
#include <adapter_settings/scanner_settings.h>

#include <shared/win32utils.h>

#include <cstdint>
#include <cstring>

#include "store_helpers.h"

using namespace settings_detail;

namespace {
// Holds the process-wide scanner state and the supported settings document, and derives the
// current settings from them. Init stores the scanner's records in the shared state and calls
// Reset, which reloads the document from its resource, writes the scanner data into it and reduces
// a copy to the chosen items. That reduced text is converted to scan data, which the gamma, matrix
// and source getters then read for the selected source. The document walks rely on guards and
// saved contexts, because removing a node moves the store's position.
ScannerSettingsProcessState*& StateSlot() {
    static ScannerSettingsProcessState* slot = nullptr;
    return slot;
}
}  // namespace

// The static initializer runs once, on the first call, and C++ makes that step thread-safe. It
// does not run again after ShutdownScannerSettingsProcessState has emptied the slot, so this
// function must not be called from then on.
ScannerSettingsProcessState& GetScannerSettingsProcessState() {
    // Made on the heap so that it outlives the module's static teardown at
    // process end; an unload by the caller ends it explicitly.
    static ScannerSettingsProcessState* made = StateSlot() = new ScannerSettingsProcessState;
    (void)made;
    return *StateSlot();
}

void ShutdownScannerSettingsProcessState() {
    // Deleting a null pointer does nothing, so calling this twice, or before the state was ever
    // made, is harmless.
    delete StateSlot();
    StateSlot() = nullptr;
}

std::wstring settings_detail::XPathLiteral(const std::wstring& text) {
    if (text.find(L'"') == std::wstring::npos) return L"\"" + text + L"\"";
    if (text.find(L'\'') == std::wstring::npos) return L"'" + text + L"'";
    // XPath 1.0 literals have no escape character, so a text with both kinds of quote is joined
    // from pieces. The text a"b'c becomes concat("a",'"',"b'c").
    std::wstring out = L"concat(";
    size_t start = 0;
    // The comparison includes the end of the text so that a closing double quote leads to one
    // last, empty piece, which is skipped and ends the loop.
    while (start <= text.size()) {
        size_t quote = text.find(L'"', start);
        std::wstring part = text.substr(start, quote == std::wstring::npos ? std::wstring::npos : quote - start);
        if (!part.empty()) out += L"\"" + part + L"\",";
        if (quote == std::wstring::npos) break;
        out += L"'\"',";
        start = quote + 1;
    }
    // Every piece was added with a trailing comma, and at least one was added since the text
    // contains a double quote, so the character replaced here is always a comma.
    out.back() = L')';
    return out;
}

CKirnScannerSettingsBase::CKirnScannerSettingsBase() : m_loadResource(LoadSupportedSettingsResource) {
    std::memset(m_Sources, 0, sizeof(m_Sources));
    m_Supported.Initialize();
}

CKirnScannerSettingsBase::~CKirnScannerSettingsBase() { m_Supported.Close(); }

// The lock is held for the whole call, including the reset, so other threads that take it do not
// see new records with an old document. A null record leaves the shared copy as it was. The
// records are stored before the reset because the reset reads them, and they stay stored even if
// it fails.
bool CKirnScannerSettingsBase::Init(const SCANNERABILITYEX* ability, const BYTE* nvm, const wchar_t* twainDSVersion,
                                    const wchar_t* driverVersion) {
    m_TwainDSVersion = twainDSVersion ? twainDSVersion : L"";
    m_DriverVersion = driverVersion ? driverVersion : L"";
    ScannerSettingsProcessState& shared = GetScannerSettingsProcessState();
    std::lock_guard guard(shared.lock);
    if (ability) std::memcpy(&shared.ability, ability, sizeof(SCANNERABILITYEX));
    if (nvm) std::memcpy(&shared.nvm, nvm, sizeof(NVMDATA));
    if (!Reset()) {
        _LogFmtError(L"Init failed because Reset() failed");
        return false;
    }
    // Set only once the reset has succeeded.
    shared.configurationKnown = true;
    return true;
}

namespace {

// 1 for an automatic feeder, 2 for a flatbed or transparency unit.
int SourceClass(const std::wstring& type) {
    if (type == L"ADF") return 1;
    if (type == L"Flatbed" || type == L"Transparency") return 2;
    return 0;
}

}  // namespace

bool CKirnScannerSettingsBase::Reset() {
    std::wstring resource;
    // The resource is fetched before the old document is closed, so a failed load leaves the
    // object as it was. A failure after that point does not bring the old document back.
    if (!m_loadResource || !m_loadResource(resource)) {
        _LogFmtError(L"Reset failed because CKirnBaseLLD::GetXMLfromResources(IDR_XML_SUPPORTED_SETTINGS) failed");
        return false;
    }
    m_Supported.Close();
    m_Supported.Initialize();
    m_HasADFAndFlatbed = false;
    auto parseFailure = [&]() {
        _LogFmtError(L"Reset failed because cannot parse IDR_XML_SUPPORTED_SETTINGS - %s", resource.c_str());
        return false;
    };
    if (!m_Supported.LoadXML(resource.c_str()) || !m_Supported.MoveToRoot()) return parseFailure();
    std::wstring type;
    if (!m_Supported.Select(L"//Item[@Name=\"DocumentSource\"]") || !ReadAttribute(m_Supported, L"Type", type)) {
        return parseFailure();
    }
    int first = SourceClass(type);
    if (m_Supported.MoveToNextSelected()) {
        if (!ReadAttribute(m_Supported, L"Type", type)) return parseFailure();
        // The classes act as bits, so 3 results only from one feeder and one flatbed or
        // transparency unit: two feeders give 1, and an unknown type adds 0. Just the first two
        // sources are looked at.
        m_HasADFAndFlatbed = (first | SourceClass(type)) == 3;
    }
    m_Supported.MoveToRoot();
    // This must come before UpdateCurrent, which copies the document; in the other order the
    // current settings would lack the scanner's own data.
    if (!ApplyNvData()) {
        _LogFmtError(L"Reset failed because ApplyNvData() failed");
        return false;
    }
    if (!UpdateCurrent()) {
        _LogFmtError(L"Reset failed because UpdateCurrent() failed");
        return false;
    }
    return true;
}

BSTR CKirnScannerSettingsBase::GetSupported() {
    if (!IsSettingsReady()) return nullptr;
    ATL::CComBSTR text;
    if (!m_Supported.GetXML(text)) return nullptr;
    // Detach hands the string over, so the caller owns it and has to release it with
    // SysFreeString. A null result means the settings are not ready or could not be written out as
    // text.
    return text.Detach();
}

bool CKirnScannerSettingsBase::UpdateCurrent() { return UpdateCurrentFrom(m_Supported); }

// Works on a copy made by writing the document to text and parsing it again, so the supported form
// keeps all its choices. m_CurrentSettings is replaced only after the conversion has succeeded and
// therefore always matches the stored scan data.
bool CKirnScannerSettingsBase::UpdateCurrentFrom(MSXML6StoreBSTR& supported) {
    if (!IsSettingsReady()) return false;
    ATL::CComBSTR text;
    if (!supported.GetXML(text)) return false;
    MSXML6StoreBSTR current;
    if (!current.LoadXML(text.c_str()) || !current.MoveToRoot()) return false;
    RemoveNonCurrentItems(current);
    // The search starts afresh after each removal, since the node just removed was the store's
    // position. The loop ends when no Limits element is left.
    while (current.Select(L"//Limits")) {
        if (!current.RemoveNode()) return false;
    }
    ATL::CComBSTR reduced;
    if (!current.GetXML(reduced)) return false;
    if (!ConvertXmlToSettings(reduced.c_str())) {
        _LogFmtError(L"UpdateCurrent failed because ConvertXmlToSettings failed");
        return false;
    }
    m_CurrentSettings = std::move(reduced);
    return true;
}

namespace {

bool KeepsChoice(MSXML6StoreBSTR& store) {
    // One of the three marks is enough. Items meant for setup stay even though they are neither
    // current nor set.
    return AttributeIs(store, L"IsCurrent", L"true") || AttributeIs(store, L"IsSet", L"true") ||
           AttributeIs(store, L"Usage", L"Setup");
}

}  // namespace

// Walks the tree depth first from the store's element. Inside a List or Enum, choices that
// KeepsChoice rejects are removed and the kept ones are reduced in turn. When an element loses its
// last child this way, emptied tells the parent call to remove it too, so whole branches can
// collapse upward. An element that had no children to begin with is not reported and stays.
bool CKirnScannerSettingsBase::RemoveNonCurrentItems(MSXML6StoreBSTR& store, bool* emptied) {
    if (emptied) *emptied = false;
    PositionGuard onE(store);
    bool more = store.MoveToFirstChild();
    while (more) {
        ATL::CComBSTR nameText;
        if (!store.GetNodeName(nameText)) {
            _LogFmtError(L"RemoveNonCurrentItems failed because GetCurrentNodeName(%s)", GetNodePath(store).c_str());
            return false;
        }
        std::wstring name = ToString(nameText);
        bool removeChild = false;
        if (name == L"List" || name == L"Enum") {
            {
                PositionGuard onC(store);
                bool item = store.MoveToFirstChild();
                while (item) {
                    if (KeepsChoice(store)) {
                        // No emptied flag is passed, so a kept choice stays even when all its
                        // content goes.
                        if (!RemoveNonCurrentItems(store)) return false;
                        item = store.MoveToNextSibling();
                        continue;
                    }
                    // Remember the next sibling before the removal moves us to C.
                    XmlStoreContext* next = nullptr;
                    {
                        PositionGuard onI(store);
                        if (store.MoveToNextSibling()) next = store.SaveContext();
                    }
                    // The next sibling's context must also be released when the removal fails, as
                    // nothing later would do it.
                    if (!store.RemoveNode()) {
                        if (next) store.FreeContext(next);
                        return false;
                    }
                    item = next != nullptr;
                    if (next) {
                        store.RestoreContext(next);
                        store.FreeContext(next);
                    }
                }
            }
            {
                PositionGuard onC(store);
                // A List or Enum with no choices left is removed itself, and so is one that was
                // empty from the start.
                removeChild = !store.MoveToFirstChild();
            }
        } else {
            bool childEmptied = false;
            if (!RemoveNonCurrentItems(store, &childEmptied)) return false;
            removeChild = childEmptied;
        }
        if (removeChild) {
            if (!store.RemoveNode()) return false;  // now on E
            // The walk restarts at the first child, because the position among the siblings was
            // lost with the removed node. Children seen before are visited again, which changes
            // nothing as they are already reduced. Each restart follows a removal, so the loop
            // ends.
            more = store.MoveToFirstChild();
            if (!more) {
                if (emptied) *emptied = true;
                return true;
            }
            continue;
        }
        more = store.MoveToNextSibling();
    }
    return true;
}

// Climbs from the current element to the document, putting each step in front of the path, for
// example /Settings/Item[@ID="3"]. Steps without an ID carry the name alone, so among siblings of
// the same name such a path does not single one out. The guard returns the store to where it was.
ATL::CComBSTR CKirnScannerSettingsBase::GetNodePath(MSXML6StoreBSTR& store) {
    PositionGuard guard(store);
    std::wstring path;
    for (;;) {
        std::wstring name = NodeName(store);
        if (name.empty() || name == L"#document") break;
        std::wstring step = L"/" + name;
        std::wstring id;
        if (ReadAttribute(store, L"ID", id)) step += L"[@ID=" + XPathLiteral(id) + L"]";
        path.insert(0, step);
        if (!store.MoveToParent()) break;
    }
    return ATL::CComBSTR(path.c_str());
}

bool CKirnScannerSettingsBase::RemoveModuleItems(MSXML6StoreBSTR& store) {
    PositionGuard guard(store);
    // Finding no element with a ModuleID counts as success.
    if (!store.Select(L"/.//*[@ModuleID]")) return true;
    // Removing an element moves the store to its parent; the selection is
    // kept, so the walk goes on with the next selected element.
    for (;;) {
        XmlStoreContext* here = store.SaveContext();
        if (!store.RemoveNode()) {
            store.FreeContext(here);
            return false;
        }
        store.RestoreContext(here);
        store.FreeContext(here);
        if (!store.MoveToNextSelected()) return true;
    }
}

std::wstring CKirnScannerSettingsBase::GetDocumentSourceID() { return m_SourceID[Selected()]; }

namespace {
// Addresses in trace lines are printed as the 32-bit hex of their low half.
unsigned TraceAddress(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

// Hands out pointers into the object's own record rather than copies. They stay valid only as long
// as the object does, and the next successful conversion overwrites the tables behind them. Output
// pointers that are null are skipped.
void CKirnScannerSettingsBase::GetGammaTable(BYTE** red, BYTE** green, BYTE** blue, WORD* size, bool front) {
    LOG_FUNC_TRACE(trace, L"GetGammaTable");
    if (trace) {
        trace->LogParams(L"ppbyRed = 0x%X, ppbyGreen = 0x%X, ppbyBlue = 0x%X, pwSize = 0x%X", TraceAddress(red),
                         TraceAddress(green), TraceAddress(blue), TraceAddress(size));
    }
    SettingsSourceRecord& record = m_Sources[Selected()];
    BYTE* area = front ? record.frontGamma : record.backGamma;
    if (red) *red = area;
    if (green) *green = area + kGammaSlotBytes;
    if (blue) *blue = area + 2 * kGammaSlotBytes;
    // The size is that of one table in bytes and holds for all three. The tables start
    // kGammaSlotBytes apart whatever this size is, so they must be reached through their own
    // pointers.
    if (size) *size = UsesWideGamma() ? 512 : 256;
}

WORD* CKirnScannerSettingsBase::GetMartix(WORD* matrix) {
    LOG_FUNC_TRACE(trace, L"GetMartix");
    // Unlike the gamma tables the matrix is copied, so the caller's buffer must hold the complete
    // matrix of a record. A null buffer is simply returned.
    if (matrix) std::memcpy(matrix, m_Sources[Selected()].matrix, sizeof(m_Sources[0].matrix));
    return matrix;
}

// The parsing itself is done by ParseGammaText, with UsesWideGamma choosing the table format; this
// method turns its result into a log line and a bool. On false the destination must not be relied
// on.
bool CKirnScannerSettingsBase::ParseGamma(const wchar_t* text, BYTE* destination) {
    LOG_FUNC_TRACE(trace, L"ParseGamma");
    if (trace) trace->LogParams(L"pbyData = 0x%X", TraceAddress(destination));
    switch (ParseGammaText(text, destination, UsesWideGamma())) {
    case TableParseResult::Ok: return true;
    case TableParseResult::NoDestination: _LogFmtError(L"ParseGamma failed because of invalid pbyData"); break;
    case TableParseResult::WrongLength: _LogFmtError(L"ParseGamma failed because of wrong string length"); break;
    case TableParseResult::BadValue: _LogFmtError(L"ParseGamma failed because of bad value"); break;
    }
    return false;
}

bool CKirnScannerSettingsBase::ParseMatrix(const wchar_t* text, WORD* destination) {
    LOG_FUNC_TRACE(trace, L"ParseMatrix");
    if (trace) trace->LogParams(L"pMatrix = 0x%X", TraceAddress(destination));
    // Same pattern as ParseGamma, but the matrix has a single format, so no width is passed.
    switch (ParseMatrixText(text, destination)) {
    case TableParseResult::Ok: return true;
    case TableParseResult::NoDestination: _LogFmtError(L"ParseMatrix failed because of invalid pMatrix"); break;
    case TableParseResult::WrongLength: _LogFmtError(L"ParseMatrix failed because of wrong string length"); break;
    case TableParseResult::BadValue: _LogFmtError(L"ParseMatrix failed because of bad value"); break;
    }
    return false;
}
