// KirnScannerCalibrator: calibrates (or, with "Clean", cleans) the scanner
// named by its symbolic name, showing the progress until the device is done.
#include "CalibratorTranslation.h"
#include "HALWrapper.h"
#include "KirnScannerCalibrator.h"

#include <platform/objbase.h>
#include <shared/diagsink.h>
#include <shared/logmethods.h>
#include <shared/win32utils.h>

#include "program_convention.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The program's own lines in the global log.
CLogMethods& ProgramLog() {
    static CLogMethods log(L"KirnScannerCalibrator");
    return log;
}

const char kUsage[] =
    "usage: KirnScannerCalibrator SYMBOLIC-NAME [Clean]\n"
    "Calibrates the scanner with that device interface path (as its still-image\n"
    "class entry's SymbolicName holds it), or cleans it with Clean, and shows the\n"
    "progress. Exit codes: 0 the dialog ran and closed, -1 no symbolic name or the\n"
    "operation did not start, -2 the scanner could not be reached.\n";

// What is wrong with the arguments (the program's own, after Qt's), or
// nothing.
std::string BadArgument(const QStringList& arguments) {
    const std::string name = arguments[1].toStdString();
    if (!name.empty() && name[0] == '-') return "unknown option " + name;
    return {};
}

// A symbolic name no installed scanner has, when there are scanners: most
// likely mistyped, and said so with the names there are rather than as a
// broken installation. Nothing when the name is installed or none is.
std::string UnknownScanner(const std::string& name) {
    const std::vector<cli::InstalledScanner> scanners = cli::installed_scanners();
    if (scanners.empty()) return {};
    std::string names;
    for (const cli::InstalledScanner& scanner : scanners) {
        if (scanner.symbolic_name == name) return {};
        names += (names.empty() ? "" : ", ") + scanner.symbolic_name + " (" + scanner.friendly_name + ")";
    }
    return "no scanner installed here has the symbolic name \"" + name + "\" (check it; the installed ones: " +
           names + ")";
}

}  // namespace

int main(int argc, char* argv[]) {
    // No symbolic name begins with a dash: the words of a help request are
    // answered before anything starts or any window opens.
    if (argc == 2 && cli::wants_help(argc, argv)) return cli::print_help(kUsage);
    StartDiagnostics(L"Lumeran", L"KirnScannerCalibrator");
    AddCommonFilesToPath(L"Lumeran2010_KirnScannerCalibrator");
    ProgramLog().SetLogObject2(GetGlobalLogObject());
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        ProgramLog().Log(LEC_ERROR, false, L"main", L"There is no arguments. The symbolyc name of the scanner should be passed as argument.");
        std::fputs("KirnScannerCalibrator: name the scanner by its symbolic name (--help shows the usage)\n", stderr);
        StopDiagnostics();
        return -1;
    }
    // A mistyped argument is the user's to mend, not an installation's: the
    // usage says what the program takes (Qt has taken its own options).
    const std::string problem = BadArgument(arguments);
    if (!problem.empty()) {
        ProgramLog().Log(LEC_ERROR, false, L"main", L"%ls", std::wstring(problem.begin(), problem.end()).c_str());
        std::fprintf(stderr, "KirnScannerCalibrator: %s\n%s", problem.c_str(), kUsage);
        StopDiagnostics();
        return -1;
    }
    const bool clean = arguments.size() == 3 && arguments[2] == QLatin1String("Clean");
    const std::wstring symbolicName = arguments[1].toStdWString();
    const std::string unknown = UnknownScanner(arguments[1].toStdString());
    if (!unknown.empty()) {
        ProgramLog().Log(LEC_ERROR, false, L"main", L"%ls", std::wstring(unknown.begin(), unknown.end()).c_str());
        std::fprintf(stderr, "KirnScannerCalibrator: %s\n%s", unknown.c_str(), kUsage);
        StopDiagnostics();
        return -2;
    }

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int exitCode = 0;
    {
        CHALWrapper wrapper(clean);
        HRESULT hr = wrapper.Initialize(symbolicName);
        if (hr != S_OK) {
            ProgramLog().Log(LEC_ERROR, false, L"main", L"lldWrap.Initialize FAILED hr=%08X. Symbolic name '%ls' probably is wrong.",
                     static_cast<unsigned>(hr), symbolicName.c_str());
            ProgramLog().Log(LEC_ERROR, false, L"main", L"%ls", wrapper.FailureWords().toStdWString().c_str());
            std::fprintf(stderr, "KirnScannerCalibrator: %s\n", wrapper.FailureWords().toStdString().c_str());
            exitCode = -2;
        } else {
            QTranslator translator;
            if (LoadCalibratorTranslation(translator, wrapper.Vendor(), QLocale::system().name()))
                QCoreApplication::installTranslator(&translator);
            if (wrapper.StartOperation() != S_OK) {
                ProgramLog().Log(LEC_ERROR, false, L"main", L"%ls", wrapper.FailureWords().toStdWString().c_str());
                exitCode = -1;
            } else {
                KirnScannerCalibrator dialog(&wrapper);
                dialog.show();
                exitCode = app.exec();
            }
            wrapper.UnInitialize();
        }
    }
    CoUninitialize();
    StopDiagnostics();
    return exitCode;
}
