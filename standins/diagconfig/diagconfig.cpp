// Stand-in diagnostics-configuration server (in-process COM). Feature levels
// come from C:\ProgramData\Lumeran\Diagnostics\DiagConfig.ini, one section per
// "<company>.<application>" with "feature=level" lines; the emitter's path from
// HKLM\SOFTWARE\Lumeran\Diagnostics, value EmitterPath. A change of either
// fires the change event (DISPID 1) to every advised sink.
#include <shared/zafdiag.h>

#include <platform/comhelpers.h>
#include <platform/changenotify.h>
#include <platform/windows.h>

#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

const wchar_t kClsidText[] = L"{45B835A2-13B9-4254-BD73-7B7607B19E19}";
const wchar_t kSettingsKey[] = L"SOFTWARE\\Lumeran\\Diagnostics";

std::wstring config_file() {
    wchar_t folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
    return std::wstring(folder) + L"\\Lumeran\\Diagnostics\\DiagConfig.ini";
}

std::wstring module_path() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&config_file), &self);
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH * 4);
    return std::wstring(path, n);
}

std::wstring emitter_path() {
    wchar_t value[MAX_PATH * 4];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, L"EmitterPath", RRF_RT_REG_SZ, nullptr, value, &size) ==
        ERROR_SUCCESS) {
        return value;
    }
    return {};
}

std::wstring read_file(const std::wstring& path) {
    std::wstring text;
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        char buf[4096];
        size_t n;
        std::string bytes;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        fclose(f);
        text.assign(bytes.begin(), bytes.end());
    }
    return text;
}

std::vector<std::wstring> section_names(const std::wstring& section) {
    std::vector<std::wstring> names;
    std::vector<wchar_t> buf(32768);
    DWORD n = GetPrivateProfileSectionW(section.c_str(), buf.data(), static_cast<DWORD>(buf.size()),
                                        config_file().c_str());
    for (DWORD i = 0; i < n;) {
        std::wstring entry(&buf[i]);
        i += static_cast<DWORD>(entry.size()) + 1;
        size_t eq = entry.find(L'=');
        if (eq != std::wstring::npos && eq > 0) names.push_back(entry.substr(0, eq));
    }
    return names;
}

BSTR alloc(const std::wstring& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

}  // namespace

PLATFORM_INTERFACE(IZafDiagConfig, IDispatch, IID_IZafDiagConfig);
PLATFORM_INTERFACE(IZafDiagFeatureList, IDispatch, IID_IZafDiagFeatureList);

namespace {

using platform::ComObject;
using platform::ComPtr;
using platform::WithoutTypeInfo;

class FeatureList final : public ComObject<FeatureList, WithoutTypeInfo<IZafDiagFeatureList>> {
public:
    explicit FeatureList(std::vector<std::wstring> names) : m_names(std::move(names)) {}

