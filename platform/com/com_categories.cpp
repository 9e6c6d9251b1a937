// The component categories manager: categories and class membership as keys
// under HKEY_CLASSES_ROOT, as the system keeps them:
//   Component Categories\{catid}   values named by hex locale ("409") = description
//   CLSID\{clsid}\Implemented Categories\{catid}
//   CLSID\{clsid}\Required Categories\{catid}
#include <platform/comhelpers.h>
#include <platform/registry.h>

#include <cwchar>
#include <string>
#include <vector>

#include "com_builtin.h"

namespace platform {
namespace {

const wchar_t kCategories[] = L"Component Categories";
const wchar_t kImplemented[] = L"Implemented Categories";
const wchar_t kRequired[] = L"Required Categories";

// Braced form, 38 characters and a terminator, as used for key names here.
std::wstring guid_text(const GUID& g) {
    WCHAR text[40];
    StringFromGUID2(g, text, 40);
    return text;
}

// The length and brace tests turn away other key names before parsing, so a subkey that is not a
// braced GUID is skipped rather than reported.
bool guid_from_text(const std::wstring& text, GUID* g) {
    return text.size() == 38 && text[0] == L'{' && SUCCEEDED(IIDFromString(text.c_str(), g));
}

// Hex without prefix or leading zeros: 1033 becomes "409". describe parses the name back in base
// 16, so the two must stay in step.
std::wstring locale_name(LCID lcid) {
    WCHAR text[16];
    swprintf(text, 16, L"%x", static_cast<unsigned>(lcid));
    return text;
}

HRESULT from_status(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// The names of the subkeys of HKCR\path; empty when it does not exist.
std::vector<std::wstring> subkeys(const std::wstring& path) {
    std::vector<std::wstring> names;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
        // The call overwrites len with the length of the name it found, so it is reset to the full
        // buffer size on each pass.
        DWORD len = 256;
        LSTATUS s = RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (s == ERROR_NO_MORE_ITEMS) break;
        if (s == ERROR_SUCCESS) names.emplace_back(name, len);
    }
    RegCloseKey(key);
    return names;
}

std::vector<GUID> guid_subkeys(const std::wstring& path) {
    std::vector<GUID> out;
    for (const std::wstring& name : subkeys(path)) {
        GUID g;
        if (guid_from_text(name, &g)) out.push_back(g);
    }
    return out;
}

// The description of a category for a locale: that locale's value, else one
// of the same primary language. false when the category does not exist.
bool describe(const GUID& catid, LCID lcid, std::wstring* text, LCID* found_lcid) {
    // An empty text also means "nothing found yet" in the loop below, so it has to start out
    // empty.
    text->clear();
    std::wstring path = std::wstring(kCategories) + L"\\" + guid_text(catid);
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    WCHAR name[32];
    WCHAR data[256];
    LCID best = 0;
    bool exact = false;
    for (DWORD i = 0; !exact; ++i) {
        // The size offered is one WCHAR short of the buffer, because registry strings may lack a
        // terminator. At most 255 characters arrive, and the zero written below then lands on
        // index 255, the last one.
        DWORD name_len = 32, size = sizeof(data) - sizeof(WCHAR), type = 0;
        LSTATUS s = RegEnumValueW(key, i, name, &name_len, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        if (s == ERROR_NO_MORE_ITEMS) break;
        if (s != ERROR_SUCCESS || type != REG_SZ) continue;
        data[size / sizeof(WCHAR)] = 0;
        wchar_t* end = nullptr;
        unsigned long value = wcstoul(name, &end, 16);
        // Skips the key's default value, which has an empty name, and names that are not hex
        // throughout.
        if (name_len == 0 || *end != 0) continue;
        LCID candidate = static_cast<LCID>(value);
        // The low ten bits of a locale are its primary language. For lcid 0x809 a stored 0x409
        // fits, since both give 9. The first such text is kept, but the loop goes on, and an exact
        // match found later replaces it and ends the search.
        if (candidate == lcid) {
            exact = true;
        } else if ((candidate & 0x3FF) != (lcid & 0x3FF) || !text->empty()) {
            continue;
        }
        best = candidate;
        text->assign(data);
    }
    RegCloseKey(key);
    *found_lcid = text->empty() ? lcid : best;
    // True with an empty text means the category exists but has no fitting description.
    // GetCategoryDesc turns that into CAT_E_NODESCRIPTION, while EnumCategories still lists the
    // category.
    return true;
}

bool contains(const std::vector<GUID>& list, const GUID& g) {
    for (const GUID& x : list)
        if (x == g) return true;
    return false;
}

// The two lists work in opposite directions. One implemented category from impl is enough, but
// each category the class requires must appear in req. A count of -1 switches that test off.
bool class_matches(const GUID& clsid, ULONG cImpl, const CATID impl[], ULONG cReq, const CATID req[]) {
    std::wstring base = L"CLSID\\" + guid_text(clsid) + L"\\";
    if (cImpl != static_cast<ULONG>(-1)) {
        std::vector<GUID> has = guid_subkeys(base + kImplemented);
        bool any = false;
        for (ULONG i = 0; i < cImpl && !any; ++i) any = contains(has, impl[i]);
        if (!any) return false;
    }
    if (cReq != static_cast<ULONG>(-1)) {
        // A count of 0 gives an empty list, which only classes without required categories pass.
        std::vector<GUID> given(req, req + cReq);
        // A class requiring A and B is rejected when the caller offers only A.
        for (const GUID& needed : guid_subkeys(base + kRequired))
            if (!contains(given, needed)) return false;
    }
    return true;
}

// Serves both interfaces from one object. It keeps no state of its own: each call works on the
// registry directly, so separate instances see each other's changes.
class CategoryManager final : public ComObject<CategoryManager, ICatRegister, ICatInformation> {
public:
    // ---- ICatRegister
    HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG count, CATEGORYINFO infos[]) override {
        // A null array is accepted when count is 0, and the call then does nothing.
        if (count && !infos) return E_POINTER;
        // There is no rollback: a failure at entry 3 leaves entries 1 and 2 registered.
        for (ULONG i = 0; i < count; ++i) {
            HKEY key;
            std::wstring path = std::wstring(kCategories) + L"\\" + guid_text(infos[i].catid);
            LSTATUS s = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                        nullptr);
            if (s != ERROR_SUCCESS) return from_status(s);
            // Bounds the read in case the caller's fixed array has no terminator; longer text is
            // cut to 127 characters.
            size_t len = wcsnlen(infos[i].szDescription, 127);
            std::wstring text(infos[i].szDescription, len);
            // The value is named by locale, so registering a category again for another locale
            // adds a description beside the first, and for the same locale replaces it. The byte
            // count includes the terminator.
            s = RegSetValueExW(key, locale_name(infos[i].lcid).c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
            // Closed before the status is checked, so a failed write does not leak the key.
            RegCloseKey(key);
            if (s != ERROR_SUCCESS) return from_status(s);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG count, CATID catids[]) override {
        if (count && !catids) return E_POINTER;
        for (ULONG i = 0; i < count; ++i) {
            std::wstring path = std::wstring(kCategories) + L"\\" + guid_text(catids[i]);
            // Removes the category with its descriptions in all locales. Marks that classes hold
            // under CLSID are left alone.
            LSTATUS s = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
            // A category that is already gone counts as removed.
            if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return from_status(s);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID catids[]) override {
        return mark(clsid, kImplemented, count, catids);
    }
    HRESULT STDMETHODCALLTYPE UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID catids[]) override {
        return unmark(clsid, kImplemented, count, catids);
    }
    HRESULT STDMETHODCALLTYPE RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID catids[]) override {
        return mark(clsid, kRequired, count, catids);
    }
    HRESULT STDMETHODCALLTYPE UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID catids[]) override {
        return unmark(clsid, kRequired, count, catids);
    }

