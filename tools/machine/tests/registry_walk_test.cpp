// A whole machine as `machine install` leaves it, walked as a COM client
// sees it: every class, type library, interface and AppID key names what
// exists, and every class can be created by this program, which shares
// nothing with the servers but the platform: in process for in-process
// classes, through the running service for local ones; each answers the
// interfaces its library gives it, and the dual ones answer by name.
#include <platform/objbase.h>
#include <platform/oleauto.h>
#include <platform/typelib.h>
#include <platform/utf.h>
#include <platform/windows.h>
#include <platform/winnls.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

// The automation marshaller: the system's own class (oleaut32 on Windows),
// which type library registration names for dual interfaces.
constexpr wchar_t kAutomationMarshaller[] = L"{00020424-0000-0000-C000-000000000046}";

// Lists the names of the direct subkeys of path, in the order the registry enumerates them. A key
// that does not open gives an empty list, the same as a key without children, so a caller cannot
// tell the two apart. The counts checked at the end of the test are what notice a tree that was
// not there.
std::vector<std::wstring> subkeys(HKEY root, const std::wstring& path) {
    std::vector<std::wstring> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // RegEnumKeyExW overwrites length with the number of characters it stored, so it has to be
        // set to the full buffer size again for each index. Declared outside the loop, a short
        // name would leave too little room for a longer one after it, and the listing would stop
        // early.
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out.emplace_back(name, length);
    }
    RegCloseKey(key);
    return out;
}

// Reads one string value into *out; a null name means the key's default value. False covers a
// missing key, a missing value, a value of another type and a string longer than the buffer. *out
// is written only on success, so a variable reused between calls keeps its former text after a
// failure.
bool value(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring* out) {
    wchar_t buf[1024];
    // The size is counted in bytes, not characters: sizeof(buf), not 1024.
    DWORD size = sizeof(buf);
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS)
        return false;
    *out = buf;
    return true;
}

