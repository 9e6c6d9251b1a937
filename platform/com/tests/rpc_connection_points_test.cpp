// Connection points across processes: a client finds a local server's point
// through the container, advises a sink of its own, sees the server call it
// while it waits for an answer, gets its own object back from the server's
// list of connections, and unadvises; bad cookies and interfaces get their
// codes, and no reference to the sink is left behind on any path.
#include <platform/utf.h>
#include <platform/windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "helper/rpc_test_calls.h"
#include "test_root.h"

using platform::ComPtr;

namespace {

std::wstring guid_text(REFGUID g) {
    wchar_t s[40];
    StringFromGUID2(g, s, 40);
    return s;
}

// The client's sink: counts the server's pings, and tells how many
// references others hold.
class Sink final : public platform::ComObject<Sink, ITestEvents> {
public:
    HRESULT STDMETHODCALLTYPE Ping(LONG value) override {
        last = value;
        ++pings;
        return S_OK;
    }
    ULONG held_elsewhere() {
        AddRef();
        return Release() - 1;
    }
    std::atomic<LONG> last{0};
    std::atomic<int> pings{0};
};

// An object that is no sink of the point's interface.
class NotASink final : public platform::ComObject<NotASink, IUnknown> {
public:
    ULONG held_elsewhere() {
        AddRef();
        return Release() - 1;
    }
};

class ConnectionPointsTest : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        const std::wstring key = L"CLSID\\" + guid_text(CLSID_TestCallsServer) + L"\\LocalServer32";
        const std::wstring command = L"\"" + platform::from_utf8(PLATFORM_TEST_HELPER) + L"\" rpc_server serve";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, command.c_str(),
                                  DWORD((command.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        ASSERT_EQ(calls_.CoCreateInstance(CLSID_TestCallsServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    }
    void TearDown() override {
        calls_.Reset();
        CoUninitialize();
        RootedTest::TearDown();  // ends the server with its root
    }
    // The server's answer to a Control code that reports its sinks.
    std::wstring control(LONG code, LONG value = 0) {
        BSTR out = nullptr;
        VARIANT in, buf;
        VariantInit(&in);
        VariantInit(&buf);
        in.vt = VT_I4;
        in.lVal = value;
        EXPECT_EQ(calls_->Control(code, nullptr, &out, &in, &buf), S_OK);
        std::wstring text = out ? out : L"";
        SysFreeString(out);
        VariantClear(&buf);
        return text;
    }
    ComPtr<IConnectionPoint> point() {
        ComPtr<IConnectionPointContainer> container;
        EXPECT_EQ(calls_->QueryInterface(IID_IConnectionPointContainer,
                                         reinterpret_cast<void**>(container.GetAddressOf())),
                  S_OK);
        ComPtr<IConnectionPoint> p;
        if (container) {
            EXPECT_EQ(container->FindConnectionPoint(IID_ITestEvents, p.GetAddressOf()), S_OK);
        }
        return p;
    }
    ComPtr<ITestCalls> calls_;
};

TEST_F(ConnectionPointsTest, TheContainerNamesItsOnePointAndRefusesOtherInterfaces) {
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(calls_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.GetAddressOf())),
              S_OK);
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(container->FindConnectionPoint(IID_ITestCalls, &none), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none, nullptr);

    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.GetAddressOf()), S_OK);
    ASSERT_TRUE(points);
    IConnectionPoint* got[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(points->Next(2, got, nullptr), E_POINTER);
    ASSERT_EQ(points->Next(2, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    IID iid{};
    EXPECT_EQ(got[0]->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_ITestEvents);
    ComPtr<IConnectionPointContainer> back;
    EXPECT_EQ(got[0]->GetConnectionPointContainer(back.GetAddressOf()), S_OK);
    EXPECT_TRUE(back);
    got[0]->Release();
    // Past the end, then again from the start through a clone.
    EXPECT_EQ(points->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(points->Reset(), S_OK);
    ComPtr<IEnumConnectionPoints> clone;
    ASSERT_EQ(points->Clone(clone.GetAddressOf()), S_OK);
    EXPECT_EQ(clone->Skip(1), S_OK);
    EXPECT_EQ(clone->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(points->Next(1, got, nullptr), S_OK);
    got[0]->Release();
}

TEST_F(ConnectionPointsTest, AClientsOwnSinkIsAdvisedCalledListedAndUnadvisedWithNothingLeft) {
    ComPtr<IConnectionPoint> p = point();
    ASSERT_TRUE(p);
    auto sink = Sink::make();
    DWORD cookie = 0;
    ASSERT_EQ(p->Advise(sink->identity(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_GT(sink->held_elsewhere(), 0u);
    EXPECT_EQ(control(kHeldSinks), L"sinks=1 failed=0x00000000");

    // The server calls the sink while this client waits for its answer.
    EXPECT_EQ(control(kFire, 7), L"sinks=1 failed=0x00000000");
    EXPECT_EQ(sink->pings.load(), 1);
    EXPECT_EQ(sink->last.load(), 7);

    // The server's list of connections hands this client its own object.
    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(p->EnumConnections(connections.GetAddressOf()), S_OK);
    CONNECTDATA data[2] = {};
    ULONG fetched = 0;
    ASSERT_EQ(connections->Next(2, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(data[0].pUnk, sink->identity());
    EXPECT_EQ(data[0].dwCookie, cookie);
    data[0].pUnk->Release();
    connections.Reset();

    EXPECT_EQ(p->Unadvise(cookie + 1000), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(p->Unadvise(cookie), S_OK);
    EXPECT_EQ(p->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(sink->held_elsewhere(), 0u);
    EXPECT_EQ(control(kFire, 8), L"sinks=0 failed=0x00000000");
    EXPECT_EQ(sink->pings.load(), 1);
}

TEST_F(ConnectionPointsTest, AnObjectWithoutTheInterfaceCannotConnectAndIsLetGo) {
    ComPtr<IConnectionPoint> p = point();
    ASSERT_TRUE(p);
    auto other = NotASink::make();
    DWORD cookie = 5;
    EXPECT_EQ(p->Advise(other->identity(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(p->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(other->held_elsewhere(), 0u);
    EXPECT_EQ(control(kHeldSinks), L"sinks=0 failed=0x00000000");
}

TEST_F(ConnectionPointsTest, ASinkStillAdvisedIsLetGoWhenTheClientLetsGoOfTheServer) {
    auto sink = Sink::make();
    {
        ComPtr<IConnectionPoint> p = point();
        ASSERT_TRUE(p);
        DWORD cookie = 0;
        ASSERT_EQ(p->Advise(sink->identity(), &cookie), S_OK);
        EXPECT_GT(sink->held_elsewhere(), 0u);
    }
    // The last proxy goes with the server's object: the connection, and
    // the reference it kept for the server, go with it.
    calls_.Reset();
    EXPECT_EQ(sink->held_elsewhere(), 0u);
    // The server serves on.
    ASSERT_EQ(calls_.CoCreateInstance(CLSID_TestCallsServer, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    EXPECT_EQ(control(kHeldSinks), L"sinks=0 failed=0x00000000");
}

}  // namespace
