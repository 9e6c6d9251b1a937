// A program for RunProcessAndWait to start: it writes the command line it got
// into its working folder, adds a line to "starts.txt" there, waits while a
// "hold" file exists there, and exits with the number given as its first
// argument or, without one, the number in an "exitcode" file there.
#include <platform/windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    {
        std::wofstream out("cmdline.txt");
        out << GetCommandLineW();
    }
    std::ofstream("starts.txt", std::ios::app) << "started\n";
    while (std::filesystem::exists("hold")) Sleep(10);
    if (argc > 1) return std::atoi(argv[1]);
    int code = 0;
    std::ifstream("exitcode") >> code;
    return code;
}
