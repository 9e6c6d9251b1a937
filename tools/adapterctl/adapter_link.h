// The device adapter library as its caller binds it: loaded by file name,
// its two exports called with the argument shapes the HAL server uses, and
// every string it hands back taken over and freed here.
#pragma once
#include <platform/windows.h>

#include <string>

namespace adapterctl {

// What one Control or Read call answered. `code` is the ErrorCode of the
// result document (-1 when the adapter gave none); `document` is the output
// document of a Control call, or the metadata document of a Read.
struct Answer {
    bool ok = false;
    long code = -1;
    std::wstring description;
    std::wstring result;
    bool hasDocument = false;
    std::wstring document;
};

// One Read: the answer, the image bytes it delivered and the boundary level.
struct Block {
    Answer answer;
    size_t bytes = 0;
    DWORD boundary = 0;
};

class AdapterLink {
public:
    AdapterLink() = default;
    ~AdapterLink();
    AdapterLink(const AdapterLink&) = delete;
    AdapterLink& operator=(const AdapterLink&) = delete;

    // Loads the library (searched for as LoadLibraryW searches) and binds
    // Control and Read. False with the reason in *problem.
    bool load(const std::wstring& file, std::string* problem);
    // Frees the library; the adapter closes whatever is still open.
    void unload();

    Answer control(void* handle, DWORD code, const wchar_t* in = nullptr, bool wantDocument = false,
                   void* pIn = nullptr, size_t sizeIn = 0, void* pOut = nullptr, size_t* outSize = nullptr);
    Block read(void* handle, BYTE* buffer, size_t capacity);

private:
    typedef BOOL (*ControlFn)(void*, DWORD, const wchar_t*, BSTR*, void*, size_t, void*, size_t*, BSTR*);
    typedef BOOL (*ReadFn)(void*, BYTE*, size_t*, BSTR*, DWORD*);

    HMODULE module_ = nullptr;
    ControlFn control_ = nullptr;
    ReadFn read_ = nullptr;
};

}  // namespace adapterctl