    HRESULT STDMETHODCALLTYPE _Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Item(LONG index, BSTR* name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        if (index < 1 || static_cast<size_t>(index) > m_names.size()) return E_INVALIDARG;
        *name = alloc(m_names[static_cast<size_t>(index) - 1]);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Count(LONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(m_names.size());
        return S_OK;
    }

private:
    std::vector<std::wstring> m_names;
};

class DiagConfig;

// One watcher for the library: it waits for changes of the configuration
// file and the emitter path and tells every live configuration object.
struct Watcher {
    std::mutex lock;
    std::set<DiagConfig*> objects;
    HANDLE thread = nullptr;
    HANDLE stop = nullptr;
    // Set for every object made while the thread runs: the machine it looks
    // at may have changed since (a test's process moves to a new machine
    // root), so it takes its watches anew.
    HANDLE again = nullptr;
    // What the first object saw: taken before the thread starts, so that a
    // change made right after the object was created is not missed by a
    // thread that starts late.
    std::wstring text;
    std::wstring emitter;
    // The process is ending: no thread is started any more.
    bool ending = false;
};

// The watcher lives from the first object until the library agrees to be
// unloaded, and is no static object of the library: at exit, other modules'
// static destructors may still release configuration objects (a module's log
// holder deletes its sink, which lets go of its object), and the watcher
// thread may still be running, both after this library's own statics are gone.
std::mutex g_watcherLock;  // trivially destroyed: usable to the very end
Watcher* g_watcher = nullptr;

Watcher& watcher() {
    std::lock_guard<std::mutex> guard(g_watcherLock);
    if (!g_watcher) g_watcher = new Watcher;
    return *g_watcher;
}

void forget_watcher() {
    std::lock_guard<std::mutex> guard(g_watcherLock);
    delete g_watcher;
    g_watcher = nullptr;
}

class DiagConfig final
    : public ComObject<DiagConfig, WithoutTypeInfo<IZafDiagConfig>, IConnectionPointContainer> {
public:
    DiagConfig();
    ~DiagConfig();

    // IZafDiagConfig
    HRESULT STDMETHODCALLTYPE AddFeature(BSTR feature, LONG* level) override { return GetFeatureLevel(feature, level); }
    HRESULT STDMETHODCALLTYPE GetFeatureLevel(BSTR feature, LONG* level) override {
        if (!level) return E_POINTER;
        *level = 0;
        if (!feature || !*feature) return E_INVALIDARG;
        std::wstring section = Section();
        *level = static_cast<LONG>(GetPrivateProfileIntW(section.c_str(), feature, 0, config_file().c_str()));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE _Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetCompany(BSTR company) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_company = company ? company : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE _Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetApplication(BSTR module) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_application = module ? module : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE _Reserved14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFeatures(BSTR module, IDispatch** list) override {
        if (!list) return E_POINTER;
        *list = nullptr;
        std::wstring section;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            section = m_company + L"." + (module ? module : L"");
        }
        ComPtr<FeatureList> features = FeatureList::make(section_names(section));
        if (!features) return E_OUTOFMEMORY;
        return features->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(list));
    }
    HRESULT STDMETHODCALLTYPE GetEmitterPath(BSTR* path) override {
        if (!path) return E_POINTER;
        *path = alloc(emitter_path());
        return S_OK;
    }
    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** e) override {
        return m_points.EnumConnectionPoints(e);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        return m_points.FindConnectionPoint(riid, point);
    }

    // Called by the watcher with a reference held.
    void FireChanged() {
        if (!m_changed) return;
        m_changed->fire<IDispatch>([](IDispatch* sink) {
            DISPPARAMS none = {nullptr, nullptr, 0, 0};
            sink->Invoke(DISPID_ZAFDIAG_CONFIGCHANGED, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr,
                         nullptr);
        });
    }

private:
    std::wstring Section() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_company + L"." + m_application;
    }

    std::mutex m_lock;
    std::wstring m_company;
    std::wstring m_application;
    platform::ConnectionPoints m_points{this};
    platform::ConnectionPoint* m_changed = m_points.add(DIID__IZafDiagConfigEvents);
};

