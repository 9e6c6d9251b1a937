// The allocation manager over named buffers: sizes and offsets inside
// views, growing and shrinking blocks, detaching and flushing.
#include <rastercvrt/alloc_manager.h>

#include "heap_vbuffer.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace rastercvrt;

// Runs each test on heap-backed buffers and counts what is left afterwards, so a test must give
// back every buffer reference it takes and unmap every view it detaches.
class AllocManager : public ::testing::Test {
protected:
    void SetUp() override { SetVBufferFactory(HeapVBuffer::Make); }
    void TearDown() override {
        // Views still registered are unmapped here first, so a count above zero below means a
        // detached view or a buffer reference was left behind.
        FlushAllocations();
        EXPECT_EQ(HeapVBuffer::liveViews, 0);
        EXPECT_EQ(HeapVBuffer::liveBuffers, 0);
        SetVBufferFactory(nullptr);
    }
};

TEST_F(AllocManager, SizesAndOffsetsAreCountedFromThePointerInsideItsView) {
    BYTE* block = static_cast<BYTE*>(AllocateFunction(1000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(SizeFunction(block), 1000u);
    EXPECT_EQ(SizeFunction(block + 100), 900u);
    EXPECT_EQ(ComputeOffset(block + 100), 100u);
    // Byte 999 is the last of the 1000, so the lookup covers the block right up to its end.
    EXPECT_EQ(FindPtr(block + 999), block);
    int outside = 0;
    EXPECT_EQ(SizeFunction(&outside), 0u);
    EXPECT_EQ(FindPtr(&outside), nullptr);
    // An address in no view comes back unchanged as its own offset, so the result alone does not
    // tell whether the pointer was found.
    EXPECT_EQ(ComputeOffset(&outside), reinterpret_cast<size_t>(&outside));
    IKirnVBuffer* buffer = nullptr;
    // The return value is the address of the out parameter, not a success flag; only the buffer
    // pointer shows whether a view was found.
    EXPECT_EQ(GetVBuffer(&buffer, block + 5), &buffer);
    ASSERT_NE(buffer, nullptr);
    LONGLONG size = 0;
    buffer->get_Size(&size);
    EXPECT_EQ(size, 1000);
    // GetVBuffer hands out a reference that the caller has to release.
    buffer->Release();
    IKirnVBuffer* none = nullptr;
    GetVBuffer(&none, &outside);
    EXPECT_EQ(none, nullptr);
    // Freeing by a pointer inside the view unmaps and forgets it.
    EXPECT_EQ(FreeFunction(block + 10), nullptr);
    EXPECT_EQ(FindPtr(block), nullptr);
    EXPECT_EQ(HeapVBuffer::liveViews, 0);
}

TEST_F(AllocManager, ReallocationKeepsTheBytesThatFitAndFreesTheOldView) {
    BYTE* block = static_cast<BYTE*>(AllocateFunction(16));
    for (int i = 0; i < 16; ++i) block[i] = static_cast<BYTE>(i + 1);
    BYTE* larger = static_cast<BYTE*>(ReallocFunction(block, 64));
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(SizeFunction(larger), 64u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(larger[i], i + 1);
    EXPECT_EQ(larger[16], 0);
    EXPECT_EQ(HeapVBuffer::liveViews, 1) << "the old view went";
    BYTE* smaller = static_cast<BYTE*>(ReallocFunction(larger, 4));
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(SizeFunction(smaller), 4u);
    EXPECT_EQ(std::memcmp(smaller, "\x01\x02\x03\x04", 4), 0);
    int outside = 0;
    // A pointer the manager does not know is refused, and no new view is made: the one still live
    // is smaller.
    EXPECT_EQ(ReallocFunction(&outside, 8), nullptr);
    EXPECT_EQ(HeapVBuffer::liveViews, 1);
}

TEST_F(AllocManager, ADetachedViewIsLeftAloneByTheFlush) {
    BYTE* kept = static_cast<BYTE*>(AllocateFunction(32));
    BYTE* dropped = static_cast<BYTE*>(AllocateFunction(32));
    IKirnVBuffer* buffer = nullptr;
    // Taken before detaching, because the test needs the buffer later to unmap the view itself.
    GetVBuffer(&buffer, kept);
    EXPECT_TRUE(DetachPtr(kept));
    EXPECT_FALSE(DetachPtr(kept));
    FlushAllocations();
    EXPECT_EQ(FindPtr(dropped), nullptr);
    EXPECT_EQ(HeapVBuffer::liveViews, 1) << "the detached view is still mapped";
    kept[31] = 7;  // still writable
    buffer->Unmap(kept);
    buffer->Release();
}

TEST_F(AllocManager, AddedBuffersAreMappedWholeOrInPart) {
    IKirnVBuffer* buffer = nullptr;
    ASSERT_EQ(HeapVBuffer::Make(&buffer), S_OK);
    buffer->Create(100, nullptr);
    // Offset 0 with size 0 maps the whole buffer, here 100 bytes.
    BYTE* whole = static_cast<BYTE*>(AddVBuffer(buffer, 0, 0));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(SizeFunction(whole), 100u);
    // 90 + 20 = 110 runs past the 100 bytes.
    EXPECT_EQ(AddVBuffer(buffer, 90, 20), nullptr) << "no view past the end";
    EXPECT_EQ(AddVBuffer(nullptr, 0, 0), nullptr);
    FreeFunction(whole);
    buffer->Release();
}
