// How a raster block pool lays itself out in its named buffer: a header, one
// record per block, then the blocks. The header and records are what a pool
// in another process reads back (bytes filled, the block's descriptor, the
// level the filling read reached), and where block i starts follows from the
// block size and count alone. Fixed-width fields only: 32-bit and 64-bit
// processes share it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kirnraster {

constexpr uint64_t kPoolMagic = 0x4C4F4F504E52494Bull;  // "KIRNPOOL"
constexpr int kRecordFields = 25;

struct PoolHeader {
    uint64_t magic;
    uint64_t block_size;
    uint64_t blocks_offset;  // where block 0 starts
    uint32_t block_count;
    int32_t session_boundary;
    uint8_t reserved[32];
};
struct BlockRecord {
    uint64_t bytes_filled;
    int32_t fields[kRecordFields];  // the descriptor's integer properties
    int32_t reserved;
};
static_assert(sizeof(PoolHeader) == 64 && offsetof(PoolHeader, block_count) == 24);
static_assert(sizeof(BlockRecord) == 112 && offsetof(BlockRecord, fields) == 8);

constexpr uint64_t kLayoutAlignment = 4096;

// Where block 0 starts in a pool of count blocks.
constexpr uint64_t blocks_offset(uint64_t count) {
    uint64_t bytes = sizeof(PoolHeader) + count * sizeof(BlockRecord);
    return (bytes + kLayoutAlignment - 1) / kLayoutAlignment * kLayoutAlignment;
}

// The whole buffer a pool needs; nothing when it does not fit in 63 bits.
inline std::optional<uint64_t> pool_bytes(uint64_t block_size, uint64_t count) {
    constexpr uint64_t kMax = uint64_t(INT64_MAX);
    if (count > UINT32_MAX || block_size == 0 || block_size > kMax) return std::nullopt;
    uint64_t head = blocks_offset(count);
    if (count != 0 && block_size > (kMax - head) / count) return std::nullopt;
    return head + block_size * count;
}

}  // namespace kirnraster
