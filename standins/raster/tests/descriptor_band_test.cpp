// Descriptors (free-standing, on a band, on a pool) and the raster band's
// window onto its own or another object's buffer.
#include "../descriptor_fields.h"
#include "raster_fixture.h"

namespace {

using kirnraster::kDescriptorFieldCount;
using kirnraster::kFieldPutters;

using DescriptorTest = RasterTest;
using BandTest = RasterTest;

// Distinct values, negative ones included (-1 marks an unrecognised text).
std::vector<LONG> pattern(LONG seed) {
    std::vector<LONG> values;
    // Neighbouring fields differ by 7 and seeds by 1000, so a value that lands in the wrong field
    // shows. pattern(7) starts 6997, 7004, 7011.
    for (int f = 0; f < kDescriptorFieldCount; ++f) values.push_back(seed * 1000 + f * 7 - 3);
    return values;
}

void put_fields(IKirnRasterDescriptor* d, const std::vector<LONG>& values) {
    // The table holds pointers to the setters, in the order in which descriptor_fields must read
    // the values back. An ASSERT that fails here leaves this helper, not the test that called it;
    // the streamed f names the field.
    for (int f = 0; f < kDescriptorFieldCount; ++f) ASSERT_EQ((d->*kFieldPutters[f])(values[f]), S_OK) << f;
}

std::wstring metadata_of(IKirnRasterDescriptor* d, bool* null = nullptr) {
    BSTR text = nullptr;
    EXPECT_EQ(d->get_MetaData(&text), S_OK);
    // NULL and empty text both come back as an empty string, so only this flag tells them apart.
    if (null) *null = text == nullptr;
    std::wstring s = text ? std::wstring(text, SysStringLen(text)) : L"";
    SysFreeString(text);
    return s;
}

// Every object that answers the descriptor interface.
std::vector<ComPtr<IKirnRasterDescriptor>> every_descriptor() {
    // The order counts: the copy test relies on index 0 being the free-standing descriptor, 1 the
    // band and 2 the pool.
    ComPtr<IKirnRasterDescriptor> free_standing, band;
    EXPECT_EQ(free_standing.CoCreateInstance(CLSID_KirnRasterBlockDescriptor), S_OK);
    ComPtr<IKirnRasterBand> b;
    EXPECT_EQ(b.CoCreateInstance(CLSID_KirnRasterBand), S_OK);
    ComPtr<IKirnRasterBlocks> pool;
    EXPECT_EQ(pool.CoCreateInstance(CLSID_KirnRasterBlocks), S_OK);
    // A pool keeps descriptor properties in the record of a block, so it is given one block of 64
    // bytes to have a record to write to.
    EXPECT_EQ(pool->Allocate(64, 1), S_OK);
    // The returned interface pointers hold their own references, so the objects outlive the local
    // pointers b and pool.
    return {free_standing, b.As<IKirnRasterDescriptor>(), pool.As<IKirnRasterDescriptor>()};
}

TEST_F(DescriptorTest, ANewDescriptorIsAllZeroWithoutMetaDataAndReadsBackWhatIsWritten) {
    // Each object gets its own seed (1, 2, 3), so values shared between objects by mistake would
    // not match.
    LONG seed = 1;
    for (const auto& d : every_descriptor()) {
        ASSERT_TRUE(d);
        EXPECT_EQ(descriptor_fields(d.Get()), std::vector<LONG>(kDescriptorFieldCount, 0));
        bool null = false;
        metadata_of(d.Get(), &null);
        EXPECT_TRUE(null);
        put_fields(d.Get(), pattern(seed));
        EXPECT_EQ(descriptor_fields(d.Get()), pattern(seed));
        // The second text replaces the first, so this also covers a put over MetaData that is
        // already set.
        for (const wchar_t* text : {L"", L"<Result><ErrorCode>5</ErrorCode></Result>"}) {
            Bstr meta(text);
            ASSERT_EQ(d->put_MetaData(meta.s), S_OK);
            EXPECT_EQ(metadata_of(d.Get(), &null), text);
            EXPECT_FALSE(null);  // empty stays empty, not NULL
        }
        ++seed;
    }
}

TEST_F(DescriptorTest, CopyFromTakesEveryPropertyAndMetaDataBetweenAnyTwoKinds) {
    auto all = every_descriptor();
    put_fields(all[0].Get(), pattern(7));
    Bstr meta(L"<Operation><Result/></Operation>");
    ASSERT_EQ(all[0]->put_MetaData(meta.s), S_OK);
    // Free-standing to band to pool: the chain the server and the modules use.
    for (size_t i = 1; i < all.size(); ++i) {
        // Each object copies from the one before it, so the pool receives the values only by way
        // of the band. A property the band dropped would be missing from both.
        ASSERT_EQ(all[i]->CopyFrom(all[i - 1].Get()), S_OK);
        EXPECT_EQ(descriptor_fields(all[i].Get()), pattern(7)) << i;
        EXPECT_EQ(metadata_of(all[i].Get()), L"<Operation><Result/></Operation>") << i;
    }
    // Each keeps its own text afterwards: a new text on the source or on a
    // copy reaches no other.
    Bstr later(L"<Operation>later</Operation>"), own(L"<Result>own</Result>");
    ASSERT_EQ(all[0]->put_MetaData(later.s), S_OK);
    ASSERT_EQ(all[2]->put_MetaData(own.s), S_OK);
    EXPECT_EQ(metadata_of(all[0].Get()), L"<Operation>later</Operation>");
    EXPECT_EQ(metadata_of(all[1].Get()), L"<Operation><Result/></Operation>");
    EXPECT_EQ(metadata_of(all[2].Get()), L"<Result>own</Result>");
    // An empty MetaData is copied as empty, not as NULL.
    Bstr empty(L"");
    ASSERT_EQ(all[0]->put_MetaData(empty.s), S_OK);
    ASSERT_EQ(all[2]->CopyFrom(all[0].Get()), S_OK);
    bool emptyNull = true;
    EXPECT_EQ(metadata_of(all[2].Get(), &emptyNull), L"");
    EXPECT_FALSE(emptyNull);
    ASSERT_EQ(all[2]->put_MetaData(meta.s), S_OK);
    // A NULL MetaData is copied as NULL.
    ComPtr<IKirnRasterDescriptor> blank;
    ASSERT_EQ(blank.CoCreateInstance(CLSID_KirnRasterBlockDescriptor), S_OK);
    // The band still holds the text copied earlier, so the NULL has to replace it rather than be
    // skipped.
    ASSERT_EQ(all[1]->CopyFrom(blank.Get()), S_OK);
    bool null = false;
    metadata_of(all[1].Get(), &null);
    EXPECT_TRUE(null);
    // Something that is no descriptor changes nothing.
    auto buffer = created(10);
    // A buffer is a valid COM object without the descriptor interface, so the refusal comes from
    // the interface query. A null source is told apart from it by E_POINTER.
    EXPECT_EQ(all[2]->CopyFrom(buffer.Get()), E_NOINTERFACE);
    EXPECT_EQ(all[2]->CopyFrom(nullptr), E_POINTER);
    // The source's fields were not written again after pattern(7), so every successful copy into
    // the pool left these same values, and the two refused ones must leave them alone.
    EXPECT_EQ(descriptor_fields(all[2].Get()), pattern(7));
}

TEST_F(BandTest, SetFormatDescribesTheBandAndItsFirstArgumentMustBeZero) {
    auto band = make<IKirnRasterBand>(CLSID_KirnRasterBand);
    auto d = band.As<IKirnRasterDescriptor>();
    // The numbers agree with each other: 2480 pixels of 24 bits make 2480 * 24 / 8 = 7440 bytes a
    // line. The two resolutions differ, so that swapping them would show. No length is passed,
    // which is why Length is expected to stay 0.
    ASSERT_EQ(band->SetFormat(0, 2480, 24, 7440, 1, 1, 1, 1, 1, 300, 200), S_OK);
    struct Expect {
        HRESULT (STDMETHODCALLTYPE IKirnRasterDescriptor::*get)(LONG*);
        LONG value;
    } expected[] = {{&IKirnRasterDescriptor::get_Width, 2480},     {&IKirnRasterDescriptor::get_BitsPerPixel, 24},
                    {&IKirnRasterDescriptor::get_BytesPerLine, 7440}, {&IKirnRasterDescriptor::get_Pixels, 1},
                    {&IKirnRasterDescriptor::get_LineOrder, 1},    {&IKirnRasterDescriptor::get_BitOrder, 1},
                    {&IKirnRasterDescriptor::get_PixelGender, 1},  {&IKirnRasterDescriptor::get_PixelOrder, 1},
                    {&IKirnRasterDescriptor::get_XResolution, 300}, {&IKirnRasterDescriptor::get_YResolution, 200},
                    {&IKirnRasterDescriptor::get_Length, 0}};
    for (const Expect& e : expected) {
        // Starts at a value none of the properties has, so a getter that returns S_OK without
        // writing is caught.
        LONG v = -1;
        EXPECT_EQ((d.Get()->*e.get)(&v), S_OK);
        EXPECT_EQ(v, e.value);
    }
    // The other arguments are all 1, and only the leading one breaks the rule that it must be 0.
    EXPECT_EQ(band->SetFormat(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), E_INVALIDARG);
}

TEST_F(BandTest, ANewBandIsEmptyAndAnOwnBufferComesAndGoes) {
    auto band = make<IKirnRasterBand>(CLSID_KirnRasterBand);
    // Starting from -1 shows that the getters really write the 0 of an empty band.
    LONGLONG written = -1, size = -1;
    EXPECT_EQ(band->get_BytesWritten(&written), S_OK);
    EXPECT_EQ(band->get_BufferSize(&size), S_OK);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(size, 0);
    BYTE* data = poisoned();
    // A band without a buffer answers with success and a null pointer, so callers must test the
    // pointer and not only the result.
    EXPECT_EQ(band->get_Data(&data), S_OK);
    EXPECT_EQ(data, nullptr);

    ASSERT_EQ(band->Allocate(3000), S_OK);
    EXPECT_EQ(band->get_BufferSize(&size), S_OK);
    EXPECT_EQ(size, 3000);
    ASSERT_EQ(band->get_Data(&data), S_OK);
    ASSERT_NE(data, nullptr);
    // Fills the last ten of the 3000 bytes, 2990 to 2999, so the whole size asked for must be
    // usable.
    memcpy(data + 2990, "end-of-own", 10);
    BYTE* again = nullptr;
    EXPECT_EQ(band->get_Data(&again), S_OK);
    EXPECT_EQ(again, data);  // one view until it is released
    EXPECT_EQ(band->ReleaseData(), S_OK);
    BYTE* p = nullptr;
    // The view from get_Data has been released by now, so the text must be in the buffer itself.
    // The range ends exactly at 3000, the last end allowed.
    ASSERT_EQ(band->Map(2990, 10, &p), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 10), "end-of-own");
    // Unmap takes an address inside the mapped range, not just the pointer that Map returned.
    EXPECT_EQ(band->Unmap(p + 3), S_OK);
    // One byte further, the range would end at 3001, past the buffer. Map then fails and also
    // clears the pointer, which still held the earlier address.
    EXPECT_TRUE(FAILED(band->Map(2991, 10, &p)));
    EXPECT_EQ(p, nullptr);

