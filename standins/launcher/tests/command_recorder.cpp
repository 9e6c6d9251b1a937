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
    // The line goes out in one write, so that a reader never finds a part.
    const std::string bytes = platform::to_utf8(line + L"\n");
    setvbuf(f, nullptr, _IOFBF, bytes.size() + 1);
    const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && written ? 0 : 1;
}
