// Subcommands for the process, environment and module tests.
#include <platform/windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "helper.h"

// envcheck NAME VALUE: 0 when the variable holds VALUE, 1 when it holds
// something else, 2 when it is missing.
HELPER_COMMAND(envcheck) {
    if (argc < 3) return 3;
    char value[4096];
    DWORD n = GetEnvironmentVariableA(argv[1], value, sizeof value);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return 2;
    return std::string(value, n) == argv[2] ? 0 : 1;
}

// writeargs FILE ARGS...: writes each argument after FILE on a line of its own.
HELPER_COMMAND(writeargs) {
    if (argc < 2) return 3;
    FILE* f = fopen(argv[1], "w");
    if (!f) return 4;
    for (int i = 2; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
    fclose(f);
    return 0;
}

// writecwd FILE: writes the current folder.
HELPER_COMMAND(writecwd) {
    if (argc < 2) return 3;
    FILE* f = fopen(argv[1], "w");
    if (!f) return 4;
    char cwd[4096];
    fprintf(f, "%s", getcwd(cwd, sizeof cwd) ? cwd : "");
    fclose(f);
    return 0;
}

// sleep MS: sleeps, then exits with 0.
HELPER_COMMAND(sleep) {
    Sleep(argc > 1 ? static_cast<DWORD>(atoi(argv[1])) : 60000);
    return 0;
}

// orphan FILE: starts "sleep 120" as a child of its own, writes that child's
// process id to FILE and exits, leaving a process that is nobody's child
// in the test.
HELPER_COMMAND(orphan) {
    if (argc < 2) return 3;
    wchar_t self[4096];
    if (!GetModuleFileNameW(nullptr, self, 4096)) return 4;
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 120000";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 5;
    FILE* f = fopen(argv[1], "w");
    if (!f) return 6;
    fprintf(f, "%u", static_cast<unsigned>(pi.dwProcessId));
    fclose(f);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return 0;
}

// load_library NAME: loads NAME by the library search; exits 0 when it was
// loaded, else with the load's error (126 not found, 5 refused).
HELPER_COMMAND(load_library) {
    if (argc < 2) return 3;
    HMODULE h = LoadLibraryA(argv[1]);
    if (!h) return static_cast<int>(GetLastError());
    FreeLibrary(h);
    return 0;
}
