// Window classes, registered per process. A class is known by its name
// (compared without case) and the module that registered it, or by its atom.

#include "object.h"
#include "winuser_state.h"

namespace platform::user {
namespace {

constexpr ATOM kFirstAtom = 0xC000;

std::wstring fold(LPCWSTR name) {
    std::wstring key(name);
    for (auto& c : key)
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
    return key;
}

ATOM free_atom_locked() {
    auto& classes = state().classes;
    for (uint32_t a = kFirstAtom; a <= 0xFFFF; ++a)
        if (!classes.count(ATOM(a))) return ATOM(a);
    return 0;
}

}  // namespace

// Exact (name, module) match first; a class of that name from another
// module is accepted when the name is unambiguous, since modules here do
// not always pass the same instance handle for registration and use.
std::shared_ptr<WindowClass> find_class_locked(LPCWSTR name, HINSTANCE instance) {
    auto& classes = state().classes;
    if (!name) return nullptr;
    if (IS_INTRESOURCE(name)) {
        auto it = classes.find(ATOM(reinterpret_cast<uintptr_t>(name)));
        return it == classes.end() ? nullptr : it->second;
    }
    std::wstring key = fold(name);
    std::shared_ptr<WindowClass> other;
    int others = 0;
    for (auto& [atom, cls] : classes) {
        if (cls->key != key) continue;
        if (cls->info.hInstance == instance) return cls;
        other = cls;
        others++;
    }
    return others == 1 ? other : nullptr;
}

}  // namespace platform::user

using namespace platform;
using namespace platform::user;

extern "C" {

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpwcx) {
    if (!lpwcx || lpwcx->cbSize != sizeof(WNDCLASSEXW) || !lpwcx->lpszClassName ||
        IS_INTRESOURCE(lpwcx->lpszClassName) || !*lpwcx->lpszClassName || lpwcx->cbClsExtra < 0 ||
        lpwcx->cbWndExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto cls = std::make_shared<WindowClass>();
    cls->name = lpwcx->lpszClassName;
    cls->key = fold(lpwcx->lpszClassName);
    cls->info = *lpwcx;
    cls->info.lpszClassName = cls->name.c_str();
    cls->info.lpszMenuName = nullptr;  // menus are never shown

    std::lock_guard lock(state().mu);
    for (auto& [atom, other] : state().classes) {
        if (other->key == cls->key && other->info.hInstance == lpwcx->hInstance) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    cls->atom = free_atom_locked();
    if (!cls->atom) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    state().classes[cls->atom] = cls;
    return cls->atom;
}

ATOM WINAPI RegisterClassW(const WNDCLASSW* lpWndClass) {
    if (!lpWndClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXW ex{sizeof(WNDCLASSEXW),       lpWndClass->style,         lpWndClass->lpfnWndProc,
                   lpWndClass->cbClsExtra,    lpWndClass->cbWndExtra,    lpWndClass->hInstance,
                   lpWndClass->hIcon,         lpWndClass->hCursor,       lpWndClass->hbrBackground,
                   lpWndClass->lpszMenuName,  lpWndClass->lpszClassName, nullptr};
    return RegisterClassExW(&ex);
}

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) {
    std::lock_guard lock(state().mu);
    auto cls = find_class_locked(lpClassName, hInstance);
    if (!cls) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (cls->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    state().classes.erase(cls->atom);
    return TRUE;
}

}  // extern "C"
