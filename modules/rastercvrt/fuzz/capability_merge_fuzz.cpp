// Fuzzes the capability merge: the input holds a source and a target
// document split by a NUL byte; values and selections are merged both with
// the module-id suffix and without, and the module's elements are grafted.
#include <rastercvrt/capability_document.h>
#include <rastercvrt/capability_merge.h>

#include <platform/utf.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    if (cut == std::string::npos) return 0;
    MSXML6StoreSTL source, target;
    if (!source.LoadXML(platform::from_utf8(input.substr(0, cut)).c_str())) return 0;
    if (!target.LoadXML(platform::from_utf8(input.substr(cut + 1)).c_str())) return 0;
    rastercvrt::MergeCurrentValues(source, target, L"[@ModuleID='C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1']");
    rastercvrt::TransferListSelections(source, target);
    rastercvrt::MergeCurrentValues(source, target, L"");
    rastercvrt::StampModuleID(source, L"C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1");
    rastercvrt::GraftCapabilities(source, target);
    MSXML6StoreSTL skeleton;
    rastercvrt::BuildSettingsSkeleton(source, skeleton);
    rastercvrt::RemoveAttributeEverywhere(target, L"ModuleID");
    std::wstring text;
    target.GetXML(text);
    return 0;
}
