// What the message decoder allocates for hostile input, counted by replacing the global allocator
// of this test program.
#include "quorel_toolkit/standard_message_codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
std::atomic<size_t> allocatedBytes{0};

void* allocate(std::size_t size) {
    if (counting) {
        allocatedBytes += size;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using quorel::toolkit::decodeMessage;
using quorel::toolkit::Message;

// Bytes the decoder allocates, in total, while refusing `wire`.
size_t bytesAllocatedRefusing(const Message& wire) {
    allocatedBytes = 0;
    counting = true;
    const bool decoded = decodeMessage(wire).has_value();
    counting = false;
    EXPECT_FALSE(decoded);
    return allocatedBytes.load();
}

// Containers nested as deep as the decoder goes and one further, each declaring as many elements
// as the bytes left allow, then filler that is no value at all.
Message nestedClaims(uint8_t type, size_t totalBytes) {
    Message wire;
    for (int level = 0; level <= 129; ++level) {
        wire.push_back(type);
        wire.push_back(255);
        const size_t left = totalBytes - wire.size() - 4;
        const auto count = static_cast<uint32_t>(type == 13 ? left / 2 : left);
        for (int i = 0; i < 4; ++i) {
            wire.push_back(static_cast<uint8_t>(count >> (8 * i)));
        }
    }
    wire.resize(totalBytes, 0xFF); // 255 is no type byte
    return wire;
}

TEST(StandardMessageCodec, HostileCountsAllocateLittleMoreThanTheMessage) {
    constexpr size_t kMessageBytes = 1 << 20;
    const struct {
        const char* name;
        uint8_t type;
    } cases[] = {{"nested lists", 12}, {"nested maps", 13}};
    for (const auto& c : cases) {
        const Message wire = nestedClaims(c.type, kMessageBytes);
        ASSERT_EQ(wire.size(), kMessageBytes);
        EXPECT_LE(bytesAllocatedRefusing(wire), 2 * kMessageBytes) << c.name;
    }
}

TEST(StandardMessageCodec, LongListsStillDecodeWhole) {
    // 100000 nulls in one list: the capacity grows past what was reserved.
    Message wire = {12, 255};
    const uint32_t count = 100000;
    for (int i = 0; i < 4; ++i) {
        wire.push_back(static_cast<uint8_t>(count >> (8 * i)));
    }
    wire.resize(wire.size() + count, 0);
    const auto value = decodeMessage(wire);
    ASSERT_TRUE(value.has_value());
    const auto* list = std::get_if<quorel::toolkit::EncodableList>(&value->variant());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), count);
}

} // namespace
