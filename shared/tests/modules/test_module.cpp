// A module that carries its own copy of the shared library, as each
// deliverable does; the tests load two of them into one process.
#include <shared/diagsink.h>
#include <shared/logmethods.h>
#include <shared/xmlstore.h>

namespace {

// Exports plain C functions over this module's own copy of the shared library, so that a test can
// look at the holder, feature registry and log of each loaded module separately. TestModuleStart
// and TestModuleStop bracket a diagnostics session, and TestModuleWork runs one traced call on a
// temporary worker.
class ModuleWorker {
    DECLARE_LOG_METHODS(ModuleWorker)
public:
    virtual ~ModuleWorker() = default;
    int Work(int value) {
        LOG_FUNC_TRACE(trace, L"Work");
        int result = value * 2;
        // The holder is empty when the levels ask for no trace, so it is tested before use.
        if (trace) trace->SetReturnInt(&result, L"value=%d", value);
        if ((_getFeatureFlag() & LEC_INFO) && GetLogObject()) _LogFmtInfo(L"doubling %d", value);
        return result;
    }
};

}  // namespace

extern "C" {

DECLSPEC_EXPORT void* TestModuleHolder() { return GetGlobalLogObject(); }
DECLSPEC_EXPORT int* TestModuleRegister(const wchar_t* name) { return CLogInterface::RegisterFeature(name); }
DECLSPEC_EXPORT size_t TestModuleFeatureCount() { return CLogInterface::GetFeatureNames().size(); }
DECLSPEC_EXPORT void TestModuleStart(const wchar_t* module) { StartDiagnostics(L"Lumeran", module); }
DECLSPEC_EXPORT void TestModuleStop() { StopDiagnostics(); }
DECLSPEC_EXPORT bool TestModuleHasLog() { return GetGlobalLogObject()->Get() != nullptr; }
DECLSPEC_EXPORT int TestModuleWork(int value) {
    ModuleWorker worker;
    return worker.Work(value);
}
DECLSPEC_EXPORT bool TestModuleBadXml() {
    MSXML6StoreSTL store;
    // The tags cross, so this is not well-formed XML and takes the load down its failure path.
    return store.LoadXML(L"<a><b></a>");
}
}