// The deepest folder of path that exists, without a trailing separator;
// empty when not even its drive does.
std::wstring existing_folder(std::wstring path) {
    for (;;) {
        const size_t slash = path.find_last_of(L'\\');
        if (slash == std::wstring::npos) return {};
        path.resize(slash);
        const DWORD attributes = GetFileAttributesW((path.size() == 2 ? path + L"\\" : path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return path;
    }
}

// What the watcher sleeps on besides its stop event: the configuration
// file's folder (or, while that is missing, the nearest folder above it that
// exists) and the emitter's key (likewise its nearest existing parent), so
// that the thread runs only when one of them changed.
class ChangeSignals {
public:
    ChangeSignals() : m_keyChanged(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~ChangeSignals() {
        CloseFolder();
        if (m_key) RegCloseKey(m_key);
        if (m_keyChanged) CloseHandle(m_keyChanged);
    }
    ChangeSignals(const ChangeSignals&) = delete;
    ChangeSignals& operator=(const ChangeSignals&) = delete;

    // Asks for the next change of either; call before reading them, so that
    // a change made while they are read wakes the next wait.
    void Arm() {
        const std::wstring file = config_file();
        const std::wstring folder = file.empty() ? std::wstring() : existing_folder(file);
        if (folder != m_folderPath || m_folder == INVALID_HANDLE_VALUE) {
            CloseFolder();
            m_folderPath = folder;
            if (!folder.empty()) {
                m_folder = FindFirstChangeNotificationW(
                    (folder.size() == 2 ? folder + L"\\" : folder).c_str(), FALSE,
                    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                        FILE_NOTIFY_CHANGE_LAST_WRITE);
            }
        } else {
            FindNextChangeNotification(m_folder);
        }
        if (m_keyArmed) return;
        // Closing a key with a notification pending would signal it: the key
        // is let go only after its notification came.
        if (m_key) RegCloseKey(m_key);
        m_key = nullptr;
        // A missing key is made below its parent, whose list of subkeys then
        // changes: the parent alone is enough to learn of it.
        for (std::wstring key = kSettingsKey;;) {
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_NOTIFY | KEY_READ, &m_key) == ERROR_SUCCESS)
                break;
            m_key = nullptr;
            if (key.empty()) return;
            const size_t slash = key.find_last_of(L'\\');
            key.resize(slash == std::wstring::npos ? 0 : slash);
        }
        m_keyArmed = RegNotifyChangeKeyValue(m_key, FALSE,
                                             REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, m_keyChanged,
                                             TRUE) == ERROR_SUCCESS;
    }

    // Lets go of every watch; the next Arm takes them anew.
    void Reset() {
        CloseFolder();
        m_folderPath.clear();
        if (m_key) RegCloseKey(m_key);
        m_key = nullptr;
        m_keyArmed = false;
        // Closing a key whose notification is pending signals it. That is no
        // change: taken for one, the next Arm would close the new key with its
        // notification pending in turn, and the thread would never sleep.
        if (m_keyChanged) ResetEvent(m_keyChanged);
    }

    void Signalled(HANDLE h) {
        if (h == m_keyChanged) m_keyArmed = false;
    }

    // The handles to wait on after the stop event.
    DWORD Handles(HANDLE* out) const {
        DWORD n = 0;
        if (m_keyChanged) out[n++] = m_keyChanged;
        if (m_folder != INVALID_HANDLE_VALUE) out[n++] = m_folder;
        return n;
    }

private:
    void CloseFolder() {
        if (m_folder != INVALID_HANDLE_VALUE) FindCloseChangeNotification(m_folder);
        m_folder = INVALID_HANDLE_VALUE;
    }

    HANDLE m_keyChanged;
    HKEY m_key = nullptr;
    bool m_keyArmed = false;
    HANDLE m_folder = INVALID_HANDLE_VALUE;
    std::wstring m_folderPath;
};

struct ThreadEvents {
    HANDLE stop;
    HANDLE again;
};

// The events come as the parameter: the watcher's own fields are cleared
// under its lock when the library lets the thread go.
DWORD WINAPI WatchThread(LPVOID param) {
    const ThreadEvents events = *static_cast<ThreadEvents*>(param);
    delete static_cast<ThreadEvents*>(param);
    const HANDLE stop = events.stop;
    Watcher& w = watcher();
    std::wstring lastText, lastEmitter;
    {
        std::lock_guard<std::mutex> guard(w.lock);
        lastText = w.text;
        lastEmitter = w.emitter;
    }
    ChangeSignals signals;
    HANDLE handles[4] = {stop, events.again};
    for (;;) {
        signals.Arm();
        std::wstring text = read_file(config_file());
        std::wstring emitter = emitter_path();
        if (text != lastText || emitter != lastEmitter) {
            lastText = text;
            lastEmitter = emitter;
            std::vector<DiagConfig*> objects;
            {
                std::lock_guard<std::mutex> guard(w.lock);
                for (DiagConfig* o : w.objects) {
                    o->AddRef();
                    objects.push_back(o);
                }
            }
            for (DiagConfig* o : objects) {
                o->FireChanged();
                o->Release();
            }
        }
        const DWORD count = 2 + signals.Handles(handles + 2);
        // Without any change signal (none could be had) the thread looks
        // again every second rather than never.
        DWORD r = WaitForMultipleObjects(count, handles, FALSE, count > 2 ? INFINITE : 1000);
        if (r == WAIT_FAILED) r = WaitForSingleObject(stop, 1000);
        if (r == WAIT_OBJECT_0) break;
        if (r == WAIT_OBJECT_0 + 1) {
            // What the new object's maker set up before making it is seen here.
            std::lock_guard<std::mutex> guard(w.lock);
            signals.Reset();
            continue;
        }
        if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) signals.Signalled(handles[r - WAIT_OBJECT_0]);
    }
    return 0;
}

