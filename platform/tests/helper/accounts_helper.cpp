// Subcommands for the tests of what one account may take from another in a
// machine's shared folders: where started servers look for libraries, and
// records and sockets another account put in place.
// Exit codes: 0 done, 2 failed, 3 bad arguments; others as each one says.
#include <platform/utf.h>
#include <platform/windows.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "helper.h"

// report_start FILE LIBRARY [-Embedding]: a local server that never
// registers: writes its current folder and the outcome of loading LIBRARY
// by the library search to FILE ("cwd ...", "load LIBRARY ERROR"), then ends.
HELPER_COMMAND(report_start) {
    if (argc < 3) return 3;
    WCHAR cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    HMODULE h = LoadLibraryA(argv[2]);
    const DWORD error = h ? 0 : GetLastError();
    if (h) FreeLibrary(h);
    const std::string text =
        "cwd " + platform::to_utf8(cwd) + "\nload " + argv[2] + " " + std::to_string(error) + "\n";
    const std::string temp = std::string(argv[1]) + ".tmp";
    FILE* f = fopen(temp.c_str(), "w");
    if (!f) return 2;
    fputs(text.c_str(), f);
    fclose(f);
    return rename(temp.c_str(), argv[1]) == 0 ? 0 : 2;
}

// activate_from FOLDER CLSID: moves to FOLDER and activates CLSID's local
// server. Exit 0 when the server ended without serving (what report_start
// does), 1 when it served, 2 otherwise.
HELPER_COMMAND(activate_from) {
    if (argc < 3) return 3;
    if (chdir(argv[1]) != 0) return 2;
    CLSID clsid;
    if (FAILED(CLSIDFromString(platform::from_utf8(argv[2]).c_str(), &clsid))) return 3;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    IUnknown* unk = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unk));
    if (unk) unk->Release();
    CoUninitialize();
    return hr == CO_E_SERVER_EXEC_FAILURE ? 0 : SUCCEEDED(hr) ? 1 : 2;
}

// send_to_sockets FOLDER HEX: sends the bytes HEX spells as one datagram to
// every socket in FOLDER. Exit 0 when at least one took it, 1 when none did.
HELPER_COMMAND(send_to_sockets) {
    if (argc < 3) return 3;
    std::vector<unsigned char> bytes;
    const std::string hex = argv[2];
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    DIR* d = opendir(argv[1]);
    if (!d) return 2;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int sent = 0;
    while (dirent* e = readdir(d)) {
        const std::string path = std::string(argv[1]) + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) continue;
        path.copy(addr.sun_path, path.size());
        if (sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ==
            ssize_t(bytes.size()))
            ++sent;
    }
    closedir(d);
    close(fd);
    return sent > 0 ? 0 : 1;
}
