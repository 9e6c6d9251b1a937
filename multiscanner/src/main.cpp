// PX4820MultiScanner: the service that owns the scanner-engine driver's
// device objects on behalf of other processes, and its own installer.
#include "command_line.h"
#include "model_case.h"
#include "service_control.h"
#include "service_main.h"

#include <platform/utf.h>
#include <platform/windows.h>

#include <string>
#include <vector>

using namespace multiscanner;

// Runs the one action the command line asks for, on the model that the program's own file name
// selects.
int main(int argc, char** argv) {
    std::vector<std::wstring> wide;
    for (int i = 0; i < argc; ++i) wide.push_back(platform::from_utf8(argv[i]));
    std::vector<const wchar_t*> args;
    // This needs its own loop: push_back on wide may move the strings to new storage, and pointers
    // taken before that would dangle.
    for (const auto& w : wide) args.push_back(w.c_str());

    const std::wstring program = ThisProgramPath();
    const ModelCase& model = ModelCaseForModulePath(program);

    switch (ParseSwitch(argc, args.data())) {
        case Switch::kService:
            InstallService(model, program);
            break;
        case Switch::kRegServer:
            InstallService(model, program);
            // InstallService starts only a service it has just created, so this start is for one
            // that was installed already. For a new one it merely asks a second time.
            StartInstalledService(model);
            break;
        case Switch::kUnregServer:
            StopService(model);
            StopAndDeleteService(model);
            break;
        case Switch::kStart:
            StartInstalledService(model);
            break;
        case Switch::kStop:
            StopService(model);
            break;
        case Switch::kRunService:
            RunServiceDispatcher(model);
            break;
    }
    return 0;
}
