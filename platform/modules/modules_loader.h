// The loader's shared state: how module handles are found and what the
// current thread's loader is doing (entry points need to know whether they
// run inside LoadLibrary).
#pragma once
#include <platform/wintypes.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct LoaderContext {
    bool loading = false;        // inside LoadLibrary's dlopen
    bool attach_failed = false;  // an entry point refused DLL_PROCESS_ATTACH
};
LoaderContext& loader_context();
// Drops one dlopen reference. A library that this unloads is told it was
// freed (DLL_PROCESS_DETACH with lpvReserved NULL); a library whose
// destructors run for any other reason is told that the process ends.
void drop_reference(void* dl);
// Whether the calling thread is inside drop_reference.
bool unloading_library();

// The module handle (image start) of the program.
HMODULE program_module();
// The module that contains addr, and its file path; NULL when none does.
HMODULE module_from_address(const void* addr, std::string* path = nullptr);
// Whether h is the handle of a loaded module; gives its path.
bool module_path(HMODULE h, std::string* path);
// The module handle for a dlopen handle.
HMODULE module_from_dl_handle(void* dl);
// Looks a loaded module up by Windows name ("x.dll", "x", a path).
HMODULE module_by_name(std::wstring_view name);
// "NAME.dll" -> "NAME.so"; no extension -> ".so"; a trailing '.' means none.
std::wstring library_file_name(std::wstring_view name);
// The folders a bare library name is looked for in, in order, for
// LoadLibraryExW's flags (0: the standard order).
std::vector<std::string> library_search_folders(DWORD flags);
// Finds the file LoadLibraryExW(name, flags) loads, by the Windows search
// order; false with the last error set (ERROR_MOD_NOT_FOUND, or
// ERROR_ACCESS_DENIED for a named file root may not trust).
bool resolve_library(std::wstring_view name, DWORD flags, std::string* path);
// "user32.dll", "KERNEL32", ...: a Windows library this layer stands in for.
bool is_system_library(std::wstring_view name);
// The module handle of this layer.
HMODULE platform_module();
// Takes one more LoadLibrary-style reference on a loaded module.
bool module_add_reference(HMODULE h);

// Arms the calling thread so that its end reaches DLL_THREAD_DETACH.
void arm_thread_detach();

}  // namespace platform
