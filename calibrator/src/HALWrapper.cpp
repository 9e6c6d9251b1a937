/*
 * Takes a scanner from its registry entry to a running calibration or cleaning. Initialize comes
 * first: it reads the device entry, creates the in-process HAL, connects it to the HAL server,
 * locks the scanner and loads the settings plug-in. StartOperation then starts the work and
 * GetOperationStatus is polled for its state; both send a control code through SendControl and
 * read the XML answer through LoadReply. Device texts go through the plug-in's translation before
 * they are kept for the dialog, and a refused call leaves a message text and failure words.
 * UnInitialize unlocks and disconnects, and the destructor calls it too.
 */
#include "HALWrapper.h"

#include "ZafModuleInterfaces.h"
#include "win32_utils.h"

#include <platform/files.h>
#include <platform/modules.h>
#include <platform/registry.h>
#include <shared/xmlstore.h>



namespace {

const wchar_t kStillImageClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr DWORD kValueBufferBytes = 1024;

// Reads a text value of at most kValueBufferBytes bytes; a longer one makes the query fail and
// counts as missing. On failure out keeps what it had. A REG_EXPAND_SZ value is taken as stored,
// its variables not expanded.
bool ReadString(HKEY key, const wchar_t* name, std::wstring& out) {
    // One character more than the size told to the query, and zeroed: registry text may be stored
    // without its terminator, and out.assign needs one.
    wchar_t buffer[kValueBufferBytes / sizeof(wchar_t) + 1] = {};
    DWORD size = kValueBufferBytes;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    out.assign(buffer);
    return true;
}

// A library named "x.dll" is the shared object "x.so" on this system; either
// file counts as the plug-in being there.
bool LibraryFileExists(const std::wstring& path) {
    if (path.empty()) return false;
    if (PathFileExistsW(path.c_str())) return true;
    // The ending is compared without regard to case, and a bare ".dll" does not qualify:
    // "C:\x\Wz.DLL" is also looked for as "C:\x\Wz.so".
    if (path.size() > 4 && _wcsicmp(path.c_str() + path.size() - 4, L".dll") == 0)
        return PathFileExistsW((path.substr(0, path.size() - 4) + L".so").c_str());
    return false;
}

// The device's maintenance reply, with the store on its root element: the
// values are read relative to it, whatever the element is called.
bool LoadReply(MSXML6StoreSTL& store, BSTR xml) {
    if (!xml || !store.LoadXML(xml) || !store.MoveToRoot()) return false;
    std::wstring name;
    // A reply that opens with an XML declaration puts the store on a node named "xml"; the element
    // after it is the one the values belong to.
    if (store.GetNodeName(name) && name == L"xml") return store.MoveToNextSibling();
    return true;
}

}  // namespace

CHALWrapper::CHALWrapper(bool cleanMode) : m_cleanMode(cleanMode) { SetLogObject2(GetGlobalLogObject()); }

CHALWrapper::~CHALWrapper() { UnInitialize(); }

// The word that fills %1 in the failure sentences. It is looked up at each call, so it follows the
// translator installed by then.
QString CHALWrapper::OperationName() const {
    return m_cleanMode ? tr("cleaning") : tr("calibration");
}

// Without a plug-in the device's text is passed on as it came.
QString CHALWrapper::Translated(const std::wstring& text) const {
    const QString q = QString::fromStdWString(text);
    return m_moduleScanner ? m_moduleScanner->translateString(q) : q;
}

// Needs m_pHAL set; the callers check that. The input text is copied and freed here, while output
// and both variants stay the caller's to free. exceptionFormat must take an unsigned number and
// then a wide string. Success codes other than S_OK are not logged here, so callers compare with
// S_OK themselves.
HRESULT CHALWrapper::SendControl(LONG code, const wchar_t* input, BSTR* output, VARIANT* in, VARIANT* out,
                                 const wchar_t* exceptionFormat) {
    BSTR inputText = input ? SysAllocString(input) : nullptr;
    const HRESULT hr = m_pHAL->Control(code, inputText, output, in, out);
    SysFreeString(inputText);
    // The failure the COM support layer would raise: logged here, returned.
    if (FAILED(hr)) _LogFmtError(exceptionFormat, static_cast<unsigned>(hr), L"");
    return hr;
}