    ASSERT_EQ(band->Free(), S_OK);
    EXPECT_EQ(band->get_BufferSize(&size), S_OK);
    EXPECT_EQ(size, 0);
    ComPtr<IKirnVBuffer> none;
    // After Free, asking for the buffer still succeeds and yields null, as get_Data does below:
    // the band is back in the state of a new one.
    EXPECT_EQ(band->get_VBuffer(&none), S_OK);
    EXPECT_FALSE(none);
    EXPECT_EQ(band->get_Data(&data), S_OK);
    EXPECT_EQ(data, nullptr);
}

TEST_F(BandTest, ABandOverAnotherObjectsBufferWorksInPlaceAndKeepsTheBufferAlive) {
    auto band = make<IKirnRasterBand>(CLSID_KirnRasterBand);
    std::wstring name;
    LONGLONG offset = 0;
    {
        ComPtr<IKirnRasterBlocks> pool;
        ASSERT_EQ(pool.CoCreateInstance(CLSID_KirnRasterBlocks), S_OK);
        ASSERT_EQ(pool->Allocate(4096, 2), S_OK);
        ASSERT_EQ(pool->Seek(1), S_OK);
        // By the layout in pool_layout.h, two blocks need 64 + 2 * 112 = 288 bytes of header and
        // records, rounded up to 4096. Block 1 therefore starts at 4096 + 4096 = 8192.
        ASSERT_EQ(pool->get_BlockOffset(&offset), S_OK);
        BYTE* p = nullptr;
        ASSERT_EQ(pool->MapBlock(0, 8, &p), S_OK);
        memcpy(p, "block-1!", 8);
        pool->UnmapBlock(p);
        ComPtr<IKirnVBuffer> buffer;
        ASSERT_EQ(pool->get_VBuffer(&buffer), S_OK);
        // The name is kept beyond this scope: it lets the test open the section separately, and
        // later recognise it when it is used again.
        name = name_of(buffer.Get());
        ASSERT_EQ(band->putref_VBuffer(buffer.Get()), S_OK);
        // The band's offset counts from the start of the whole buffer, so the block's offset can
        // be passed on unchanged.
        ASSERT_EQ(band->put_Offset(offset), S_OK);
        ASSERT_EQ(band->put_BufferSize(4096), S_OK);
        ASSERT_EQ(band->put_BytesWritten(8), S_OK);
    }
    // The pool and every other reference are gone; the band still reads and
    // writes the block in place.
    BYTE* data = nullptr;
    ASSERT_EQ(band->get_Data(&data), S_OK);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 8), "block-1!");
    memcpy(data + 4088, "tail-end", 8);
    auto reader = opened(name);
    // Reading through a second opening by name shows that the band wrote into the shared section
    // and not into a copy. The text fills the block's last eight bytes, 4088 to 4095.
    EXPECT_EQ(read(reader.Get(), offset + 4088, 8), "tail-end");
    // The reader goes now, so that the band's reference is the last one when it lets go below.
    reader = nullptr;
    // Moving the window gives data at the new offset.
    ASSERT_EQ(band->put_Offset(offset + 4088), S_OK);
    ASSERT_EQ(band->put_BufferSize(8), S_OK);
    // The earlier view was not released by the test, so get_Data must notice that the window moved
    // and not return the old address.
    ASSERT_EQ(band->get_Data(&data), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 8), "tail-end");
    // Once the band lets go, its was the last reference: the pool's section
    // is given up, and the next pool of its size is made on it.
    ASSERT_EQ(band->putref_VBuffer(nullptr), S_OK);
    ComPtr<IKirnRasterBlocks> next;
    ASSERT_EQ(next.CoCreateInstance(CLSID_KirnRasterBlocks), S_OK);
    // Block size and count must equal those of the first pool, as a kept section is taken back
    // only for the same size.
    ASSERT_EQ(next->Allocate(4096, 2), S_OK);
    ComPtr<IKirnVBuffer> buffer;
    ASSERT_EQ(next->get_VBuffer(&buffer), S_OK);
    EXPECT_EQ(name_of(buffer.Get()), name);
}

