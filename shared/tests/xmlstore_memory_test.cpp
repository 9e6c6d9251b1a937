// The XML store when memory runs out while a schema is added: each step that
// cannot get its object says which in the store's error line.
#include "shared_test_support.h"

#include <shared/xmlstore.h>

#include <new>

namespace {

// Counts down the allocations of this thread that may fail; the one that
// reaches zero gets no memory.
thread_local int t_failingAllocation = 0;

const wchar_t kSchema[] =
    L"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:s\" "
    L"xmlns=\"urn:s\" elementFormDefault=\"qualified\"><xs:element name=\"Root\"/></xs:schema>";

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (t_failingAllocation > 0 && --t_failingAllocation == 0) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

TEST(StoreMemory, AFailedSchemaCacheOrSchemaDocumentIsLoggedWithItsResult) {
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML(L"<Root xmlns=\"urn:s\"/>"));
    PublishedLog published;
    int* word = CLogInterface::RegisterFeature(L"MSXML6StoreSTL");
    CLogInterface::StoreLevel(word, 1);
    struct Case {
        int failing;  // which allocation of the call gets no memory
        const wchar_t* line;
    };
    const Case cases[] = {
        {1, L"MSXML6StoreTmpl::AddSchema failed, hr=8007000e\n"},
        {2, L"MSXML6Store::Initialize failed, hr=8007000e\n"},
    };
    for (const Case& c : cases) {
        published.log.lines.clear();
        t_failingAllocation = c.failing;
        EXPECT_FALSE(store.AddSchema(L"urn:s", kSchema)) << c.failing;
        t_failingAllocation = 0;
        auto lines = published.log.Lines();
        ASSERT_EQ(lines.size(), 1u) << c.failing;
        EXPECT_EQ(lines[0].message, c.line);
    }
    published.log.lines.clear();
    EXPECT_TRUE(store.AddSchema(L"urn:s", kSchema));
    EXPECT_TRUE(store.Validate());
    EXPECT_TRUE(published.log.Lines().empty());
    CLogInterface::StoreLevel(word, 0);
}
