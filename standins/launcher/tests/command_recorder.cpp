// A program that stands where a launched program would be and only records
// how it was started: one line per run in C:\Log\Recorded.txt, the arguments
// after its own name separated by "|".
#include <platform/utf.h>
#include <platform/windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    std::wstring line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += L"|";
        line += platform::from_utf8(argv[i]);
    }
    CreateDirectoryW(L"C:\\Log", nullptr);
    FILE* f = _wfopen(L"C:\\Log\\Recorded.txt", L"a");
    if (!f) return 1;
    fputws((line + L"\n").c_str(), f);
    fclose(f);
    return 0;
}
