// A read's metadata taken in its plain form gives what the XML store gives:
// the same <Operation> text byte for byte and the same values, for every
// shape the adapter writes; anything else is left to the store.
#include "../src/plain_result.h"

#include <shared/xmlstore.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using halscanner::PlainOperation;
using halscanner::PlainResult;

// Written without white space between elements, because the plain form refuses a text that has
// any.
const wchar_t kAddress[] =
    L"<Address><Page>3</Page><Image>5</Image><Side>Back</Side><ScanMode>Duplex</ScanMode><OverScan>Off</OverScan>"
    L"<LineOffset>1200</LineOffset><NumberOfLines>75</NumberOfLines><DocumentSource>ADF</DocumentSource>"
    L"<ImageSource>Back1</ImageSource><Stream>Color1</Stream><ImageFromTheStream>3</ImageFromTheStream>"
    L"<ScannerInterface>USB</ScannerInterface><USB_VID>0F3C</USB_VID><USB_PID>0A21</USB_PID><USB_MI>00</USB_MI>"
    L"</Address>";
// A run of sibling elements, not a document of its own; it needs the root that Result puts around
// it.
const wchar_t kRest[] =
    L"<Format><Pixels>RGB</Pixels><Interleave>Pixel</Interleave><Alignment>1</Alignment>"
    L"<Compression>None</Compression><LineOrder>TopDown</LineOrder><PixelOrder>LeftRight</PixelOrder>"
    L"<PixelGender>BlackIsZero</PixelGender><BitOrder>MSBFirst</BitOrder><BytesPerLine>7650</BytesPerLine>"
    L"<BitsPerPixel>24</BitsPerPixel></Format><ImageDimensions><Top>0</Top><Left>0</Left><Width>2550</Width>"
    L"<Length>0</Length></ImageDimensions><Resolutions><X>300</X><Y>300</Y></Resolutions>"
    L"<EstimateLength>3300</EstimateLength>";

std::wstring Result(const std::wstring& inner) { return L"<Result>" + inner + L"</Result>"; }

// The paths the read path reads, and some it does not, present or not.
const wchar_t* const kPaths[] = {
    L"/Result/Address/Page", L"/Result/Address/Image", L"/Result/Address/Side", L"/Result/Address/LineOffset",
    L"/Result/Address/NumberOfLines", L"/Result/Address/LinesPerSide", L"/Result/Address/SideOrder",
    L"/Result/Address/ImageFromTheStream", L"/Result/Format/Compression", L"/Result/Format/BytesPerLine",
    L"/Result/ImageDimensions/Length", L"/Result/Resolutions/X", L"/Result/EstimateLength", L"/Result/PageWasBlank",
    L"/Result/Address", L"/Result/Format", L"/Result", L"/Address/Page", L"/Result/Address/Page/Nothing",
    L"/Result/ErrorCode", L"/Result/Description", L"/Result/Repeated/Value"};

// The store's <Operation> with copies of these documents, as a Read builds it.
std::wstring StoreOperation(const std::vector<std::wstring>& parts) {
    // The store's output is the yardstick for PlainOperation. One part object is loaded anew for
    // each text.
    MSXML6StoreSTL operation, part;
    operation.Initialize();
    operation.AddElement(L"Operation");
    for (const std::wstring& text : parts) {
        // EXPECT, not ASSERT, because the fatal form can only be used in functions that return
        // void.
        EXPECT_TRUE(part.LoadXML(text.c_str())) << "not a document: " << std::string(text.begin(), text.end());
        part.MoveToRoot();
        // Back to the root before each copy, so that every document lands directly under
        // <Operation> and not inside an earlier one.
        operation.MoveToRoot();
        operation.AppendCopyOf(&part);
    }
    std::wstring out;
    EXPECT_TRUE(operation.GetXML(out));
    return out;
}