bool has_key(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool file_there(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The program of a LocalServer32 command line: quoted, or up to the first
// blank after which the rest are arguments.
std::wstring program_of(const std::wstring& command) {
    // For "C:\a.exe" /s the closing quote is at index 9, so substr(1, 8) gives C:\a.exe without
    // its quotes.
    if (!command.empty() && command[0] == L'"') return command.substr(1, command.find(L'"', 1) - 1);
    // The whole command is tried as a file first, so an unquoted path with blanks in its folders
    // and no arguments is not cut at its first blank.
    if (file_there(command)) return command;
    // Without a blank, find gives npos and substr returns the whole command.
    return command.substr(0, command.find(L' '));
}

std::string narrow(const std::wstring& s) { return platform::to_utf8(s); }

// The platform key a module's bitness registers its library under ("win32"
// or "win64"); empty for a file that is no module (a .tlb serves both).
std::wstring platform_key_of(const std::wstring& path) {
    // A file that cannot be opened also gives the empty key. typelibs() then skips its bitness
    // check and leaves the report to LoadTypeLibEx, so a missing module is named once and not
    // twice.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    unsigned char head[5] = {};
    DWORD got = 0;
    const bool read = ReadFile(f, head, sizeof head, &got, nullptr) && got == sizeof head;
    CloseHandle(f);
    // Modules here are ELF files: four magic bytes, then the class byte, where 2 means 64-bit and
    // 1 means 32-bit. Five bytes are therefore enough, and a shorter file counts as no module.
    if (!read || head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') return {};
    return head[4] == 2 ? L"win64" : L"win32";
}

// Turns the braced text of a registry key or a literal into a GUID. Comparing GUIDs instead of
// strings makes the case of the hex digits irrelevant. The parse result is not reported, so
// callers pass text that is already in GUID form.
GUID guid_of(const std::wstring& text) {
    GUID g{};
    CLSIDFromString(text.c_str(), &g);
    return g;
}

// Where a registry tree names something that is not there.
class Walk {
public:
    // classes is the path of a Classes tree below HKEY_LOCAL_MACHINE, without a trailing
    // backslash. The same walk thus serves the native view and the 32-bit view, one Walk object
    // for each, so that their faults and counts stay apart.
    explicit Walk(const std::wstring& classes) : classes_(classes) {}

    // Checks what each CLSID key points at: server files, AppID, service and type library. It also
    // fills the two lists from which the test later creates objects. A class enters a list only
    // when its server was found, so one missing file is reported here and not a second time as a
    // failed creation.
    void classes() {
        for (const std::wstring& clsid : subkeys(HKEY_LOCAL_MACHINE, classes_ + L"\\CLSID")) {
            const std::wstring key = classes_ + L"\\CLSID\\" + clsid;
            std::wstring path, appid, typelib;
            if (value(HKEY_LOCAL_MACHINE, key + L"\\InprocServer32", nullptr, &path)) {
                // Counted before the file is checked: the counters say how many registrations were
                // seen, not how many were good.
                ++inproc_;
                if (!file_there(path)) fault(key + L"\\InprocServer32 names a missing file " + path);
                else inproc_classes_.push_back(clsid);
            }
            if (value(HKEY_LOCAL_MACHINE, key + L"\\LocalServer32", nullptr, &path)) {
                // A LocalServer32 class is counted and its program checked, but it does not join
                // local_classes_. Only classes whose AppID names an installed service do, further
                // down.
                ++local_;
                if (!file_there(program_of(path))) fault(key + L"\\LocalServer32 names a missing file " + path);
            }
            if (value(HKEY_LOCAL_MACHINE, key, L"AppID", &appid)) {
                if (!has_key(HKEY_LOCAL_MACHINE, classes_ + L"\\AppID\\" + appid))
                    fault(key + L" names the AppID " + appid + L", which is not registered");
                std::wstring service;
                // The link from class to service has two steps: the class's AppID value names an
                // AppID key, and that key's LocalService value names a key under Services. If the
                // AppID key is absent this read fails as well, so only the missing AppID is
                // reported.
                if (value(HKEY_LOCAL_MACHINE, classes_ + L"\\AppID\\" + appid, L"LocalService", &service)) {
                    ++local_;
                    if (!has_key(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\" + service))
                        fault(key + L" is served by the service " + service + L", which is not installed");
                    else local_classes_.push_back(clsid);
                }
            }
            if (value(HKEY_LOCAL_MACHINE, key + L"\\TypeLib", nullptr, &typelib) &&
                !has_key(HKEY_LOCAL_MACHINE, classes_ + L"\\TypeLib\\" + typelib))
                fault(key + L"\\TypeLib names the library " + typelib + L", which is not registered");
        }
    }

    // Library registrations are nested as libid, version, locale, platform, with the file path as
    // the default value of the platform key. Each path found is loaded and compared with the keys
    // that lead to it.
    void typelibs() {
        for (const std::wstring& libid : subkeys(HKEY_LOCAL_MACHINE, classes_ + L"\\TypeLib")) {
            const std::wstring key = classes_ + L"\\TypeLib\\" + libid;
            for (const std::wstring& version : subkeys(HKEY_LOCAL_MACHINE, key))
                for (const std::wstring& lcid : subkeys(HKEY_LOCAL_MACHINE, key + L"\\" + version)) {
                    // FLAGS and HELPDIR sit beside the locale keys under a version and hold no
                    // platform keys.
                    if (lcid == L"FLAGS" || lcid == L"HELPDIR") continue;
                    for (const wchar_t* kind : {L"win32", L"win64"}) {
                        const std::wstring at = key + L"\\" + version + L"\\" + lcid + L"\\" + kind;
                        std::wstring path;
                        // A library need not be registered for both platforms, so an absent
                        // platform key is no fault.
                        if (!value(HKEY_LOCAL_MACHINE, at, nullptr, &path)) continue;
                        ++typelibs_;
                        const std::wstring bitness = platform_key_of(path);
                        // An empty bitness passes under either key, because a plain .tlb has none.
                        // A 64-bit module found under win32 is a fault, since a 32-bit client that
                        // follows the key could not load it as a module.
                        if (!bitness.empty() && bitness != kind)
                            fault(at + L" names " + path + L", a module registered under " + kind + L" that is " +
                                  bitness);
                        ITypeLib* lib = nullptr;
                        // REGKIND_NONE loads the library without registering it. The other modes
                        // could write to the very registry tree that is being checked and so hide
                        // a fault.
                        const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
                        if (FAILED(hr)) {
                            fault(at + L" names " + path + L", which holds no library (" + hex(hr) + L")");
                            continue;
                        }
                        TLIBATTR* attr = nullptr;
                        if (SUCCEEDED(lib->GetLibAttr(&attr))) {
                            if (attr->guid != guid_of(libid))
                                fault(at + L" names " + path + L", which holds another library");
                            lib->ReleaseTLibAttr(attr);
                        }
                        // Runs even when the GUID did not match, so that broken references inside
                        // the library are reported in the same run.
                        bases(lib, at);
                        libraries_[libid] = path;
                        lib->Release();
                    }
                }
        }
    }

    // Every interface of the library reaches IUnknown through its first
    // base, and every interface a class implements resolves, as a client
    // reading the library walks them.
    void bases(ITypeLib* lib, const std::wstring& at) {
        for (UINT i = 0, n = lib->GetTypeInfoCount(); i < n; ++i) {
            ITypeInfo* info = nullptr;
            // A type description that cannot be fetched is passed over without a fault. The
            // walked_ count, checked by the test, shows that interfaces were in fact reached.
            if (FAILED(lib->GetTypeInfo(i, &info))) continue;
            BSTR name = nullptr;
            info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
            const std::wstring type = at + L" " + (name ? name : L"?");
            SysFreeString(name);
            TYPEATTR* attr = nullptr;
            if (SUCCEEDED(info->GetTypeAttr(&attr))) {
                // The kind and the count are copied out because attr belongs to the type info and
                // may not be read after ReleaseTypeAttr.
                const TYPEKIND kind = attr->typekind;
                const WORD impls = attr->cImplTypes;
                info->ReleaseTypeAttr(attr);
                if (kind == TKIND_COCLASS) {
                    // All entries of the coclass are resolved here, event sources included, while
                    // described_interfaces() leaves the sources out because the object does not
                    // answer them.
                    for (UINT k = 0; k < impls; ++k) {
                        ITypeInfo* itf = nullptr;
                        const HRESULT hr = ref_of(info, k, &itf);
                        if (FAILED(hr)) fault(type + L" implements a type that does not resolve (" + hex(hr) + L")");
                        else itf->Release();
                    }
                } else if (kind == TKIND_INTERFACE || kind == TKIND_DISPATCH) {
                    ++walked_;
                    const std::wstring last = walk_down(info);
                    // walk_down() returns the plain name only when the chain ended in order. A
                    // broken or endless chain has its reason appended, so this one comparison
                    // catches each kind of failure, and the text says which it was.
                    if (last != L"IUnknown") fault(type + L" does not reach IUnknown: " + last);
                }
            }
            info->Release();
        }
    }
    // Resolves entry k in two steps: the type info first gives a reference handle, which has
    // meaning only for that type info, and then the description behind it. On success the caller
    // owns *out and must release it.
    static HRESULT ref_of(ITypeInfo* info, UINT k, ITypeInfo** out) {
        HREFTYPE ref = 0;
        HRESULT hr = info->GetRefTypeOfImplType(k, &ref);
        return SUCCEEDED(hr) ? info->GetRefTypeInfo(ref, out) : hr;
    }
    // The name of the last interface down the chain of first bases, or why
    // the walk stopped.
    static std::wstring walk_down(ITypeInfo* info) {
        // The loop releases info on each pass. This extra reference makes the caller's pointer
        // behave like the ones ref_of() hands out, so the caller's own reference survives the
        // walk.
        info->AddRef();
        std::wstring last;
        // The limit ends the walk when a library's bases form a circle. An ordinary dual interface
        // needs three passes: itself, IDispatch, IUnknown.
        for (int depth = 0; depth < 16; ++depth) {
            BSTR name = nullptr;
            info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
            last = name ? name : L"";
            SysFreeString(name);
            TYPEATTR* attr = nullptr;
            HRESULT hr = info->GetTypeAttr(&attr);
            const WORD impls = SUCCEEDED(hr) ? attr->cImplTypes : 0;
            if (attr) info->ReleaseTypeAttr(attr);
            ITypeInfo* base = nullptr;
            // A type without bases leaves base null and hr successful, which is the regular end of
            // the chain. A base that fails to resolve leaves base null too, so hr has to be tested
            // before base is.
            if (SUCCEEDED(hr) && impls) hr = ref_of(info, 0, &base);
            info->Release();
            if (FAILED(hr)) return last + L" (" + hex(hr) + L")";
            if (!base) return last;
            // Ownership moves on to the base, which the next pass releases, or the line after the
            // loop once the limit is reached.
            info = base;
        }
        info->Release();
        return last + L" (too deep)";
    }

    // Checks that each registered interface can be marshalled: either through a proxy/stub class
    // whose file exists, or by the automation marshaller from a registered type library. Both
    // spellings of the proxy key are followed when present, and one of them is enough to count as
    // marshalled.
    void interfaces() {
        for (const std::wstring& iid : subkeys(HKEY_LOCAL_MACHINE, classes_ + L"\\Interface")) {
            const std::wstring key = classes_ + L"\\Interface\\" + iid;
            ++interfaces_;
            std::wstring ps, typelib;
            bool marshalled = false;
            for (const wchar_t* sub : {L"\\ProxyStubClsid32", L"\\ProxyStubClsid"}) {
                if (!value(HKEY_LOCAL_MACHINE, key + sub, nullptr, &ps)) continue;
                marshalled = true;
                // The digits of a GUID may be written in either case, so the comparison ignores
                // case.
                if (_wcsicmp(ps.c_str(), kAutomationMarshaller) == 0) {
                    // Marshalled from its type library, which must be there.
                    if (!value(HKEY_LOCAL_MACHINE, key + L"\\TypeLib", nullptr, &typelib))
                        fault(key + L" is marshalled from its type library but names none");
                    // The marshaller is the system's own class, so its server file is not looked
                    // up as an installed one would be.
                    continue;
                }
                std::wstring path;
                if (!value(HKEY_LOCAL_MACHINE, classes_ + L"\\CLSID\\" + ps + L"\\InprocServer32", nullptr, &path))
                    fault(key + sub + L" names the class " + ps + L", which has no server");
                else if (!file_there(path))
                    fault(key + sub + L" names the class " + ps + L", whose file " + path + L" is missing");
            }
            if (!marshalled) fault(key + L" has no marshalling information");
            // Applies to all interfaces that name a library, not only those marshalled from it. A
            // missing TypeLib value is no fault here, because an interface with its own proxy/stub
            // class can do without one.
            if (value(HKEY_LOCAL_MACHINE, key + L"\\TypeLib", nullptr, &typelib) &&
                !has_key(HKEY_LOCAL_MACHINE, classes_ + L"\\TypeLib\\" + typelib))
                fault(key + L"\\TypeLib names the library " + typelib + L", which is not registered");
        }
    }

    void appids() {
        // Two sorts of key live under AppID: GUIDs in braces, which hold the settings, and module
        // file names, whose AppID value points to such a GUID. The first character tells them
        // apart.
        for (const std::wstring& name : subkeys(HKEY_LOCAL_MACHINE, classes_ + L"\\AppID")) {
            const std::wstring key = classes_ + L"\\AppID\\" + name;
            std::wstring appid, service;
            // A module's name key points at its AppID.
            if (name[0] != L'{' && value(HKEY_LOCAL_MACHINE, key, L"AppID", &appid) &&
                !has_key(HKEY_LOCAL_MACHINE, classes_ + L"\\AppID\\" + appid))
                fault(key + L" names the AppID " + appid + L", which is not registered");
            if (value(HKEY_LOCAL_MACHINE, key, L"LocalService", &service) &&
                !has_key(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\" + service))
                fault(key + L" names the service " + service + L", which is not installed");
            std::wstring surrogate;
            // An empty DllSurrogate value asks COM for the system's own surrogate process, so
            // there is no path to check. Only a value with text names a program.
            if (value(HKEY_LOCAL_MACHINE, key, L"DllSurrogate", &surrogate) && !surrogate.empty() &&
                !file_there(surrogate))
                fault(key + L" names the surrogate " + surrogate + L", which is missing");
        }
    }

    // Public and static because try_class() and try_aggregated() write their codes with it too.
    // The cast to unsigned prints a failure as it is usually written, E_NOINTERFACE as 0x80004002.
    // That is ten characters and a terminator, which fits the buffer.
    static std::wstring hex(HRESULT hr) {
        wchar_t buf[16];
        swprintf(buf, 16, L"0x%08X", unsigned(hr));
        return buf;
    }
    // Collects rather than stops, one fault to a line, so a single run shows all dangling names.
    // The test passes when the text stays empty.
    void fault(const std::wstring& text) { faults_ << narrow(text) << "\n"; }

    std::wstring classes_;
    std::ostringstream faults_;
    // These exist so the test can tell a clean tree from an empty one, which would also give no
    // faults. local_ counts LocalServer32 values and service links separately, so a class with
    // both adds two.
    int inproc_ = 0, local_ = 0, typelibs_ = 0, interfaces_ = 0, walked_ = 0;
    // Filled by classes() and read by the test after the walk, in process classes and service
    // classes apart because each is created in its own context.
    std::vector<std::wstring> inproc_classes_, local_classes_;
    std::map<std::wstring, std::wstring> libraries_;
};

// What the class's registered library says it implements: the interfaces
// and whether each is dual, found through the class's TypeLib value.
struct Described {
    GUID iid{};
    // Left empty, it marks an interface whose description did not resolve; try_class() reports it
    // on that sign and asks the object nothing.
    std::wstring name;
    bool dual = false;
    std::wstring method;  // a method to ask for by name, when it has one
};
// False when the class names a library that does not describe it.
bool described_interfaces(const std::wstring& classes, const std::wstring& clsid, std::vector<Described>* out) {
    std::wstring libid;
    // A class without a TypeLib value promises nothing that could be checked, so it passes with an
    // empty list. try_class() then tests only that it can be created.
    if (!value(HKEY_LOCAL_MACHINE, classes + L"\\CLSID\\" + clsid + L"\\TypeLib", nullptr, &libid)) return true;
    const GUID lib_guid = guid_of(libid);
    std::wstring version;
    // Keeps the last version the registry enumerates; with a single registered version that is the
    // one.
    for (const std::wstring& v : subkeys(HKEY_LOCAL_MACHINE, classes + L"\\TypeLib\\" + libid)) version = v;
    // Version keys are written major.minor in hexadecimal: 1.a is major 1 and minor 10. Read as
    // decimal, the minor part would come out as 0.
    const WORD major = WORD(std::wcstoul(version.c_str(), nullptr, 16));
    const WORD minor = WORD(std::wcstoul(version.c_str() + version.find(L'.') + 1, nullptr, 16));
    ITypeLib* lib = nullptr;
    if (FAILED(LoadRegTypeLib(lib_guid, major, minor, 0, &lib))) return false;
    ITypeInfo* coclass = nullptr;
    const HRESULT found = lib->GetTypeInfoOfGuid(guid_of(clsid), &coclass);
    // The class description holds its own reference and stays usable after the library pointer is
    // given up. Releasing here covers the failure return below as well.
    lib->Release();
    if (FAILED(found)) return false;
    TYPEATTR* attr = nullptr;
    coclass->GetTypeAttr(&attr);
    for (UINT i = 0; attr && i < attr->cImplTypes; ++i) {
        INT flags = 0;
        coclass->GetImplTypeFlags(i, &flags);
        if (flags & IMPLTYPEFLAG_FSOURCE) continue;  // what the class calls, not what it answers
        HREFTYPE ref = 0;
        ITypeInfo* itf = nullptr;
        if (FAILED(coclass->GetRefTypeOfImplType(i, &ref)) || FAILED(coclass->GetRefTypeInfo(ref, &itf))) {
            out->push_back({});  // an interface the client cannot find: reported by the caller
            continue;
        }
        TYPEATTR* ia = nullptr;
        itf->GetTypeAttr(&ia);
        Described d;
        d.iid = ia->guid;
        // Dual means that the interface can be called through its vtable and through IDispatch,
        // which is why try_class() may ask it for names.
        d.dual = (ia->wTypeFlags & TYPEFLAG_FDUAL) != 0;
        BSTR name = nullptr;
        itf->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
        d.name = name ? name : L"";
        SysFreeString(name);
        // The first function serves as the sample for the lookup by name. An interface without
        // functions leaves method empty, and the lookup is then skipped.
        if (ia->cFuncs > 0) {
            FUNCDESC* f = nullptr;
            if (SUCCEEDED(itf->GetFuncDesc(0, &f))) {
                BSTR m = nullptr;
                UINT got = 0;
                itf->GetNames(f->memid, &m, 1, &got);
                d.method = m ? m : L"";
                SysFreeString(m);
                itf->ReleaseFuncDesc(f);
            }
        }
        itf->ReleaseTypeAttr(ia);
        itf->Release();
        out->push_back(d);
    }
    coclass->ReleaseTypeAttr(attr);
    coclass->Release();
    return true;
}

// Creates the class and asks it for each described interface; the dual
// ones also by name. Empty when all is well.
std::string try_class(const std::wstring& classes, const std::wstring& clsid, DWORD context) {
    std::ostringstream faults;
    const std::string name = narrow(clsid);
    IUnknown* object = nullptr;
    HRESULT hr = CoCreateInstance(guid_of(clsid), nullptr, context, IID_IUnknown, reinterpret_cast<void**>(&object));
    // Without an object there is nothing further to ask, so this is the one early return. Later
    // faults are gathered while the remaining interfaces are still tried.
    if (FAILED(hr)) return name + ": cannot be created (" + narrow(Walk::hex(hr)) + ")\n";
    std::vector<Described> itfs;
    if (!described_interfaces(classes, clsid, &itfs)) faults << name << ": its type library does not describe it\n";
    for (const Described& d : itfs) {
        if (d.name.empty()) {
            faults << name << ": an interface of its class description cannot be found\n";
            continue;
        }
        IUnknown* itf = nullptr;
        hr = object->QueryInterface(d.iid, reinterpret_cast<void**>(&itf));
        if (FAILED(hr)) {
            faults << name << ": does not answer " << narrow(d.name) << " (" << narrow(Walk::hex(hr)) << ")\n";
            continue;
        }
        // One identity whatever interface is asked. (Proxies of another
        // process's object each answer for themselves: the call path keeps
        // no identity across them.)
        IUnknown* same = nullptr;
        itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&same));
        if (same != object && context != CLSCTX_LOCAL_SERVER)
            faults << name << ": " << narrow(d.name) << " has another identity\n";
        if (same) same->Release();
        if (d.dual) {
            // The pointer was returned for the IID of a dual interface, whose vtable begins with
            // that of IDispatch, so it may be read as one without another QueryInterface.
            auto* disp = static_cast<IDispatch*>(static_cast<void*>(itf));
            UINT count = 0;
            ITypeInfo* info = nullptr;
            // Type information does not cross processes; a remote client
            // loads the library itself.
            const bool local = context == CLSCTX_LOCAL_SERVER;
            // GetTypeInfoCount answers 1 for an object that offers type information and 0 for one
            // that does not. For a local server only the count is asked, info stays null, and the
            // comparison of GUIDs below is passed over.
            if (FAILED(disp->GetTypeInfoCount(&count)) || count != 1 ||
                (!local && FAILED(disp->GetTypeInfo(0, 0, &info)))) {
                faults << name << ": " << narrow(d.name) << " has no type information for dispatch\n";
            } else if (info) {
                TYPEATTR* ta = nullptr;
                info->GetTypeAttr(&ta);
                // The description used for dispatch must be that of the interface asked for. With
                // a neighbour's description, calls by name would reach the wrong methods although
                // the vtable calls work.
                if (!ta || ta->guid != d.iid)
                    faults << name << ": the dispatch of " << narrow(d.name) << " describes another interface\n";
                if (ta) info->ReleaseTypeAttr(ta);
                info->Release();
            }
            if (!d.method.empty()) {
                DISPID id = DISPID_UNKNOWN;
                LPOLESTR names[] = {const_cast<LPOLESTR>(d.method.c_str())};
                // The name comes from the registered library and the answer from the running
                // object, so a server built from another library than the registered one shows
                // here.
                hr = disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
                if (FAILED(hr))
                    faults << name << ": " << narrow(d.name) << "::" << narrow(d.method) << " is unknown by name ("
                           << narrow(Walk::hex(hr)) << ")\n";
            }
        }
        itf->Release();
    }
    object->Release();
    return faults.str();
}

// An outer object taking an installed class into itself.
struct Outer final : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown) return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Does not delete at zero, since the object lives on the stack of try_aggregated(). The count
    // is there to be compared.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    ULONG refs = 1;
    IUnknown* inner = nullptr;
};

// Created inside an outer object: only IUnknown may be asked for, and the
// class's interfaces then answer for the outer object. Empty when all is well.
std::string try_aggregated(const std::wstring& clsid, const std::wstring& iid) {
    const std::string name = narrow(clsid);
    Outer outer;
    void* direct = nullptr;
    HRESULT hr = CoCreateInstance(guid_of(clsid), &outer, CLSCTX_INPROC_SERVER, guid_of(iid), &direct);
    // Both parts matter: the class must refuse with this code and must leave the pointer null. An
    // interface handed out here would bypass the inner IUnknown that controls the object's
    // lifetime.
    if (hr != CLASS_E_NOAGGREGATION || direct)
        return name + ": aggregated, it hands out " + narrow(iid) + " (" + narrow(Walk::hex(hr)) + ")\n";
    // The pointer returned is the inner object's own IUnknown, which does not delegate. Outer
    // forwards to it, and it is released last.
    hr = CoCreateInstance(guid_of(clsid), &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          reinterpret_cast<void**>(&outer.inner));
    if (FAILED(hr)) return name + ": cannot be aggregated (" + narrow(Walk::hex(hr)) + ")\n";
    std::string faults;
    IUnknown* itf = nullptr;
    if (FAILED(outer.QueryInterface(guid_of(iid), reinterpret_cast<void**>(&itf)))) {
        faults += name + ": aggregated, it does not answer " + narrow(iid) + "\n";
    } else {
        IUnknown* identity = nullptr;
        itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
        if (identity != &outer) faults += name + ": aggregated, its interfaces answer for themselves\n";
        if (identity) identity->Release();
        itf->Release();
    }
    // References on a delegating class's interfaces count on the outer object: 1 at the start, 2
    // with itf, 3 with identity, and back to 1 after both releases. A higher number means that the
    // inner object holds its owner, a circle that would keep both alive.
    if (outer.refs != 1) faults += name + ": aggregated, it keeps references on its outer object\n";
    outer.inner->Release();
    return faults;
}

class InstalledMachine : public MachineToolTest {};

TEST_F(InstalledMachine, EveryRegisteredNameExistsAndEveryClassServesAClientOfThePlatformAlone) {
    ASSERT_EQ(run({"attach-scanner", "--serial", "WALK0001"}).code, 0);
    attached_.push_back("WALK0001");
    ToolResult installed = run({"install"});
    // Set before the result is asserted, because a failed ASSERT leaves the test at once and an
    // install that stopped halfway must be marked as well.
    machine_started_ = true;
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;

    Walk walk(L"SOFTWARE\\Classes");
    walk.classes();
    walk.typelibs();
    walk.interfaces();
    walk.appids();
    EXPECT_EQ(walk.faults_.str(), "");
    // The walk saw the system's registration, not an empty tree.
    EXPECT_GE(walk.inproc_, 6);
    EXPECT_GE(walk.local_, 1);
    EXPECT_GE(walk.typelibs_, 8);
    EXPECT_GE(walk.interfaces_, 6);
    EXPECT_GE(walk.walked_, 8);
    // The 32-bit view, where there is one, holds no dangling name either.
    if (has_key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Classes")) {
        Walk wow(L"SOFTWARE\\Wow6432Node\\Classes");
        wow.classes();
        wow.typelibs();
        wow.interfaces();
        wow.appids();
        EXPECT_EQ(wow.faults_.str(), "");
    }

    // Proxy/stub classes serve the call path, not clients.
    std::set<std::wstring> proxy_stubs;
    // Several interfaces may share one proxy/stub class, and the set keeps it once. Without this
    // list, the loop below would try to create those classes as ordinary objects.
    for (const std::wstring& iid : subkeys(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Interface")) {
        std::wstring ps;
        if (value(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Interface\\" + iid + L"\\ProxyStubClsid32", nullptr, &ps))
            proxy_stubs.insert(ps);
    }
    ASSERT_EQ(run({"start"}).code, 0);
    // S_OK is demanded, not mere success: S_FALSE would mean that COM was already initialised on
    // this thread.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    std::string faults;
    int created = 0;
    for (const std::wstring& clsid : walk.inproc_classes_) {
        if (proxy_stubs.count(clsid)) continue;
        faults += try_class(L"SOFTWARE\\Classes", clsid, CLSCTX_INPROC_SERVER);
        // Counts the classes tried, not those that worked. Failures are in faults, and the minimum
        // at the end guards against lists that were empty.
        ++created;
    }
    for (const std::wstring& clsid : walk.local_classes_) {
        faults += try_class(L"SOFTWARE\\Classes", clsid, CLSCTX_LOCAL_SERVER);
        ++created;
    }
    // The classes that can be taken into an outer object, by the interface
    // each is used through.
    const std::wstring kModule = L"{699829B9-C68F-4EC1-8F14-63AA81244094}";
    const std::pair<const wchar_t*, std::wstring> aggregatable[] = {
        {L"{C7C3F621-1B46-416D-8703-400353D2794D}", kModule},                                  // collector
        {L"{C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1}", kModule},                                  // converter
        {L"{135AD3E8-306B-4894-8006-50F8482F0911}", L"{7844D642-12BB-435B-B110-636EBA93D706}"},  // in-process HAL
    };
    for (const auto& [clsid, iid] : aggregatable) faults += try_aggregated(clsid, iid);
    // try_class() and try_aggregated() release the objects they created before they return, so no
    // interface pointer is used after COM is shut down on this thread.
    CoUninitialize();
    EXPECT_EQ(faults, "");
    EXPECT_GE(created, 6);
}

}  // namespace
