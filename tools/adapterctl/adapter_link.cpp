/*
 * Wraps the adapter's two exported functions in calls that return plain C++ values. load() must
 * succeed before control() or read(), which call through the bound pointers unchecked. Strings the
 * adapter allocates arrive as BSTRs, are copied into an Answer and freed on the spot, so callers
 * own no adapter memory. Result documents also go through ReadResultDocument, which fills the code
 * and description.
 */
#include "adapter_link.h"

#include "result_words.h"

#include <platform/utf.h>

namespace adapterctl {

namespace {
// Copies an adapter string into the answer and frees it, as its caller must.
std::wstring TakeString(BSTR text) {
    // SysStringLen uses the stored length, so embedded NULs survive the copy; a null BSTR becomes
    // an empty string.
    std::wstring copy = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    if (text) SysFreeString(text);
    return copy;
}

void Describe(Answer* a, BSTR result) {
    // Without a result document the code stays at its initial -1.
    if (!result) return;
    a->result = TakeString(result);
    ReadResultDocument(a->result, &a->code, &a->description);
}
}  // namespace

AdapterLink::~AdapterLink() { unload(); }

bool AdapterLink::load(const std::wstring& file, std::string* problem) {
    // Loading again first drops the library already held, so its reference is not leaked.
    unload();
    module_ = LoadLibraryW(file.c_str());
    if (!module_) {
        *problem = "cannot load the device adapter " + platform::to_utf8(file) + " (error " +
                   std::to_string(GetLastError()) + ")";
        return false;
    }
    control_ = reinterpret_cast<ControlFn>(GetProcAddress(module_, "Control"));
    read_ = reinterpret_cast<ReadFn>(GetProcAddress(module_, "Read"));
    if (!control_ || !read_) {
        *problem = platform::to_utf8(file) + " does not export Control and Read";
        // Clears both pointers too, so a library with one export is not left half bound.
        unload();
        return false;
    }
    return true;
}

void AdapterLink::unload() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
    control_ = nullptr;
    read_ = nullptr;
}

Answer AdapterLink::control(void* handle, DWORD code, const wchar_t* in, bool wantDocument, void* pIn,
                            size_t sizeIn, void* pOut, size_t* outSize) {
    Answer a;
    BSTR out = nullptr, result = nullptr;
    a.ok = control_(handle, code, in, wantDocument ? &out : nullptr, pIn, sizeIn, pOut, outSize, &result) != FALSE;
    Describe(&a, result);
    if (out) {
        a.hasDocument = true;
        a.document = TakeString(out);
    }
    return a;
}

Block AdapterLink::read(void* handle, BYTE* buffer, size_t capacity) {
    Block b;
    BSTR meta = nullptr;
    // In and out: the buffer's room going in, the bytes delivered coming back.
    b.bytes = capacity;
    b.answer.ok = read_(handle, buffer, &b.bytes, &meta, &b.boundary) != FALSE;
    if (b.answer.ok) {
        // A successful read brings metadata and no result document, so the code is set here
        // instead of staying -1.
        b.answer.code = 0;
        b.answer.hasDocument = meta != nullptr;
        b.answer.document = TakeString(meta);
    } else {
        // A failed read hands back the result document in place of the
        // metadata, and no bytes.
        Describe(&b.answer, meta);
        b.bytes = 0;
    }
    return b;
}

}  // namespace adapterctl
