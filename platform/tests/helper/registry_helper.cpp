// Registry subcommands for the multi-process registry tests. Keys are paths
// under HKEY_LOCAL_MACHINE of the machine root in PLATFORM_ROOT.
#include <platform/windows.h>
#include <platform/utf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "helper.h"

// reg_set_dword KEY NAME VALUE: creates KEY and sets NAME; exits with the error code.
HELPER_COMMAND(reg_set_dword) {
    if (argc != 4) return 2;
    std::wstring key = platform::from_utf8(argv[1]), name = platform::from_utf8(argv[2]);
    DWORD value = static_cast<DWORD>(strtoul(argv[3], nullptr, 0));
    return static_cast<int>(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_DWORD, &value,
                                            sizeof value));
}

// reg_get_dword KEY NAME: prints the DWORD in decimal; exits with the error code.
HELPER_COMMAND(reg_get_dword) {
    if (argc != 3) return 2;
    std::wstring key = platform::from_utf8(argv[1]), name = platform::from_utf8(argv[2]);
    DWORD value = 0, size = sizeof value;
    LONG rc = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (rc == ERROR_SUCCESS) printf("%u\n", value);
    return static_cast<int>(rc);
}

// reg_write_many KEY PREFIX COUNT: writes COUNT DWORD values PREFIX0.. and a
// subkey for each, one call at a time; exits with the first error code.
HELPER_COMMAND(reg_write_many) {
    if (argc != 4) return 2;
    std::wstring key = platform::from_utf8(argv[1]), prefix = platform::from_utf8(argv[2]);
    int count = atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        std::wstring name = prefix + std::to_wstring(i);
        DWORD value = static_cast<DWORD>(i);
        LONG rc = RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_DWORD, &value, sizeof value);
        if (rc == ERROR_SUCCESS)
            rc = RegSetKeyValueW(HKEY_LOCAL_MACHINE, (key + L"\\" + name).c_str(), nullptr, REG_DWORD, &value,
                                 sizeof value);
        if (rc != ERROR_SUCCESS) {
            fprintf(stderr, "reg_write_many: %ls failed with %d\n", name.c_str(), static_cast<int>(rc));
            return static_cast<int>(rc);
        }
    }
    return 0;
}

// reg_delete_tree KEY: deletes KEY with everything under it; exits with the error code.
HELPER_COMMAND(reg_delete_tree) {
    if (argc != 2) return 2;
    return static_cast<int>(RegDeleteTreeW(HKEY_LOCAL_MACHINE, platform::from_utf8(argv[1]).c_str()));
}