    // ---- ICatInformation
    HRESULT STDMETHODCALLTYPE EnumCategories(LCID lcid, IEnumCATEGORYINFO** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        std::vector<CATEGORYINFO> infos;
        // Strings and vectors can throw while the list is built; the exception is turned into an
        // HRESULT because it must not cross a COM interface.
        try {
            for (const GUID& catid : guid_subkeys(kCategories)) {
                CATEGORYINFO info{};
                info.catid = catid;
                std::wstring text;
                // The category may have been deleted since its name was listed; it is then left
                // out.
                if (!describe(catid, lcid, &text, &info.lcid)) continue;
                // info was zeroed above and at most 127 characters are copied, so the last
                // character remains the terminator.
                wcsncpy(info.szDescription, text.c_str(), 127);
                infos.push_back(info);
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return EnumCategoryInfo::create(std::move(infos), pp);
    }
    HRESULT STDMETHODCALLTYPE GetCategoryDesc(REFCATID catid, LCID lcid, LPWSTR* pszDesc) override {
        if (!pszDesc) return E_POINTER;
        *pszDesc = nullptr;
        std::wstring text;
        LCID found;
        // A missing category and a category without a fitting description get different error
        // codes.
        if (!describe(catid, lcid, &text, &found)) return CAT_E_CATIDNOEXIST;
        if (text.empty()) return CAT_E_NODESCRIPTION;
        // The caller owns the text and frees it with CoTaskMemFree, as COM requires for returned
        // strings.
        auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
        if (!out) return E_OUTOFMEMORY;
        wcscpy(out, text.c_str());
        *pszDesc = out;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumClassesOfCategories(ULONG cImpl, const CATID impl[], ULONG cReq,
                                                      const CATID req[], IEnumGUID** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        if (!valid_lists(cImpl, impl, cReq, req)) return E_INVALIDARG;
        std::vector<GUID> classes;
        try {
            // Walks each class under CLSID and opens its category lists, so the cost grows with
            // the number of registered classes.
            for (const GUID& clsid : guid_subkeys(L"CLSID"))
                if (class_matches(clsid, cImpl, impl, cReq, req)) classes.push_back(clsid);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return EnumGUID::create(std::move(classes), pp);
    }
    HRESULT STDMETHODCALLTYPE IsClassOfCategories(REFCLSID clsid, ULONG cImpl, const CATID impl[], ULONG cReq,
                                                  const CATID req[]) override {
        if (!valid_lists(cImpl, impl, cReq, req)) return E_INVALIDARG;
        try {
            return class_matches(clsid, cImpl, impl, cReq, req) ? S_OK : S_FALSE;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT STDMETHODCALLTYPE EnumImplCategoriesOfClass(REFCLSID clsid, IEnumGUID** pp) override {
        return enum_marks(clsid, kImplemented, pp);
    }
    HRESULT STDMETHODCALLTYPE EnumReqCategoriesOfClass(REFCLSID clsid, IEnumGUID** pp) override {
        return enum_marks(clsid, kRequired, pp);
    }

private:
    // An impl count of 0 is refused, since no class could match an empty "any of" list; -1 is the
    // way to ask for no filter. A req count of 0 is valid, even with a null array.
    static bool valid_lists(ULONG cImpl, const CATID impl[], ULONG cReq, const CATID req[]) {
        constexpr ULONG any = static_cast<ULONG>(-1);
        if (cImpl == 0 || (cImpl != any && !impl)) return false;
        return cReq == any || cReq == 0 || req;
    }

    // The mark is the existence of the key; no value is written. Marking twice is harmless because
    // creating an existing key just opens it, and missing parent keys are created along the way.
    // Earlier marks stay if a later one fails.
    static HRESULT mark(REFCLSID clsid, const wchar_t* list, ULONG count, CATID catids[]) {
        if (count && !catids) return E_POINTER;
        std::wstring base = L"CLSID\\" + guid_text(clsid) + L"\\" + list + L"\\";
        for (ULONG i = 0; i < count; ++i) {
            HKEY key;
            LSTATUS s = RegCreateKeyExW(HKEY_CLASSES_ROOT, (base + guid_text(catids[i])).c_str(), 0, nullptr, 0,
                                        KEY_WRITE, nullptr, &key, nullptr);
            if (s != ERROR_SUCCESS) return from_status(s);
            RegCloseKey(key);
        }
        return S_OK;
    }

    // Removes the marks; the list key goes with its last mark. The
    // categories themselves stay registered.
    static HRESULT unmark(REFCLSID clsid, const wchar_t* list, ULONG count, CATID catids[]) {
        if (count && !catids) return E_POINTER;
        std::wstring path = L"CLSID\\" + guid_text(clsid) + L"\\" + list;
        for (ULONG i = 0; i < count; ++i) {
            LSTATUS s = RegDeleteTreeW(HKEY_CLASSES_ROOT, (path + L"\\" + guid_text(catids[i])).c_str());
            // A mark that is not there counts as removed, so the remaining ones are still
            // processed.
            if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return from_status(s);
        }
        HKEY key;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            DWORD keys = 0, values = 0;
            LSTATUS s = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr,
                                         nullptr, nullptr, nullptr);
            RegCloseKey(key);
            // Deleted only when neither subkeys nor values are left, so other data in the list key
            // survives. This is tidying up: its outcome does not change the result.
            if (s == ERROR_SUCCESS && keys == 0 && values == 0) RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
        }
        return S_OK;
    }

    // A class that does not exist or has no such list yields an empty enumeration rather than an
    // error, because subkeys returns nothing for a missing key.
    static HRESULT enum_marks(REFCLSID clsid, const wchar_t* list, IEnumGUID** pp) {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        try {
            return EnumGUID::create(guid_subkeys(L"CLSID\\" + guid_text(clsid) + L"\\" + list), pp);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
};

}  // namespace

// Makes a new manager on each call and refuses aggregation. The local reference is dropped on
// return, so if riid is not supported the manager goes with it.
HRESULT create_category_manager(IUnknown* outer, REFIID riid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<CategoryManager> manager = CategoryManager::make();
    if (!manager) return E_OUTOFMEMORY;
    return manager->QueryInterface(riid, ppv);
}

}  // namespace platform
