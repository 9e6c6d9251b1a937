// The XML store: navigation, selection, editing, copies, node lifetimes,
// files and schemas, with the failure result of every operation.
#include "shared_test_support.h"

#include <shared/xmlstore.h>

#include <fstream>
#include <sstream>

namespace {

const wchar_t kDoc[] =
    L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
    L"<Settings>\n  <Item id=\"1\">12abc</Item>\n  <Item id=\"2\">abc</Item>\n"
    L"  <Gamma>\n    1 2 3\n    4 5 6\n  </Gamma>\n</Settings>";

struct Store : ::testing::Test {
    MSXML6StoreSTL store;
    std::wstring text;
    // A failing ASSERT leaves only this helper, not the test that called it: the test is marked
    // failed but runs on with whatever the store holds.
    void Load(const wchar_t* xml = kDoc) { ASSERT_TRUE(store.LoadXML(xml)); }
    // The result of GetNodeName is not checked; a failed read shows up as a wrong name in the
    // caller's comparison.
    std::wstring Name() {
        std::wstring n;
        store.GetNodeName(n);
        return n;
    }
    // The markup of the current node with everything inside it, used to tell nodes apart where
    // names alone would be equal.
    std::wstring Xml() {
        std::wstring x;
        store.GetNodeXML(x);
        return x;
    }
};

struct StoreFiles : RootedTest {
    MSXML6StoreSTL store;
};

// Binary mode keeps byte order marks and line ends as they are on disk. A file that cannot be
// opened gives an empty string, which the callers' comparisons then catch.
std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The declaration is a node of its own, named xml, so with kDoc the document element is only
// reached one sibling later. Code that wants the document element has to allow for both kinds of
// document.
TEST_F(Store, MoveToRootLandsOnTheDeclarationWhenThereIsOne) {
    Load();
    ASSERT_TRUE(store.MoveToRoot());
    EXPECT_EQ(Name(), L"xml");
    ASSERT_TRUE(store.GetNodeText(text));
    EXPECT_EQ(text, L"version=\"1.0\" encoding=\"UTF-16\"");
    ASSERT_TRUE(store.MoveToNextSibling());
    EXPECT_EQ(Name(), L"Settings");

    Load(L"<Root><A/></Root>");
    ASSERT_TRUE(store.MoveToRoot());
    EXPECT_EQ(Name(), L"Root");
    ASSERT_TRUE(store.MoveToFirstChild());
    EXPECT_EQ(Name(), L"A");
    // A has neither child nor sibling. Both failed moves must leave the store on A, since the next
    // step up is expected to reach Root.
    EXPECT_FALSE(store.MoveToFirstChild());
    EXPECT_FALSE(store.MoveToNextSibling());
    ASSERT_TRUE(store.MoveToParent());
    EXPECT_EQ(Name(), L"Root");
    // Above the document element there is one more level, the document node, and nothing above
    // that.
    ASSERT_TRUE(store.MoveToParent());
    EXPECT_EQ(Name(), L"#document");
    EXPECT_FALSE(store.MoveToParent());
}

TEST_F(Store, EmptyOrMissingDocumentsFailEveryMove) {
    EXPECT_FALSE(store.MoveToRoot());
    EXPECT_FALSE(store.Select(L"/a"));
    EXPECT_FALSE(store.MoveToFirstChild());
    EXPECT_EQ(store.GetNodeNameLength(), 0u);
    // From here there is a document but nothing in it. The moves must fail just as they did before
    // Initialize, when there was no document at all.
    ASSERT_TRUE(store.Initialize());
    EXPECT_FALSE(store.MoveToRoot());
    EXPECT_FALSE(store.GetXML(text));
    EXPECT_FALSE(store.MoveToNextSelected());
}

TEST_F(Store, SelectionStartsAtItsFirstMatchAndSteps) {
    Load();
    ASSERT_TRUE(store.Select(L"/Settings/Item"));
    EXPECT_EQ(store.GetAttributeInt(L"id", -1), 1);
    ASSERT_TRUE(store.MoveToNextSelected());
    EXPECT_EQ(store.GetAttributeInt(L"id", -1), 2);
    EXPECT_FALSE(store.MoveToNextSelected());
    // The first selection has run out by now; selecting the same path again starts over at id 1.
    ASSERT_TRUE(store.Select(L"/Settings/Item"));
    EXPECT_EQ(store.GetAttributeInt(L"id", -1), 1);
    // Relative from the current node, ".." to the parent.
    ASSERT_TRUE(store.Select(L".."));
    EXPECT_EQ(Name(), L"Settings");
    // Relative to Settings, where the selection of \"..\" has just put the store; from an Item the
    // same path would find nothing.
    ASSERT_TRUE(store.Select(L"Item[@id='2']"));
    EXPECT_EQ(store.GetAttributeInt(L"id", -1), 2);
    // No match: the position stays.
    EXPECT_FALSE(store.Select(L"Nothing"));
    // S_FALSE is a success code, so the last result tells a path without matches from a malformed
    // one, although Select returns false for both.
    EXPECT_EQ(store.GetLastResult(), S_FALSE);
    EXPECT_EQ(store.GetAttributeInt(L"id", -1), 2);
}

TEST_F(Store, PlainPathsSelectWhatTheirXPathSpellingSelects) {
    // Each plain path beside the same path spelt with explicit child axes,
    // which goes through the XPath evaluator: both select the same nodes in
    // the same order, in a document with repeated branches, namespaces and
    // names that only look alike.
    Load(L"<Result xmlns:n=\"urn:n\"><Address><Page>1</Page><Page>2</Page></Address>"
         L"<Address><Side>Front</Side><Page>3</Page></Address><n:Address><Page>9</Page></n:Address>"
         L"<Address xmlns=\"urn:d\"><Page>8</Page></Address><Address><Pages>7</Pages><x.y-z>6</x.y-z></Address>"
         L"<Result><Address><Page>5</Page></Address></Result></Result>");
    // The last two paths match nothing: the document element is Result, not Address, and Side is a
    // sibling of Page rather than its child. Two empty lists compare equal, so for these the check
    // of the last result is what rules out an error.
    const std::pair<const wchar_t*, const wchar_t*> paths[] = {
        {L"/Result/Address/Page", L"/child::Result/child::Address/child::Page"},
        {L"/Result/Address", L"/child::Result/child::Address"},
        {L"/Result/Address/x.y-z", L"/child::Result/child::Address/child::x.y-z"},
        {L"/Result/Result/Address/Page", L"/child::Result/child::Result/child::Address/child::Page"},
        {L"/Address/Page", L"/child::Address/child::Page"},
        {L"/Result/Address/Page/Side", L"/child::Result/child::Address/child::Page/child::Side"},
    };
    // Collects the markup of each match in selection order. The loop ends on the first false,
    // which may mean the end of the matches or an error, so the last result is checked before the
    // list is used.
    auto selected = [&](const wchar_t* xpath) {
        std::vector<std::wstring> nodes;
        for (bool at = store.Select(xpath); at; at = store.MoveToNextSelected()) nodes.push_back(Xml());
        EXPECT_TRUE(SUCCEEDED(store.GetLastResult())) << xpath;
        store.MoveToRoot();
        return nodes;
    };
    for (auto [plain, spelt] : paths) {
        const std::vector<std::wstring> expected = selected(spelt);
        EXPECT_EQ(selected(plain), expected) << plain;
    }
    // Pages 1, 2 and 3 count. Page 9 lies under an Address in urn:n, page 8 is in the default
    // namespace urn:d, and page 5 hangs one Result deeper. An unprefixed name in a path matches
    // only elements without a namespace.
    EXPECT_EQ(selected(L"/Result/Address/Page").size(), 3u);
    EXPECT_EQ(store.GetValueInt(L"/Result/Address/Page", -1), 1);
    // Only the last Address without a namespace has a Pages child, so the lookup must go on past
    // the earlier branches, and must not take Page for Pages.
    EXPECT_EQ(store.GetValueInt(L"/Result/Address/Pages", -1), 7);
    EXPECT_EQ(store.GetValueInt(L"/Result/Address/Missing", -1), -1);
}

TEST_F(Store, BadXPathFailsWithAnError) {
    Load();
    ASSERT_TRUE(store.Select(L"/Settings"));
    // Not all of these are syntax errors: count(/Settings) is a valid expression, but its result
    // is a number and not a set of nodes.
    const wchar_t* bad[] = {L"", L"/Settings[", L"count(/Settings)", L"///", L"Item[@id='1'", L"foo(:"};
    for (const wchar_t* xpath : bad) {
        EXPECT_FALSE(store.Select(xpath)) << xpath;
        EXPECT_TRUE(FAILED(store.GetLastResult())) << xpath;
        EXPECT_EQ(Name(), L"Settings");
    }
}

TEST_F(Store, TextIsReadTrimmedAndIntegersLeadingDigits) {
    Load();
    ASSERT_TRUE(store.Select(L"/Settings/Gamma"));
    ASSERT_TRUE(store.GetNodeText(text));
    // Only the white space at both ends goes; the line break and the indent between the two rows
    // stay.
    EXPECT_EQ(text, L"1 2 3\n    4 5 6");
    ASSERT_TRUE(store.Select(L"/Settings/Item"));
    EXPECT_EQ(store.GetNodeInt(-1), 12);
    ASSERT_TRUE(store.MoveToNextSelected());
    // Text without leading digits, here abc, reads as 0 and not as the default. The default of -1
    // comes back further down, where the store has no current node.
    EXPECT_EQ(store.GetNodeInt(-1), 0);
    EXPECT_EQ(store.GetNodeTextLength(), 3u);
    MSXML6StoreSTL empty;
    EXPECT_EQ(empty.GetNodeInt(-1), -1);
    EXPECT_EQ(empty.GetNodeTextLength(), 0u);
}

TEST_F(Store, ValuesAndAttributesOfTheCurrentNode) {
    Load();
    ASSERT_TRUE(store.Select(L"/Settings"));
    EXPECT_EQ(store.GetValueInt(L"Item[@id='1']", 5), 12);
    EXPECT_EQ(store.GetValueInt(L"Missing", 5), 5);
    // The five characters of 12abc, without a terminator.
    EXPECT_EQ(store.GetValueLength(L"Item"), 5u);
    EXPECT_EQ(store.GetValueLength(L"Missing"), 0u);
    ASSERT_TRUE(store.GetValue(L"Item", text));
    EXPECT_EQ(text, L"12abc");
    EXPECT_EQ(Name(), L"Settings");  // GetValue does not move

    EXPECT_EQ(store.GetAttributeLength(L"absent"), 0u);
    EXPECT_FALSE(store.GetAttribute(L"absent", text));
    // The value goes in unescaped and must come back the same, although & and the quote cannot
    // stand as they are in the attribute's markup.
    ASSERT_TRUE(store.SetAttribute(L"mode", L"a&b\"c"));
    ASSERT_TRUE(store.GetAttribute(L"mode", text));
    EXPECT_EQ(text, L"a&b\"c");
    ASSERT_TRUE(store.SetAttributeInt(L"count", -42));
    EXPECT_EQ(store.GetAttributeInt(L"count", 0), -42);
    EXPECT_TRUE(store.RemoveAttribute(L"count"));
    // Removing an attribute that is no longer there is reported as a failure, not passed over.
    EXPECT_FALSE(store.RemoveAttribute(L"count"));
    EXPECT_EQ(store.GetAttributeInt(L"count", 9), 9);
    // An XML name cannot start with a digit.
    EXPECT_FALSE(store.SetAttribute(L"1bad", L"x"));

    ASSERT_TRUE(store.Select(L"/Settings/Item/text()"));
    EXPECT_FALSE(store.SetAttribute(L"a", L"b"));  // not an element
    EXPECT_FALSE(store.RemoveAttribute(L"a"));
}

// Three cases of one call: Speed exists below Root and gets new text, Fresh does not exist and is
// created, and with Speed itself current the call changes that node.
TEST_F(Store, SetValueSetsAChildItselfOrANewChild) {
    Load(L"<Root><Speed>1</Speed></Root>");
    ASSERT_TRUE(store.Select(L"/Root"));
    ASSERT_TRUE(store.SetValue(L"Speed", L"2"));
    ASSERT_TRUE(store.SetValueInt(L"Fresh", 7));
    // Creating Fresh does not move the store, unlike AddElement, which goes to the element it
    // adds.
    EXPECT_EQ(Name(), L"Root");
    ASSERT_TRUE(store.GetXML(text));
    EXPECT_EQ(text, L"<Root><Speed>2</Speed><Fresh>7</Fresh></Root>");
    ASSERT_TRUE(store.Select(L"Speed"));
    // The current node is the Speed element and has no child of that name, so its own text becomes
    // 3.
    ASSERT_TRUE(store.SetValue(L"Speed", L"3"));
    EXPECT_EQ(store.GetNodeInt(0), 3);
    EXPECT_FALSE(store.SetValue(L"a/b[", L"x"));
    // Matches no node, and with its space it cannot name a new element either.
    EXPECT_FALSE(store.SetValue(L"bad name", L"x"));
}

TEST_F(Store, BuildingADocument) {
    ASSERT_TRUE(store.Initialize());
    ASSERT_TRUE(store.AddElement(L"Root"));
    // Goes inside Root because AddElement made Root current. The MoveToParent further down is what
    // makes p:Ns a sibling of Child instead of its child.
    ASSERT_TRUE(store.AddElement(L"Child"));
    ASSERT_TRUE(store.SetNodeText(L"a&b<c"));
    ASSERT_TRUE(store.GetNodeText(text));
    EXPECT_EQ(text, L"a&b<c");
    ASSERT_TRUE(store.SetNodeInt(-5));
    EXPECT_EQ(store.GetNodeInt(0), -5);
    ASSERT_TRUE(store.MoveToParent());
    ASSERT_TRUE(store.AddElementNS(L"p:Ns", L"urn:x"));
    ASSERT_TRUE(store.GetXML(text));
    // The declaration of p is written out though no call set it as an attribute; -5 has replaced
    // the earlier text rather than followed it.
    EXPECT_EQ(text, L"<Root><Child>-5</Child><p:Ns xmlns:p=\"urn:x\"/></Root>");
    // In turn: empty, a leading digit, a space, markup characters, two colons and a leading
    // hyphen.
    const wchar_t* invalid[] = {L"", L"1abc", L"a b", L"<x>", L"a:b:c", L"-x"};
    for (const wchar_t* name : invalid) EXPECT_FALSE(store.AddElement(name)) << name;
    EXPECT_FALSE(store.AddElement(nullptr));
    EXPECT_FALSE(store.AddElementNS(L"p:x", L""));  // a prefix without namespace
    MSXML6StoreSTL none;
    EXPECT_FALSE(none.AddElement(L"Root"));
    EXPECT_FALSE(none.SetNodeText(L"x"));
    EXPECT_FALSE(none.GetNodeXML(text));
}

TEST_F(Store, RemovingTheDocumentElementLeavesTheDocumentCurrent) {
    Load(L"<Root><A/></Root>");
    ASSERT_TRUE(store.Select(L"/Root"));
    ASSERT_TRUE(store.RemoveNode());
    // Removal makes the parent current, which for the document element is the document node. That
    // node cannot be removed, and without an element GetXML has nothing to give.
    EXPECT_EQ(Name(), L"#document");
    EXPECT_FALSE(store.RemoveNode());
    EXPECT_FALSE(store.GetXML(text));
}

TEST_F(Store, NodesStayValidAfterRemovalAndAfterClose) {
    Load(L"<Root><A x=\"1\"><B>t</B></A><C/></Root>");
    ASSERT_TRUE(store.Select(L"/Root/A/B"));
    // A saved context must keep its node usable by itself. Here inner holds B and outer its parent
    // A, so that both a removed node and a node inside it are covered.
    XmlStoreContext* inner = store.SaveContext();
    ASSERT_TRUE(store.Select(L"/Root/A"));
    XmlStoreContext* outer = store.SaveContext();
    ASSERT_TRUE(store.RemoveNode());
    // Root is current after the removal, so its remaining child C is the one replaced by the text.
    ASSERT_TRUE(store.SetNodeText(L"replaced"));  // frees the Root's children that nobody holds
    store.RestoreContext(inner);
    EXPECT_EQ(Xml(), L"<B>t</B>");
    // Now the document goes as well; only the contexts still hold the removed nodes.
    store.Close();
    store.RestoreContext(outer);
    EXPECT_EQ(Xml(), L"<A x=\"1\"><B>t</B></A>");
    EXPECT_EQ(store.GetAttributeInt(L"x", 0), 1);
    // Restoring does not use a context up: inner serves a second time, and each context is freed
    // just once, at the end.
    store.RestoreContext(inner);
    EXPECT_EQ(Name(), L"B");
    store.FreeContext(inner);
    store.FreeContext(outer);
    // The store keeps its own hold on the current node, so B stays readable after the context that
    // led to it is freed.
    EXPECT_EQ(Name(), L"B");
    store.FreeContext(nullptr);
    store.RestoreContext(nullptr);
    MSXML6StoreSTL empty;
    EXPECT_EQ(empty.SaveContext(), nullptr);
}

TEST_F(Store, CopiesBetweenStores) {
    MSXML6StoreSTL other;
    ASSERT_TRUE(other.LoadXML(L"<Src><Part n=\"1\">p</Part></Src>"));
    ASSERT_TRUE(other.Select(L"/Src/Part"));
    Load(L"<Dst><Old/></Dst>");
    ASSERT_TRUE(store.Select(L"/Dst"));
    ASSERT_TRUE(store.AppendCopyOf(&other));
    // The copy becomes the current node, which is why Old has to be selected again before it can
    // be replaced.
    EXPECT_EQ(Name(), L"Part");
    ASSERT_TRUE(store.Select(L"/Dst/Old"));
    ASSERT_TRUE(store.ReplaceWithCopyOf(&other));
    ASSERT_TRUE(store.GetXML(text));
    EXPECT_EQ(text, L"<Dst><Part n=\"1\">p</Part><Part n=\"1\">p</Part></Dst>");
    // The copies belong to the target document and must outlast their source.
    other.Close();
    EXPECT_TRUE(store.Select(L"/Dst/Part"));

    // Failure cases: not a store of this family, no current node, no parent.
    struct Foreign : XmlStoreRoot {
        // The stubs do no work of their own; the class exists to pass as an XmlStoreRoot without
        // being a store that can be copied from.
        bool Initialize() override { return false; }
        void Close() override {}
        void Destroy() override {}
        bool MoveToRoot() override { return false; }
        bool MoveToParent() override { return false; }
        bool MoveToFirstChild() override { return false; }
        bool MoveToNextSibling() override { return false; }
        bool MoveToNextSelected() override { return false; }
        unsigned GetNodeNameLength() override { return 0; }
        bool AppendCopyOf(XmlStoreRoot*) override { return false; }
        bool ReplaceWithCopyOf(XmlStoreRoot*) override { return false; }
        bool RemoveNode() override { return false; }
        XmlStoreContext* SaveContext() override { return nullptr; }
        void FreeContext(XmlStoreContext*) override {}
        void RestoreContext(XmlStoreContext*) override {}
        bool SetNodeInt(int) override { return false; }
        unsigned GetNodeTextLength() override { return 0; }
        int GetNodeInt(int d) override { return d; }
        void ShowContext() override {}
    } foreign;
    EXPECT_FALSE(store.AppendCopyOf(&foreign));
    EXPECT_FALSE(store.AppendCopyOf(nullptr));
    EXPECT_FALSE(store.AppendCopyOf(&other));  // other has no current node
    // Gives the source a current node again, so that the two failures below can only come from the
    // target's position.
    ASSERT_TRUE(other.LoadXML(L"<X/>"));
    ASSERT_TRUE(other.Select(L"/X"));
    ASSERT_TRUE(store.MoveToRoot());
    ASSERT_TRUE(store.MoveToParent());  // the document node
    EXPECT_FALSE(store.ReplaceWithCopyOf(&other));
    EXPECT_FALSE(store.AppendCopyOf(&other));  // a second document element
}

TEST_F(Store, ParseErrorsLeaveAnEmptyDocumentAndAreLoggedOnce) {
    PublishedLog published;
    int* word = CLogInterface::RegisterFeature(L"MSXML6StoreSTL");
    CLogInterface::StoreLevel(word, 1);
    // Mismatched tags, no text at all, text without an element, an undefined entity, a document
    // type declaration and a control character. LoadXML refuses the declaration even though its
    // entity is well defined, whereas LoadFromFile takes such a document.
    const wchar_t* bad[] = {L"<a><b></a>", L"", L"text", L"<a>&undefined;</a>",
                            L"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", L"<a\x1>"};
    for (const wchar_t* xml : bad) {
        // Cleared for each case, so that a count of one means one line per failed load.
        published.log.lines.clear();
        EXPECT_FALSE(store.LoadXML(xml)) << xml;
        EXPECT_EQ(store.GetLastResult(), S_FALSE);
        EXPECT_FALSE(store.GetXML(text));
        auto lines = published.log.Lines();
        ASSERT_EQ(lines.size(), 1u) << xml;
        EXPECT_EQ(lines[0].feature, L"MSXML6StoreSTL");
        EXPECT_EQ(lines[0].level, 1u);
        // The 19 characters up to the word line; what follows depends on the error and is left
        // unchecked.
        EXPECT_EQ(lines[0].message.substr(0, 19), L"Parse error in line");
    }
    CLogInterface::StoreLevel(word, 0);
    EXPECT_FALSE(store.LoadXML(nullptr));
}

TEST_F(Store, SchemasValidateAndFailuresAreReported) {
    const wchar_t* xsd =
        L"<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:s\" "
        L"xmlns=\"urn:s\" elementFormDefault=\"qualified\">"
        L"<xs:element name=\"Root\"><xs:complexType><xs:sequence>"
        L"<xs:element name=\"N\" type=\"xs:int\"/></xs:sequence></xs:complexType></xs:element></xs:schema>";
    PublishedLog published;
    int* word = CLogInterface::RegisterFeature(L"MSXML6StoreSTL");
    CLogInterface::StoreLevel(word, 1);
    EXPECT_FALSE(store.AddSchema(L"urn:s", xsd));  // no document
    Load(L"<Root xmlns=\"urn:s\">\n<N>12</N>\n</Root>");
    EXPECT_FALSE(store.Validate());  // no schema: false and silent
    EXPECT_FALSE(store.RemoveSchemas());
    EXPECT_TRUE(published.log.Lines().empty());
    // The schema's target namespace is urn:s, so it cannot be added under another name.
    EXPECT_FALSE(store.AddSchema(L"urn:other", xsd));
    EXPECT_FALSE(store.AddSchema(L"urn:s", L"<xs:schema"));
    // The log was empty before the two failed calls above, and together they add a single line.
    EXPECT_EQ(published.log.Lines().size(), 1u);
    ASSERT_TRUE(store.AddSchema(L"urn:s", xsd));
    EXPECT_TRUE(store.Validate());
    ASSERT_TRUE(store.LoadXML(L"<Root xmlns=\"urn:s\">\n<N>twelve</N>\n</Root>"));
    // Added again after the new document is loaded, so the test does not depend on schemas
    // outliving a load.
    ASSERT_TRUE(store.AddSchema(L"urn:s", xsd));
    // Drops the line left by the failed AddSchema, so that what remains comes from Validate.
    published.log.lines.clear();
    EXPECT_FALSE(store.Validate());
    auto lines = published.log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // N stands on the second line because a line break follows the start tag of Root.
    EXPECT_EQ(lines[0].message.substr(0, 22), L"Parse error in line 2:");
    EXPECT_TRUE(store.RemoveSchemas());
    EXPECT_FALSE(store.Validate());
    CLogInterface::StoreLevel(word, 0);
}

TEST_F(StoreFiles, SaveAndLoadUtf16WithByteOrderMark) {
    ASSERT_TRUE(store.LoadXML(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><Doc><T>\u00e9\u4e2d</T></Doc>"));
    ASSERT_TRUE(store.SaveToFile(L"C:\\out.xml"));
    std::string bytes = slurp(drive_c() + "/out.xml");
    ASSERT_GE(bytes.size(), 4u);
    // FF FE is the byte order mark of little-endian UTF-16, so the < that follows takes two bytes,
    // 3C and 00.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);
    EXPECT_EQ(bytes[2], '<');
    EXPECT_EQ(bytes[3], '\0');
    MSXML6StoreSTL again;
    ASSERT_TRUE(again.LoadFromFile(L"C:\\out.xml"));
    std::wstring text;
    // Takes either an absolute path straight after the load or a relative one from Doc, leaving
    // open whether a load sets a current node.
    ASSERT_TRUE(again.GetValue(L"/Doc/T", text) || (again.Select(L"/Doc") && again.GetValue(L"T", text)));
    EXPECT_EQ(text, L"\u00e9\u4e2d");
    ASSERT_TRUE(again.MoveToRoot());
    ASSERT_TRUE(again.GetNodeName(text));
    EXPECT_EQ(text, L"xml");
}

TEST_F(StoreFiles, Utf8FilesWithADtdLoadAndExternalFilesAreNotFetched) {
    std::filesystem::create_directories(drive_c());
    {
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before the store opens them.
        std::ofstream(drive_c() + "/secret.txt") << "SECRET";
        std::ofstream(drive_c() + "/dtd.xml")
            << "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"inner\">]>\n<a>&e;</a>";
        // The entity names the file by its real location, so a loader that did fetch it would find
        // the text.
        std::ofstream(drive_c() + "/ext.xml")
            << "<!DOCTYPE a [<!ENTITY x SYSTEM \"" << drive_c() << "/secret.txt\">]><a>&x;</a>";
    }
    ASSERT_TRUE(store.LoadFromFile(L"C:\\dtd.xml"));
    ASSERT_TRUE(store.Select(L"/a"));
    std::wstring text;
    ASSERT_TRUE(store.GetNodeText(text));
    EXPECT_EQ(text, L"inner");
    // Whether this document loads at all is left open; if it does, the outside text must not be in
    // it.
    if (store.LoadFromFile(L"C:\\ext.xml") && store.Select(L"/a")) {
        ASSERT_TRUE(store.GetNodeText(text));
        EXPECT_EQ(text.find(L"SECRET"), std::wstring::npos);
    }
    EXPECT_FALSE(store.LoadFromFile(L"C:\\missing.xml"));
    EXPECT_FALSE(store.LoadFromFile(nullptr));
}

TEST_F(StoreFiles, SavingNeedsADocumentAndAWritablePath) {
    EXPECT_FALSE(store.SaveToFile(L"C:\\never.xml"));
    ASSERT_TRUE(store.LoadXML(L"<a/>"));
    // Missing folders are not created on the way.
    EXPECT_FALSE(store.SaveToFile(L"C:\\no\\such\\folder\\x.xml"));
    ASSERT_TRUE(store.SaveToFile(L"C:\\plain.xml"));
    // A document without a declaration is saved with neither declaration nor byte order mark, in
    // single bytes, and ends in a carriage return and line feed.
    EXPECT_EQ(slurp(drive_c() + "/plain.xml"), "<a/>\r\n");
}
