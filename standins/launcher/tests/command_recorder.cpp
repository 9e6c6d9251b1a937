// A program that stands where a launched program would be and only records
// how it was started: one line per run in C:\Log\Recorded.txt, the arguments
// after its own name separated by "|". Started with "--env NAME...", it
// records NAME=value of each variable of its environment instead ("NAME" alone
// when unset); with "--fail WORDS...", it writes each of WORDS as a line to
// its error output and ends with exit code 3, as a program that cannot run.
#include <platform/utf.h>
#include <platform/windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--fail") {
        for (int i = 2; i < argc; ++i) fprintf(stderr, "%s\n", argv[i]);
        return 3;
    }
    std::wstring line;
    for (int i = 1; i < argc; ++i) {
        if (mode == "--env" && i == 1) continue;
        if (!line.empty() || (mode != "--env" && i > 1)) line += L"|";
        if (mode == "--env") {
            const char* value = getenv(argv[i]);
            line += platform::from_utf8(argv[i]) + (value ? L"=" + platform::from_utf8(value) : L"");
        } else {
            line += platform::from_utf8(argv[i]);
        }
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
