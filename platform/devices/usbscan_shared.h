// The shared page of a usbscan connection: once a handle and the device's
// provider have agreed on it, each request and its reply pass through this
// page, and the two sides wake each other with a futex on it rather than
// with a message on the socket. The socket stays: it carries what does not
// fit the page and tells either side when the other is gone.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "devbus_internal.h"

namespace platform::devbus {

// Transfers up to this size travel in the page; larger ones on the socket.
inline constexpr uint32_t kSharedData = 4096;

struct SharedArea {
    // Bumped by the handle for each request, and set to the same count by
    // the provider once its reply is in place.
    std::atomic<uint32_t> request_seq;
    std::atomic<uint32_t> reply_seq;
    // Whether a side sleeps on the other's count (it is then woken).
    std::atomic<uint32_t> provider_sleeps;
    std::atomic<uint32_t> handle_sleeps;
    // Set by either side as it leaves; the other stops waiting.
    std::atomic<uint32_t> closed;
    uint32_t reserved[3];
    Request request;
    Reply reply;
    uint8_t data[kSharedData];
};
// One layout for 32-bit and 64-bit processes.
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(offsetof(SharedArea, request) == 32 && offsetof(SharedArea, reply) == 48 &&
              offsetof(SharedArea, data) == 64);

// Makes a page for a new connection: its descriptor (for the peer) and its
// mapping here; false when the system has none to give.
PLATFORM_API bool make_shared_area(int* fd, SharedArea** area);
// Maps a page the peer made; nullptr when it is not one.
PLATFORM_API SharedArea* map_shared_area(int fd);
PLATFORM_API void unmap_shared_area(SharedArea* area);

// Sleeps until *word differs from `seen`, the page is closed or `ms` pass;
// `sleeps` tells the other side to wake this one.
PLATFORM_API void wait_on(SharedArea* area, std::atomic<uint32_t>* word, uint32_t seen, std::atomic<uint32_t>* sleeps,
             unsigned ms);
// Stores `value` into *word and wakes the other side if it sleeps on it.
PLATFORM_API void publish(std::atomic<uint32_t>* word, uint32_t value, std::atomic<uint32_t>* sleeps);
// Marks the page closed and wakes both sides.
PLATFORM_API void close_shared_area(SharedArea* area);
// Whether the socket's peer has gone (or the socket was shut down).
PLATFORM_API bool peer_gone(int fd);

// Takes one message of `size` bytes and the descriptor passed with it
// (-1 when none came; any others are closed).
PLATFORM_API bool recv_with_fd(int socket, void* data, size_t size, int* fd);

}  // namespace platform::devbus