// The watcher's thread, taken from it (under its lock) to be ended.
struct RunningThread {
    HANDLE thread, stop, again;
};
RunningThread take_thread(Watcher& w) {
    const RunningThread r{w.thread, w.stop, w.again};
    w.thread = w.stop = w.again = nullptr;
    return r;
}
void end_thread(const RunningThread& r) {
    if (!r.thread) return;
    SetEvent(r.stop);
    WaitForSingleObject(r.thread, INFINITE);
    CloseHandle(r.thread);
    CloseHandle(r.stop);
    CloseHandle(r.again);
}

// Nothing ends the watcher's thread when the process ends with objects
// still alive (a module's log holder keeps its object to the very end) or
// without asking whether the library may go: the thread would go on calling
// into the platform while the exit handlers destroy the platform's own
// objects. Made when the thread is first started, after the platform objects
// that starting it used, so that the exit handlers run this before those go.
struct StopAtExit {
    ~StopAtExit() {
        Watcher* w = nullptr;
        {
            std::lock_guard<std::mutex> guard(g_watcherLock);
            w = g_watcher;
        }
        // Gone already when the library was let go before the process ended.
        if (!w) return;
        RunningThread running;
        {
            std::lock_guard<std::mutex> guard(w->lock);
            w->ending = true;
            running = take_thread(*w);
        }
        end_thread(running);
    }
};

DiagConfig::DiagConfig() {
    Watcher& w = watcher();
    std::lock_guard<std::mutex> guard(w.lock);
    w.objects.insert(this);
    if (w.ending) return;
    if (!w.thread) {
        w.text = read_file(config_file());
        w.emitter = emitter_path();
        w.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        w.again = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        auto* events = new (std::nothrow) ThreadEvents{w.stop, w.again};
        w.thread = events ? CreateThread(nullptr, 0, WatchThread, events, 0, nullptr) : nullptr;
        if (!w.thread) delete events;
        static const StopAtExit stop_at_exit;
    } else {
        SetEvent(w.again);
    }
}

DiagConfig::~DiagConfig() {
    {
        Watcher& w = watcher();
        std::lock_guard<std::mutex> guard(w.lock);
        w.objects.erase(this);
    }
}

}  // namespace

extern "C" {

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_ZafDiagConfig) return CLASS_E_CLASSNOTAVAILABLE;
    ComPtr<platform::ClassFactory<DiagConfig>> factory = platform::ClassFactory<DiagConfig>::make();
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(riid, ppv);
}

// The watcher thread runs code of this library, so the library may go only
// once it has ended.
DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    if (platform::ModuleLock::can_unload_now() != S_OK) return S_FALSE;
    Watcher& w = watcher();
    RunningThread running;
    {
        std::lock_guard<std::mutex> guard(w.lock);
        if (!w.objects.empty()) return S_FALSE;
        running = take_thread(w);
    }
    end_thread(running);
    forget_watcher();
    return S_OK;
}

// Registers the class under HKLM\Software\Classes (seen through HKCR), names
// the emitter library beside this one, and makes the configuration folder.
DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
    std::wstring self = module_path();
    if (self.empty()) return SELFREG_E_CLASS;
    std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + kClsidText + L"\\InprocServer32";
    HKEY hkey = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hkey, nullptr) !=
        ERROR_SUCCESS) {
        return SELFREG_E_CLASS;
    }
    const wchar_t model[] = L"Both";
    LONG rc = RegSetValueExW(hkey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(self.c_str()),
                             static_cast<DWORD>((self.size() + 1) * sizeof(wchar_t)));
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExW(hkey, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof model);
    }
    RegCloseKey(hkey);
    if (rc != ERROR_SUCCESS) return SELFREG_E_CLASS;
    size_t slash = self.find_last_of(L"\\/");
    std::wstring emitter = self.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + L"ZafDiagEmitter.dll";
    if (RegSetKeyValueW(HKEY_LOCAL_MACHINE, kSettingsKey, L"EmitterPath", REG_SZ, emitter.c_str(),
                        static_cast<DWORD>((emitter.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
        return SELFREG_E_CLASS;
    }
    std::wstring file = config_file();
    if (!file.empty()) SHCreateDirectoryExW(nullptr, file.substr(0, file.find_last_of(L'\\')).c_str(), nullptr);
    return S_OK;
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
    std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + kClsidText;
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSettingsKey);
    return S_OK;
}
}