// Fills the members from the first class entry whose SymbolicName equals m_symbolicName exactly,
// case included. It reports nothing itself: Initialize sees a failed search by the empty class
// ids.
void CHALWrapper::ReadDeviceEntry() {
    HKEY classKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStillImageClassKey, 0, KEY_READ, &classKey) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        // Set anew for each entry, because the call overwrites it with the length found: after
        // "0007" it would be 4, too small for another four-letter name and its terminator.
        DWORD nameLength = 256;
        if (RegEnumKeyExW(classKey, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        // An entry that cannot be opened or names no device is somebody
        // else's: it must not hide the scanner's entry behind it.
        HKEY entry = nullptr;
        if (RegOpenKeyExW(classKey, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
        std::wstring symbolicName;
        const bool matches = ReadString(entry, L"SymbolicName", symbolicName) && symbolicName == m_symbolicName;
        if (matches) {
            // In this order; the first value missing ends the reading.
            ReadString(entry, L"HAL_CLSID", m_halClsid) && ReadString(entry, L"INPROC_CLSID", m_inprocClsid) &&
                ReadString(entry, L"HAL_MODEL", m_halModel) && ReadString(entry, L"FriendlyName", m_friendlyName) &&
                ReadString(entry, L"Vendor", m_vendor) && ReadString(entry, L"CONFIG_UI", m_configUi);
        }
        RegCloseKey(entry);
        if (matches) break;
    }
    RegCloseKey(classKey);

    // A CONFIG_UI with a backslash is taken as a full path. A bare file name is joined to the
    // model's program folder with no separator added, so that folder has to end in one. If neither
    // applies, m_pluginPath is not set here.
    if (m_configUi.find(L'\\') != std::wstring::npos) {
        m_pluginPath = m_configUi;
    } else if (!m_configUi.empty()) {
        std::wstring folder;
        if (GetProgramFilesPath(m_halModel.c_str(), folder)) m_pluginPath = folder + m_configUi;
    }
}

// Each stage needs the one before it, and the first that fails sets the texts and ends the call.
// The result may be a success code other than S_OK, such as the busy answer, so callers must test
// for S_OK and not use SUCCEEDED.
HRESULT CHALWrapper::Initialize(const std::wstring& symbolicName) {
    LOG_FUNC_TRACE(trace, L"CHALWrapper::Initialize");
    // Lets go of a scanner held from an earlier call before another is looked up.
    UnInitialize();
    m_symbolicName = symbolicName;
    _LogFmtInfo(L"SymbolicName: '%ls'", symbolicName.c_str());
    _LogFmtInfo(L"Start digging in registry");
    ReadDeviceEntry();
    _LogFmtInfo(L"Finish digging in registry");
    // Only these two values are indispensable here; a missing CONFIG_UI shows up later, when
    // LoadPlugin looks for the file.
    if (m_inprocClsid.empty() || m_halClsid.empty()) {
        m_messageText = tr("Scanner could not be found in the registry");
        m_failureWords = tr("The scanner is not installed on this computer: reinstall the scanner's software.");
        _LogFmtError(L"Cannot find the scanner in registry");
        return E_FAIL;
    }

    _LogFmtInfo(L"strINPROC_CLSID = %ls, strHAL_CLSID = %ls", m_inprocClsid.c_str(), m_halClsid.c_str());
    CLSID inproc = {};
    HRESULT hr = CLSIDFromString(m_inprocClsid.c_str(), &inproc);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(inproc, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                              IID_IKirnHAL, reinterpret_cast<void**>(m_pHAL.ReleaseAndGetAddressOf()));
    if (FAILED(hr) || !m_pHAL) {
        m_pHAL = nullptr;
        m_messageText = tr("CoCreateInstance failed");
        m_failureWords = tr("The scanner's software is not installed completely: reinstall it.");
        _LogFmtError(L"CoCreateInstance failed");
        // A success code without an object is turned into a failure, so the caller cannot take it
        // for a working HAL.
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }

    const std::wstring connect = L"<HAL_CLSID>\r\n\t" + m_halClsid + L"\r\n</HAL_CLSID>";
    BSTR output = nullptr;
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    hr = SendControl(KIRNHAL_CC_CONNECT, connect.c_str(), &output, &in, &out,
                     L"SendHALControl Exception caught. Error = 0x%08X, Description: %ls");
    if (hr != S_OK) {
        m_messageText = tr("SendHALControl failed");
        m_failureWords = tr("The scanner cannot be reached: check that it is connected and switched on, and that the "
                            "scanner service is running.");
        _LogFmtError(L"SendHALControl failed. Error = 0x%08X", static_cast<unsigned>(hr));
        if (output) _LogFmtError(L"SendHALControl failed. %ls", output);
    }
    SysFreeString(output);
    VariantClear(&in);
    VariantClear(&out);

    if (hr == S_OK) {
        LONG status = 0;
        // Any answer but S_OK is a refusal: a busy scanner answers with the
        // success-coded ERROR_BUSY.
        hr = m_pHAL->LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, kLockTimeoutMs);
        if (hr != S_OK) {
            m_messageText = tr("LockScanner failed");
            // The refusal of a lock held by another client is the busy
            // answer; any other refusal means the scanner did not answer.
            m_failureWords = hr == KIRNHAL_BUSY
                                 ? tr("The scanner is busy with another program: try again when that program "
                                      "has finished.")
                                 : tr("The scanner cannot be reached: check that it is connected and switched on, and that the "
                                   "scanner service is running.");
            _LogFmtError(L"LockScanner failed. Error = 0x%08X", static_cast<unsigned>(hr));
        }
    }
    if (hr != S_OK) {
        // With the pointer cleared, UnInitialize does not try to unlock a scanner this client
        // never locked.
        m_pHAL = nullptr;
        return hr;
    }
    // If the plug-in is refused, the HAL stays connected and the scanner locked until UnInitialize
    // runs, at the latest from the destructor.
    return LoadPlugin();
}

// Finds the settings plug-in and asks its root object for two interfaces, one for pictures and one
// for translations. Both must be there; the pointers are borrowed from the plug-in and are not
// deleted here.
HRESULT CHALWrapper::LoadPlugin() {
    if (!LibraryFileExists(m_pluginPath)) {
        m_messageText = tr("ScannerModule does not exist");
        m_failureWords = tr("The scanner's settings module is missing: reinstall the scanner's software.");
        _LogFmtError(L"ScannerModule does not exist: '%ls'", m_pluginPath.c_str());
        return E_FAIL;
    }
    // The system's loader resolves the Windows path; the plug-in's root
    // object comes from its qt_plugin_instance entry, as a Qt 4 loader
    // takes it. The library stays loaded for the object's lifetime.
    QObject* root = nullptr;
    if (HMODULE module = LoadLibraryW(m_pluginPath.c_str())) {
        using InstanceEntry = QObject* (*)();
        auto entry = reinterpret_cast<InstanceEntry>(GetProcAddress(module, "qt_plugin_instance"));
        if (entry) root = entry();
    }
    if (root) {
        m_moduleBase = qobject_cast<IZafModuleBase*>(root);
        m_moduleScanner = qobject_cast<IZafModuleScanner*>(root);
    }
    // A plug-in that is not the settings module cannot give pictures or
    // translations: refused like one that does not load.
    if (!m_moduleBase || !m_moduleScanner) {
        m_moduleBase = nullptr;
        m_moduleScanner = nullptr;
        m_messageText = tr("ScannerModule could not be loaded");
        m_failureWords = tr("The scanner's settings module is damaged: reinstall the scanner's software.");
        _LogFmtError(L"ScannerModule could not be loaded: '%ls'", m_pluginPath.c_str());
        return E_FAIL;
    }
    return S_OK;
}

// The unlock and the disconnect both go through the HAL, so the pointer is released after them.
// Their results are ignored, since the connection is given up either way. A second call finds no
// HAL and only clears the module pointers again.
void CHALWrapper::UnInitialize() {
    if (m_pHAL) {
        LONG status = 0;
        m_pHAL->UnlockScanner(&status);
        BSTR output = nullptr;
        VARIANT in, out;
        VariantInit(&in);
        VariantInit(&out);
        SendControl(KIRNHAL_CC_DISCONNECT, nullptr, &output, &in, &out,
                    L"SendHALControl Exception caught. Error = 0x%08X, Description: %ls");
        SysFreeString(output);
        VariantClear(&in);
        VariantClear(&out);
        m_pHAL = nullptr;
    }
    m_moduleBase = nullptr;
    m_moduleScanner = nullptr;
}

HRESULT CHALWrapper::StartOperation() {
    LOG_FUNC_TRACE(trace, L"CHALWrapper::StartOperation");
    // Without a HAL the message text and failure words stay as they were.
    if (!m_pHAL) return E_UNEXPECTED;
    BSTR output = nullptr;
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    const HRESULT hr = SendControl(m_cleanMode ? KIRNHAL_CC_START_CLEANING : KIRNHAL_CC_START_CALIBRATION, nullptr,
                                   &output, &in, &out,
                                   L"SendHALControl Exception caught. Error = 0x%08X, Description: %ls");
    if (hr != S_OK) {
        m_messageText = tr("SendHALControl failed");
        // The HAL's failure does not tell a scanner that is not ready from
        // one without the function: the words name both.
        m_failureWords = tr("The scanner did not start the %1: check that it is connected and switched on, then "
                            "try again. If it fails again, this scanner does not offer the %1.")
                             .arg(OperationName());
        _LogFmtError(L"SendHALControl failed. Error = 0x%08X", static_cast<unsigned>(hr));
        if (output) _LogFmtError(L"SendHALControl failed. %ls", output);
    } else {
        MSXML6StoreSTL reply;
        if (LoadReply(reply, output)) {
            std::wstring text;
            // Cancelling stays allowed unless the reply says exactly "Off"; a missing value
            // changes nothing.
            if (reply.GetValue(L"CancelAbility", text) && text == L"Off") m_cancelAllowed = false;
            // Emptied before each read so that a missing value gives an empty label, not the text
            // read before it.
            text.clear();
            reply.GetValue(L"MaintenanceText", text);
            m_maintenanceText = Translated(text);
            text.clear();
            reply.GetValue(L"StatusText", text);
            m_statusText = Translated(text);
            // While this is set, closing the dialog only asks for a cancel.
            m_operationRunning = true;
        }
    }
    SysFreeString(output);
    VariantClear(&in);
    VariantClear(&out);
    return hr;
}

// One poll, which also carries the user's wish to cancel. On failure status is left as the caller
// set it.
HRESULT CHALWrapper::GetOperationStatus(bool cancelRequest, int& status) {
    if (!m_pHAL) return E_UNEXPECTED;
    BSTR output = nullptr;
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    // The cancel wish travels as an unsigned number in the input variant, and the state comes back
    // as one in the output variant. An answer of another type is read as 0, which the dialog does
    // not take for an end, so it keeps polling.
    V_VT(&in) = VT_UI4;
    V_UI4(&in) = cancelRequest ? 1 : 0;
    V_VT(&out) = VT_UI4;
    V_UI4(&out) = 0;
    const HRESULT hr =
        SendControl(m_cleanMode ? KIRNHAL_CC_GET_CLEANING_STATUS : KIRNHAL_CC_GET_CALIBRATION_STATUS, nullptr, &output,
                    &in, &out, L"GetOperationStatus Exception caught. Error = 0x%08X, Description: %ls");
    if (hr != S_OK) {
        m_messageText = tr("SendHALControl failed");
        m_failureWords = tr("The scanner stopped answering, so the end of the %1 cannot be shown: check that it "
                            "is connected and switched on.")
                             .arg(OperationName());
        _LogFmtError(L" GetOperationStatus FAILED.");
        if (output) _LogFmtError(L" Result:%ls.", output);
    } else {
        status = V_VT(&out) == VT_UI4 ? static_cast<int>(V_UI4(&out)) : 0;
        MSXML6StoreSTL reply;
        if (LoadReply(reply, output)) {
            std::wstring text;
            // A reply without StatusText keeps the last text on show.
            if (reply.GetValue(L"StatusText", text)) m_statusText = Translated(text);
            // Progress is read in state 4 alone; at the end the dialog sets 100 itself.
            if (status == 4) {
                m_progress = reply.GetValueInt(L"Progress", m_progress);
            } else if (status == 6) {
                m_messageText = m_statusText;
                std::wstring description;
                if (reply.GetValue(L"ErrorDescription", description)) {
                    // The search runs on the device's own words, before translation. A description
                    // with "canceled" replaces the status text, and another one is added below it:
                    // "Failed" and "Lamp off" give "Failed", a line break, "Lamp off".
                    if (description.find(L"canceled") != std::wstring::npos)
                        m_messageText = Translated(description);
                    else
                        m_messageText += QLatin1Char('\n') + Translated(description);
                }
            } else {
                m_messageText = m_statusText;
            }
        }
    }
    SysFreeString(output);
    VariantClear(&in);
    VariantClear(&out);
    return hr;
}
