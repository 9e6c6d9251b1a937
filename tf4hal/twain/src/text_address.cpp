// Texts at addresses that fit the scan record's 32-bit Value field.
#include <tf4hal/tfscaninfo.h>

#include <sys/mman.h>

#include <cstring>

namespace tf4hal {

TFTextAddress::TFTextAddress(const char* text) {
    const size_t length = text ? strlen(text) : 0;
    size_ = length + 1;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if UINTPTR_MAX > 0xFFFFFFFFu
#ifdef MAP_32BIT
    flags |= MAP_32BIT;  // the low 2 GB: the address fits 32 bits
#else
    return;  // no way to place it low on this machine
#endif
#endif
    void* block = mmap(nullptr, size_, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (block == MAP_FAILED) return;
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    if (address > 0xFFFFFFFFu) {
        munmap(block, size_);
        return;
    }
    if (length) memcpy(block, text, length);
    static_cast<char*>(block)[length] = '\0';
    block_ = block;
    value_ = static_cast<int32_t>(static_cast<uint32_t>(address));
}

TFTextAddress::~TFTextAddress() {
    if (block_) munmap(block_, size_);
}

}  // namespace tf4hal
