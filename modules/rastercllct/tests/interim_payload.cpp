/*
 * Implements the raster pool, the raster band and the buffer behind them in plain memory, and
 * registers pool and band with COM so that creating them by class id gives these objects. A pool
 * cuts one buffer into equal blocks and keeps a cursor; descriptor properties, filled sizes and
 * mappings act on the block under it. A band has a single descriptor and a window onto a buffer it
 * allocated or was given. Both take their descriptor properties from one template that asks the
 * derived class for the state to work on.
 */
#include "interim_payload.h"

#include <cstring>
#include <string>
#include <vector>

using platform::ComObject;
using platform::ComPtr;
using platform::WithoutTypeInfo;

namespace {

// The property names become array indexes, with kProps as their count. The same list is repeated
// for the getter table and for the accessors below: a name left out of the table would silently be
// skipped by CopyFrom.
enum Prop {
#define P(N) P_##N,
    P(Compression) P(Pixels) P(Interleave) P(Alignment) P(LineOrder) P(PixelOrder) P(PixelGender) P(BitOrder)
    P(BytesPerLine) P(Page) P(Image) P(Side) P(LineOffset) P(NumberOfLines) P(Left) P(Top) P(Width) P(Length)
    P(XResolution) P(YResolution) P(ErrorCode) P(SessionBoundary) P(BitsPerPixel) P(LinesPerSide) P(SideOrder)
#undef P
    kProps
};

struct DescState {
    LONG v[kProps] = {};
    std::wstring meta;
};

using Getter = HRESULT (STDMETHODCALLTYPE IKirnRasterDescriptor::*)(LONG*);
const std::pair<Getter, Prop> kGetters[] = {
#define G(N) {&IKirnRasterDescriptor::get_##N, P_##N},
    G(Compression) G(Pixels) G(Interleave) G(Alignment) G(LineOrder) G(PixelOrder) G(PixelGender) G(BitOrder)
    G(BytesPerLine) G(Page) G(Image) G(Side) G(LineOffset) G(NumberOfLines) G(Left) G(Top) G(Width) G(Length)
    G(XResolution) G(YResolution) G(ErrorCode) G(SessionBoundary) G(BitsPerPixel) G(LinesPerSide) G(SideOrder)
#undef G
};

// The accessors reach their values through state() of the derived class, looked up at each call.
// That is how the same code serves a band's one descriptor and whichever block a pool's cursor is
// on.
template <class Derived>
class DescriptorPart : public WithoutTypeInfo<IKirnRasterDescriptor> {
    DescState& s() { return static_cast<Derived*>(this)->state(); }
public:
#define PR(N)                                                                                 \
    HRESULT STDMETHODCALLTYPE get_##N(LONG* x) override { *x = s().v[P_##N]; return S_OK; } \
    HRESULT STDMETHODCALLTYPE put_##N(LONG x) override { s().v[P_##N] = x; return S_OK; }
    PR(Compression) PR(Pixels) PR(Interleave) PR(Alignment) PR(LineOrder) PR(PixelOrder) PR(PixelGender)
    PR(BitOrder) PR(BytesPerLine) PR(Page) PR(Image) PR(Side) PR(LineOffset) PR(NumberOfLines) PR(Left) PR(Top)
    PR(Width) PR(Length) PR(XResolution) PR(YResolution) PR(ErrorCode) PR(SessionBoundary) PR(BitsPerPixel)
    PR(LinesPerSide) PR(SideOrder)
#undef PR
    HRESULT STDMETHODCALLTYPE _Reserved1() override { return E_NOTIMPL; }
    // Reads the source through its interface, so it need not be one of these classes. Copying from
    // a pool takes the values of its current block but the metadata of the pool, because Blocks
    // overrides get_MetaData. A null source or one without the descriptor interface is refused
    // before anything changes.
    HRESULT STDMETHODCALLTYPE CopyFrom(IUnknown* source) override {
        ComPtr<IKirnRasterDescriptor> d;
        if (!source || FAILED(source->QueryInterface(IID_IKirnRasterDescriptor, reinterpret_cast<void**>(d.ReleaseAndGetAddressOf())))) return E_INVALIDARG;
        for (auto& g : kGetters) ((*d.Get()).*(g.first))(&s().v[g.second]);
        BSTR m = nullptr;
        d->get_MetaData(&m);
        s().meta = m ? m : L"";
        SysFreeString(m);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_MetaData(BSTR* x) override { *x = SysAllocString(s().meta.c_str()); return S_OK; }
    HRESULT STDMETHODCALLTYPE put_MetaData(BSTR x) override { s().meta = x ? x : L""; return S_OK; }
};

class VBuffer final : public ComObject<VBuffer, WithoutTypeInfo<IKirnVBuffer>> {
public:
    std::vector<BYTE> bytes;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* n) override { *n = SysAllocString(L"interim"); return S_OK; }
    HRESULT STDMETHODCALLTYPE Open(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Create(LONGLONG size, BSTR) override { bytes.assign(size, 0); return S_OK; }
    HRESULT STDMETHODCALLTYPE _Reserved1() override { return E_NOTIMPL; }
    // Gives a pointer straight into the vector, valid until the bytes are assigned anew. The range
    // may end exactly at the buffer's end: of 4096 bytes, offset 1024 takes 3072 and refuses 3073.
    HRESULT STDMETHODCALLTYPE Map(LONGLONG o, LONGLONG n, BYTE** a) override {
        *a = nullptr;
        if (o < 0 || n < 0 || o + n > (LONGLONG)bytes.size()) return E_INVALIDARG;
        *a = bytes.data() + o;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unmap(BYTE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Size(LONGLONG* n) override { *n = bytes.size(); return S_OK; }
    HRESULT STDMETHODCALLTYPE _Reserved2() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMappedSize(BYTE*, LONGLONG* n) override { *n = bytes.size(); return S_OK; }
};

class Blocks;
// Pool and block both have a SessionBoundary with the same signature. An override in Blocks itself
// would replace both, so the pool's sits in a base of its own and the block's stays in
// DescriptorPart.
template <class Derived>
class PoolBoundary : public WithoutTypeInfo<IKirnRasterBlocks> {
public:
    LONG boundary = 0;
    HRESULT STDMETHODCALLTYPE get_SessionBoundary(LONG* n) override { *n = boundary; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_SessionBoundary(LONG n) override { boundary = n; return S_OK; }
};

}  // namespace
// These specialisations have to stand outside the unnamed namespace and ahead of the classes that
// use the helpers as bases. They give a helper the traits of the interface it implements.
template <class D>
struct platform::InterfaceTraits<DescriptorPart<D>> : platform::InterfaceTraits<IKirnRasterDescriptor> {};
template <class D>
struct platform::InterfaceTraits<PoolBoundary<D>> : platform::InterfaceTraits<IKirnRasterBlocks> {};
namespace {

class Blocks final : public ComObject<Blocks, PoolBoundary<Blocks>, DescriptorPart<Blocks>> {
public:
    struct Block { LONGLONG filled = 0; DescState d; };
    ComPtr<VBuffer> buf;
    std::vector<Block> blocks;
    LONGLONG blockSize = 0;
    LONG cur = 0;
    std::wstring meta;
    std::vector<BYTE> fbg, bbg;
    // Receives descriptor reads and writes while the cursor is past the end, or before Allocate,
    // when there is no block to hold them. Its values are not cleared by Allocate.
    DescState none;
    DescState& state() {
        if (cur < (LONG)blocks.size()) return blocks[cur].d;
        return none;
    }
    HRESULT STDMETHODCALLTYPE put_MetaData(BSTR x) override { meta = x ? x : L""; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_MetaData(BSTR* x) override { *x = SysAllocString(meta.c_str()); return S_OK; }
    // Replaces buffer and blocks and puts the cursor on the first one; four blocks of 1024 share
    // one buffer of 4096. Boundary, metadata and backgrounds keep their old values.
    HRESULT STDMETHODCALLTYPE Allocate(LONGLONG size, LONG count) override {
        buf = VBuffer::make();
        buf->bytes.assign(size * count, 0);
        blocks.assign(count, {});
        // Side 0 is the front, so -1 marks a block whose side has not been set yet.
        for (auto& b : blocks) b.d.v[P_Side] = -1;
        blockSize = size;
        cur = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE _Reserved1() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MoveFirst() override { cur = 0; return blocks.empty() ? S_FALSE : S_OK; }
    // Stepping off the last block leaves the cursor at the count, 3 for three blocks, where
    // MapBlock fails and state() gives none. S_FALSE passes SUCCEEDED, so a loop has to compare
    // with S_OK.
    HRESULT STDMETHODCALLTYPE MoveNext() override {
        if (cur + 1 >= (LONG)blocks.size()) { cur = (LONG)blocks.size(); return S_FALSE; }
        ++cur;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LONG i) override {
        if (i < 0 || i >= (LONG)blocks.size()) return S_FALSE;
        cur = i;
        return S_OK;
    }
    // The offset counts from the start of the current block: block 2 of size 1024 with offset 100
    // is byte 2148 of the buffer. A range that runs past the block's end is refused.
    HRESULT STDMETHODCALLTYPE MapBlock(LONGLONG o, LONGLONG n, BYTE** a) override {
        *a = nullptr;
        if (cur >= (LONG)blocks.size() || o + n > blockSize) return E_INVALIDARG;
        *a = buf->bytes.data() + cur * blockSize + o;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnmapBlock(BYTE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_VBuffer(IKirnVBuffer** b) override { *b = buf.Get(); if (*b) (*b)->AddRef(); return S_OK; }
    HRESULT STDMETHODCALLTYPE putref_VBuffer(IKirnVBuffer*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BlockSize(LONGLONG* n) override { *n = blockSize; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_BytesFilled(LONGLONG* n) override { *n = cur < (LONG)blocks.size() ? blocks[cur].filled : 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_BytesFilled(LONGLONG n) override { if (cur < (LONG)blocks.size()) blocks[cur].filled = n; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_FrontBackgroundData(BYTE** d) override { *d = fbg.empty() ? nullptr : fbg.data(); return S_OK; }
    HRESULT STDMETHODCALLTYPE get_FrontBackgroundSize(LONG* n) override { *n = (LONG)fbg.size(); return S_OK; }
    HRESULT STDMETHODCALLTYPE SetFrontBackgroundData(BYTE* d, LONG n) override { fbg.assign(d, d + n); return S_OK; }
    HRESULT STDMETHODCALLTYPE get_BackBackgroundData(BYTE** d) override { *d = bbg.empty() ? nullptr : bbg.data(); return S_OK; }
    HRESULT STDMETHODCALLTYPE get_BackBackgroundSize(LONG* n) override { *n = (LONG)bbg.size(); return S_OK; }
    HRESULT STDMETHODCALLTYPE SetBackBackgroundData(BYTE* d, LONG n) override { bbg.assign(d, d + n); return S_OK; }
    // Where the current block starts in the shared buffer, which lets a band be placed on it with
    // putref_VBuffer and put_Offset.
    HRESULT STDMETHODCALLTYPE get_BlockOffset(LONGLONG* o) override { *o = cur * blockSize; return S_OK; }
};

class Band final : public ComObject<Band, WithoutTypeInfo<IKirnRasterBand>, DescriptorPart<Band>> {
public:
    DescState d;
    DescState& state() { return d; }
    ComPtr<IKirnVBuffer> buf;
    LONGLONG offset = 0, size = 0, toRead = 0, written = 0;
    std::vector<BYTE> bg;
    HRESULT STDMETHODCALLTYPE SetFormat(LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBackgroundData(BYTE* p, LONG n) override { if (p) bg.assign(p, p + n); else bg.clear(); return S_OK; }
    HRESULT STDMETHODCALLTYPE Map(LONGLONG, LONGLONG, BYTE**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unmap(BYTE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Allocate(LONGLONG n) override {
        auto v = VBuffer::make();
        v->bytes.assign(n, 0);
        buf = v.Get();
        offset = 0;
        size = n;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Free() override { buf.Reset(); size = 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_VBuffer(IKirnVBuffer** b) override { *b = buf.Get(); if (*b) (*b)->AddRef(); return S_OK; }
    // Shares the buffer without copying; offset and size are left alone, so the caller sets both
    // to describe the window.
    HRESULT STDMETHODCALLTYPE putref_VBuffer(IKirnVBuffer* b) override { buf = b; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_BytesToRead(LONGLONG* n) override { *n = toRead; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_BytesToRead(LONGLONG n) override { toRead = n; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_BytesWritten(LONGLONG* n) override { *n = written; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_BytesWritten(LONGLONG n) override { written = n; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_BufferSize(LONGLONG* n) override { *n = size; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_BufferSize(LONGLONG n) override { size = n; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_BackgroundData(BYTE** p) override { *p = bg.empty() ? nullptr : bg.data(); return S_OK; }
    HRESULT STDMETHODCALLTYPE get_BackgroundSize(LONG* n) override { *n = (LONG)bg.size(); return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Offset(LONGLONG* n) override { *n = offset; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Offset(LONGLONG n) override { offset = n; return S_OK; }
    // Returns S_OK in all cases and reports trouble by a null pointer: without a buffer, or when
    // the window leaves it, such as offset 1024 with size 4096 on 4096 bytes. Callers test the
    // pointer, not the result.
    HRESULT STDMETHODCALLTYPE get_Data(BYTE** p) override {
        *p = nullptr;
        if (!buf) return S_OK;
        return buf->Map(offset, size, p) == S_OK ? S_OK : (*p = nullptr, S_OK);
    }
    HRESULT STDMETHODCALLTYPE _Reserved1() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved2() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReleaseData() override { return S_OK; }
};

}  // namespace


static DWORD g_cookies[2];
// Needs COM initialised. REGCLS_MULTIPLEUSE lets one factory serve repeated creations, and COM
// keeps its own reference to it, so the temporary can go.
void RegisterInterimPayload() {
    CoRegisterClassObject(CLSID_KirnRasterBlocks, platform::ClassFactory<Blocks>::make().Get(), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &g_cookies[0]);
    CoRegisterClassObject(CLSID_KirnRasterBand, platform::ClassFactory<Band>::make().Get(), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &g_cookies[1]);
}
void RevokeInterimPayload() {
    CoRevokeClassObject(g_cookies[0]);
    CoRevokeClassObject(g_cookies[1]);
}
