// The named buffer: unique names, views at any offset, one set of bytes for
// every object and process on one name, and no view rather than a short one.
#include <KirnHALps.h>
#include <platform/winsvc.h>

#include <sstream>

#include "local_server.h"
#include "raster_fixture.h"
#include "serving.h"

namespace {

using VBufferTest = RasterTest;

TEST_F(VBufferTest, CreateGivesEachBufferItsOwnNameWhichTheInfoInterfaceAlsoGives) {
    auto a = created(5000, L"Meta");
    auto b = created(5000, L"Meta");
    auto c = created(10, L"Bad<name>&");
    const std::wstring na = name_of(a.Get()), nb = name_of(b.Get()), nc = name_of(c.Get());
    EXPECT_NE(na, nb);
    EXPECT_EQ(na.rfind(L"Meta_", 0), 0u) << platform::to_utf8(na);
    // The name travels inside XML texts: nothing in it needs escaping.
    EXPECT_EQ(nc.find_first_of(L"<>&"), std::wstring::npos) << platform::to_utf8(nc);
    auto info = a.As<IKirnVBufferInfo>();
    ASSERT_TRUE(info);
    BSTR n = nullptr;
    ASSERT_EQ(info->get_BufferName(&n), S_OK);
    EXPECT_STREQ(n, na.c_str());
    SysFreeString(n);
    LONGLONG size = 0;
    ASSERT_EQ(a->get_Size(&size), S_OK);
    EXPECT_EQ(size, 5000);
}

TEST_F(VBufferTest, ObjectsOnOneNameSeeTheSameBytesAtAnyOffset) {
    auto a = created(200000);
    auto b = opened(name_of(a.Get()));
    LONGLONG size = 0;
    ASSERT_EQ(b->get_Size(&size), S_OK);
    EXPECT_EQ(size, 200000);
    // Offsets on and across the platform's view granularity.
    for (LONGLONG offset : {0LL, 1LL, 65535LL, 65536LL, 131070LL, 199990LL}) {
        const std::string text = ("at" + std::to_string(offset)).substr(0, size_t(std::min<LONGLONG>(10, 200000 - offset)));
        write(a.Get(), offset, text);
        EXPECT_EQ(read(b.Get(), offset, text.size()), text) << offset;
    }
    // A new buffer reads as zeros.
    auto fresh = created(100);
    EXPECT_EQ(read(fresh.Get(), 0, 100), std::string(100, '\0'));
}

TEST_F(VBufferTest, AViewIsReleasedByAnyPointerInsideItAndReportsItsSize) {
    auto a = created(100000);
    BYTE* p = nullptr;
    ASSERT_EQ(a->Map(70000, 300, &p), S_OK);
    BYTE* q = nullptr;
    ASSERT_EQ(a->Map(0, 10, &q), S_OK);
    LONGLONG mapped = 0;
    EXPECT_EQ(a->GetMappedSize(p + 299, &mapped), S_OK);
    EXPECT_EQ(mapped, 300);
    EXPECT_EQ(a->GetMappedSize(p + 300, &mapped), E_INVALIDARG);
    EXPECT_EQ(a->Unmap(p + 150), S_OK);
    EXPECT_EQ(a->Unmap(p), E_INVALIDARG);  // already released
    EXPECT_EQ(a->GetMappedSize(q, &mapped), S_OK);
    EXPECT_EQ(mapped, 10);
    EXPECT_EQ(a->Unmap(q), S_OK);
}

TEST_F(VBufferTest, AMapThatDoesNotFitGivesNoPointer) {
    auto a = created(1000);
    struct Case {
        LONGLONG offset, size;
    } cases[] = {{0, 1001}, {999, 2}, {1000, 1}, {-1, 10}, {0, 0}, {0, -5}, {INT64_MAX, 1}, {1, INT64_MAX}};
    for (const Case& c : cases) {
        BYTE* p = poisoned();
        EXPECT_TRUE(FAILED(a->Map(c.offset, c.size, &p))) << c.offset << " " << c.size;
        EXPECT_EQ(p, nullptr) << c.offset << " " << c.size;
    }
    auto none = make<IKirnVBuffer>(CLSID_KirnVBuffer);
    BYTE* p = poisoned();
    EXPECT_EQ(none->Map(0, 1, &p), E_UNEXPECTED);
    EXPECT_EQ(p, nullptr);
}

TEST_F(VBufferTest, OpenRefusesMissingNamesAndSectionsThatAreNoBuffers) {
    opened(L"NoSuchBuffer", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    HANDLE raw = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"PlainSection");
    ASSERT_NE(raw, nullptr);
    opened(L"PlainSection", HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    CloseHandle(raw);
    auto a = created(10);
    Bstr again(L"Other");
    EXPECT_EQ(a->Create(10, again.s), E_UNEXPECTED);
    EXPECT_EQ(a->Open(again.s), E_UNEXPECTED);
}

TEST_F(VBufferTest, AnotherProcessSeesTheBytesBothWays) {
    auto a = created(300000);
    RasterChild child;
    ASSERT_TRUE(child.ready());
    ASSERT_EQ(child.ask("open " + platform::to_utf8(name_of(a.Get()))), "ok");
    write(a.Get(), 200000, "from-parent");
    EXPECT_EQ(child.ask("read 200000 11"), "from-parent");
    EXPECT_EQ(child.ask("write 5 from-child"), "ok");
    EXPECT_EQ(read(a.Get(), 5, 10), "from-child");

    // A buffer the child made lives while the child holds it.
    const std::string name = child.ask("create 4096");
    auto b = opened(platform::from_utf8(name));
    EXPECT_EQ(child.ask("write 4000 shared"), "ok");
    EXPECT_EQ(read(b.Get(), 4000, 6), "shared");
}

TEST_F(VBufferTest, APeerKeepsThePagesOfOnlyTheBuffersItUsedLastButTheirBytesStay) {
    // Six 4 MiB sections another process fills in turn through views of
    // them whole, holding all open: only its last ones keep their pages
    // there; the maker still has every byte. A small view (a text at a
    // section's end) brings in only the pages it touches.
    constexpr LONGLONG kSize = 4 << 20;
    std::vector<ComPtr<IKirnVBuffer>> made;
    RasterChild child;
    ASSERT_TRUE(child.ready());
    for (int i = 0; i < 6; ++i) {
        made.push_back(created(kSize));
        ASSERT_EQ(child.ask("open " + platform::to_utf8(name_of(made.back().Get()))), "ok");
        ASSERT_EQ(child.ask("write-end " + std::to_string(kSize) + " section-" + std::to_string(i) + "......."),
                  "ok");
        ASSERT_EQ(child.ask("hold"), "ok");
    }
    const long shared_kb = std::stol(child.ask("shared-kb"));
    EXPECT_LE(shared_kb, (16 << 10) + 64) << "the peer keeps more than its budget present";
    EXPECT_GE(shared_kb, 3 * (4 << 10)) << "the peer keeps none of the buffers it used last present";
    for (int i = 0; i < 6; ++i) EXPECT_EQ(read(made[i].Get(), kSize - 16, 9), "section-" + std::to_string(i));
    // The first, no longer present there, is filled again as before.
    ASSERT_EQ(child.ask("open " + platform::to_utf8(name_of(made[0].Get()))), "ok");
    EXPECT_EQ(child.ask("read " + std::to_string(kSize - 16) + " 9"), "section-0");
    ComPtr<IKirnVBuffer> small = created(kSize);
    const long before = std::stol(child.ask("shared-kb"));
    ASSERT_EQ(child.ask("open " + platform::to_utf8(name_of(small.Get()))), "ok");
    ASSERT_EQ(child.ask("write " + std::to_string(kSize - 16) + " small"), "ok");
    EXPECT_LE(std::stol(child.ask("shared-kb")), before + 8) << "a small view brought in the whole section";
    EXPECT_EQ(read(small.Get(), kSize - 16, 5), "small");
}

// Root stands for the HAL server, "nobody" for its client.
class VBufferAcrossAccounts : public VBufferTest {
protected:
    void SetUp() override {
        VBufferTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as the service and switch accounts";
        ASSERT_EQ(chmod(root().c_str(), 0755), 0);
        // Another account's objects go through the machine's service
        // control manager, which a started machine runs.
        SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        ASSERT_NE(m, nullptr) << GetLastError();
        CloseServiceHandle(m);
    }
};

TEST_F(VBufferAcrossAccounts, TheServiceOpensWhatAClientMadeAndOthersGetOnlyTheirOwn) {
    // The service is up first, as a machine's services are before its clients.
    auto own = created(100);
    RasterChild client(true);
    ASSERT_TRUE(client.ready());
    const std::string name = client.ask("create 70000");
    ASSERT_EQ(name.rfind("Child_", 0), 0u) << name;
    auto served = opened(platform::from_utf8(name));
    write(served.Get(), 66000, "raster");
    EXPECT_EQ(client.ask("read 66000 6"), "raster");
    EXPECT_EQ(client.ask("write 0 meta"), "ok");
    EXPECT_EQ(read(served.Get(), 0, 4), "meta");

    // A buffer the service makes for itself stays its own.
    EXPECT_EQ(client.ask("open " + platform::to_utf8(name_of(own.Get()))), "hr 80070005");
}

TEST_F(VBufferAcrossAccounts, ABufferMadeWhileServingAnotherProcessIsOpenToItsClient) {
    ASSERT_EQ(KirnHALRegisterProxyStub(), S_OK);
    ASSERT_EQ(RegisterLocalServer(CLSID_RasterTestServer, KIRNRASTER_CHILD, L" --serve"), ERROR_SUCCESS);
    ComPtr<IKirnHAL> server;
    ASSERT_EQ(server.CoCreateInstance(CLSID_RasterTestServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    BSTR name = nullptr;
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    ASSERT_EQ(server->Control(70000, nullptr, &name, &in, &out), S_OK);
    const std::string served = platform::to_utf8(name);
    SysFreeString(name);
    ASSERT_EQ(served.rfind("Served_", 0), 0u) << served;

    RasterChild client(true);
    ASSERT_TRUE(client.ready());
    ASSERT_EQ(client.ask("open " + served), "ok");
    EXPECT_EQ(client.ask("write 69989 from-nobody"), "ok");
    auto mine = opened(platform::from_utf8(served));
    EXPECT_EQ(read(mine.Get(), 69989, 11), "from-nobody");
}

TEST_F(VBufferAcrossAccounts, APoolsSectionComesBackOnlyOnTheTermsItWasMadeOn) {
    // A pool made while serving a call is open to every account, and its
    // name is known to that client: its section never comes back, and a
    // private one released before is never handed out for a client.
    ASSERT_EQ(KirnHALRegisterProxyStub(), S_OK);
    ASSERT_EQ(RegisterLocalServer(CLSID_RasterTestServer, KIRNRASTER_CHILD, L" --serve"), ERROR_SUCCESS);
    ComPtr<IKirnHAL> server;
    ASSERT_EQ(server.CoCreateInstance(CLSID_RasterTestServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    BSTR names = nullptr;
    Bstr pools(L"pools");
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    ASSERT_EQ(server->Control(70000, pools.s, &names, &in, &out), S_OK);
    std::istringstream words(platform::to_utf8(names));
    SysFreeString(names);
    std::string served, own, own_again, served_again;
    words >> served >> own >> own_again >> served_again;
    ASSERT_FALSE(served_again.empty());
    EXPECT_NE(own, served);
    EXPECT_EQ(own_again, own) << "a private section released comes back for the next private pool";
    EXPECT_NE(served_again, own);
    EXPECT_NE(served_again, served);
}

}  // namespace
