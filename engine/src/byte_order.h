/*
 * Packs and unpacks unsigned integers most significant byte first for every wire header; each call
 * touches exactly 4 or 8 bytes, so callers supply that room.
 */
#pragma once

// Big-endian reading and writing for the engine's wire headers.

#include <cstdint>

namespace quorel::engine {

// Fills from the last byte back: 0x01020304 becomes the bytes 01 02 03 04.
inline void putU32(unsigned char* out, uint32_t value) {
    for (int i = 3; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
}

inline void putU64(unsigned char* out, uint64_t value) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
}

inline uint32_t getU32(const unsigned char* in) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | in[i];
    }
    return value;
}

inline uint64_t getU64(const unsigned char* in) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | in[i];
    }
    return value;
}

} // namespace quorel::engine