// No expected values are written down: each shape goes through PlainResult and through the XML
// store, and the two must agree. A change in either one therefore shows up here as a difference.
TEST(PlainResult, EveryShapeTheAdapterWritesGivesTheStoresTextAndValues) {
    // Some shapes are there for their awkward values. "+12abc", "x" and 99999999999, which does
    // not fit 32 bits, test that numbers are converted as the store does it; the repeated element
    // tests which of two matches is taken; the last has another root, so the /Result paths find
    // nothing.
    const std::vector<std::wstring> shapes = {
        Result(std::wstring(kAddress) + kRest),
        Result(std::wstring(kAddress) + kRest + L"<PageWasBlank/>"),
        Result(std::wstring(kAddress) + L"<LinesPerSide>16</LinesPerSide><SideOrder>1</SideOrder>" + kRest),
        Result(L"<Address><Page>-7</Page><Image>+12abc</Image><Side>Both</Side><LineOffset>99999999999</LineOffset>"
               L"<NumberOfLines>x</NumberOfLines></Address><ImageSize>123</ImageSize><ControlSheet/>"),
        Result(L"<ErrorCode>32775</ErrorCode><Description>Paper jam in the feeder, see the manual.</Description>"),
        Result(L"<Repeated><Value>1</Value></Repeated><Repeated><Value>2</Value></Repeated>"),
        L"<Other><Page>1</Page></Other>",
    };
    for (const std::wstring& text : shapes) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        PlainResult plain;
        // Fatal on purpose: every comparison below needs a text that was accepted.
        ASSERT_TRUE(plain.Read(text.c_str()));
        EXPECT_EQ(plain.Text(), text);
        MSXML6StoreSTL store;
        ASSERT_TRUE(store.LoadXML(text.c_str()));
        ASSERT_TRUE(store.MoveToRoot());
        for (const wchar_t* path : kPaths) {
            SCOPED_TRACE(std::string(path, path + wcslen(path)));
            std::wstring fromStore, fromPlain;
            const bool inStore = store.GetValue(path, fromStore);
            EXPECT_EQ(plain.GetValue(path, fromPlain), inStore);
            // For a path that is absent only the return value has to agree; the output text is not
            // compared.
            if (inStore) {
                EXPECT_EQ(fromPlain, fromStore);
            }
            // No shape contains -42, so getting it back means the default was used and not a
            // parsed value.
            EXPECT_EQ(plain.GetValueInt(path, -42), store.GetValueInt(path, -42));
        }
    }
    EXPECT_EQ(PlainOperation(shapes), StoreOperation(shapes));
    // One document alone, then none at all: the bare <Operation> must match the store's spelling
    // of an empty element too.
    EXPECT_EQ(PlainOperation({shapes[0]}), StoreOperation({shapes[0]}));
    EXPECT_EQ(PlainOperation({}), StoreOperation({}));
}

// A refusal does not mean that the text is bad XML. Many of these are well formed, but the store
// would change them on the way through, and the plain form promises the store's text byte for
// byte.
TEST(PlainResult, TextsTheStoreWouldWriteDifferentlyOrRefuseAreLeftToIt) {
    // Several entries sit right beside an accepted shape. <PageWasBlank/> is taken, while
    // <Page></Page> is not, since the store would write it in the short form. Spaces inside a
    // description are taken, while one at either end of a value is not.
    const wchar_t* const refused[] = {
        L"",
        L"<Result/>",
        L"<Result></Result>",                                     // written back as <Result/>
        L"<Result><Page></Page></Result>",
        L"<Result> <Page>1</Page></Result>",                      // white space between elements
        L"<Result><Page>1</Page>\n</Result>",
        L"<Result><Page> 1</Page></Result>",                      // trimmed by the store
        L"<Result><Page>1 </Page></Result>",
        L"<Result><Page a=\"1\">1</Page></Result>",               // attributes
        L"<Result><Page>1 &amp; 2</Page></Result>",               // escapes
        L"<Result><Page>1 > 2</Page></Result>",
        L"<Result><Page>caf\u00e9</Page></Result>",               // beyond ASCII
        L"<Result><Page>a\tb</Page></Result>",
        L"<Result>text<Page>1</Page></Result>",                   // mixed content
        L"<Result><Page>1</Page>text</Result>",
        L"<?xml version=\"1.0\"?><Result/>",                      // a declaration
        L"<!-- c --><Result/>",
        L"<Result/><Result/>",                                    // two roots
        L"<Result/> ",
        L"<Result><Page>1</Page>",                                // not a document
        L"<Result><Page>1</Result></Page>",
        L"<Result><1Page>1</1Page></Result>",
        L"<Result ><Page>1</Page></Result>",
    };
    for (const wchar_t* text : refused) {
        // A new object for each text, so that nothing kept from an earlier one can decide the
        // answer.
        PlainResult plain;
        EXPECT_FALSE(plain.Read(text)) << std::string(text, text + wcslen(text));
    }
}

}  // namespace
