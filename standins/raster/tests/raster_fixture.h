// What the raster payload tests share: a machine root of their own with the
// classes registered in it, objects made through COM, and the child process.
#pragma once
#include <kirnraster/registration.h>

#include <KirnRaster.h>

#include <platform/utf.h>
#include <platform/windows.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "../descriptor_fields.h"
#include "pipe_child.h"
#include "test_root.h"

using platform::ComPtr;

// Owns one BSTR: allocated in the constructor and freed in the destructor, which is harmless for
// the default null. Copying is deleted because two owners would free the same string twice. Calls
// borrow it through s, so the object must outlive the call.
struct Bstr {
    BSTR s = nullptr;
    Bstr() = default;
    explicit Bstr(const wchar_t* text) : s(SysAllocString(text)) {}
    explicit Bstr(const std::string& text) : s(SysAllocString(platform::from_utf8(text).c_str())) {}
    ~Bstr() { SysFreeString(s); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
};

// A pointer that is not null, to see that a failed call clears it.
inline BYTE* poisoned() {
    // Static, so the address stays valid after the return. A failed call that leaves its out
    // pointer alone still shows this address, and the test's comparison with nullptr then fails.
    static BYTE sentinel;
    return &sentinel;
}

// Every integer property of a descriptor, in declaration order.
inline std::vector<LONG> descriptor_fields(IKirnRasterDescriptor* d) {
    std::vector<LONG> values;
    for (auto get : kirnraster::kFieldGetters) {
        // A getter that reports S_OK without writing leaves 12345 in the list, not an
        // indeterminate value.
        LONG v = 12345;
        EXPECT_EQ((d->*get)(&v), S_OK);
        values.push_back(v);
    }
    return values;
}

class RasterTest : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // S_OK exactly: a thread on which COM is already initialized would give S_FALSE and stop
        // the test here.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(kirnraster::RegisterRasterClasses(), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        RootedTest::TearDown();
    }

    template <class I>
    static ComPtr<I> make(REFCLSID clsid) {
        // EXPECT, not ASSERT, because a fatal assertion needs a function returning void. A failed
        // creation is recorded and a null pointer comes back.
        ComPtr<I> p;
        EXPECT_EQ(p.CoCreateInstance(clsid, nullptr, CLSCTX_ALL), S_OK);
        return p;
    }
    static ComPtr<IKirnVBuffer> created(LONGLONG size, const wchar_t* name = L"Test") {
        auto b = make<IKirnVBuffer>(CLSID_KirnVBuffer);
        Bstr n(name);
        EXPECT_EQ(b->Create(size, n.s), S_OK);
        return b;
    }
    // With a failure code as expected, the object returned holds no buffer, and its Map gives
    // E_UNEXPECTED.
    static ComPtr<IKirnVBuffer> opened(const std::wstring& name, HRESULT expected = S_OK) {
        auto b = make<IKirnVBuffer>(CLSID_KirnVBuffer);
        Bstr n(name.c_str());
        EXPECT_EQ(b->Open(n.s), expected);
        return b;
    }
    // Asking for the name changes the buffer: get_Name marks it as named, so its section is not
    // kept as a spare on release.
    static std::wstring name_of(IKirnVBuffer* b) {
        BSTR n = nullptr;
        EXPECT_EQ(b->get_Name(&n), S_OK);
        std::wstring s = n ? n : L"";
        SysFreeString(n);
        return s;
    }
    static void write(IKirnVBuffer* b, LONGLONG offset, const std::string& text) {
        BYTE* p = nullptr;
        // A fatal failure returns here, before memcpy could use a null p. Map refuses a size of 0,
        // so text must not be empty.
        ASSERT_EQ(b->Map(offset, LONGLONG(text.size()), &p), S_OK);
        memcpy(p, text.data(), text.size());
        EXPECT_EQ(b->Unmap(p), S_OK);
    }
    static std::string read(IKirnVBuffer* b, LONGLONG offset, size_t n) {
        BYTE* p = nullptr;
        EXPECT_EQ(b->Map(offset, LONGLONG(n), &p), S_OK);
        if (!p) return {};
        std::string s(reinterpret_cast<char*>(p), n);
        EXPECT_EQ(b->Unmap(p), S_OK);
        return s;
    }
    static ComPtr<IKirnRasterBlocks> pool_over(IKirnVBuffer* buffer) {
        auto pool = make<IKirnRasterBlocks>(CLSID_KirnRasterBlocks);
        EXPECT_EQ(pool->putref_VBuffer(buffer), S_OK);
        return pool;
    }
};

// The child program, ready for commands.
class RasterChild : public testsupport::PipeChild {
public:
    explicit RasterChild(bool as_nobody = false)
        : PipeChild(as_nobody ? std::vector<std::string>{KIRNRASTER_CHILD, "--as-nobody"}
                              : std::vector<std::string>{KIRNRASTER_CHILD}) {
        // The child's first line is its greeting; reading it here keeps the first ask from taking
        // it as its answer.
        ready_ = line() == "ready";
    }
    bool ready() const { return ready_; }
    // Exactly one line is read per command; a reply of two lines would shift each later answer by
    // one.
    std::string ask(const std::string& command) {
        say(command);
        return line();
    }

private:
    bool ready_ = false;
};