TEST_F(BandTest, PropertiesAndBackgroundReadBackAsWritten) {
    auto band = make<IKirnRasterBand>(CLSID_KirnRasterBand);
    struct Property {
        HRESULT (STDMETHODCALLTYPE IKirnRasterBand::*put)(LONGLONG);
        HRESULT (STDMETHODCALLTYPE IKirnRasterBand::*get)(LONGLONG*);
        // This value needs more than 32 bits, so a property cut to a LONG on the way would show.
        LONGLONG value;
    } properties[] = {{&IKirnRasterBand::put_BytesToRead, &IKirnRasterBand::get_BytesToRead, 0x123456789LL},
                      {&IKirnRasterBand::put_BytesWritten, &IKirnRasterBand::get_BytesWritten, 77},
                      {&IKirnRasterBand::put_BufferSize, &IKirnRasterBand::get_BufferSize, 4096},
                      {&IKirnRasterBand::put_Offset, &IKirnRasterBand::get_Offset, 65536}};
    // Everything is written before anything is read, so a setter that disturbs another property is
    // caught. The band has no buffer here, and the window's size and offset are accepted all the
    // same.
    for (const Property& p : properties) ASSERT_EQ((band.Get()->*p.put)(p.value), S_OK);
    for (const Property& p : properties) {
        LONGLONG v = -1;
        EXPECT_EQ((band.Get()->*p.get)(&v), S_OK);
        EXPECT_EQ(v, p.value);
    }
    std::vector<BYTE> background(33, 0x5A);
    ASSERT_EQ(band->SetBackgroundData(background.data(), 33), S_OK);
    // The caller's bytes are overwritten after the call, so the check below passes only if the
    // band took a copy of its own.
    background.assign(33, 0);
    BYTE* data = nullptr;
    LONG size = 0;
    EXPECT_EQ(band->get_BackgroundData(&data), S_OK);
    EXPECT_EQ(band->get_BackgroundSize(&size), S_OK);
    ASSERT_EQ(size, 33);
    EXPECT_EQ(std::vector<BYTE>(data, data + size), std::vector<BYTE>(33, 0x5A));
}

}  // namespace
