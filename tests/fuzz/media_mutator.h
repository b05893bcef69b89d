/*
 * Mutates media inputs for libFuzzer. With the seeded generator, about one call in three tries to
 * overwrite one or two header fields of a WAV or FLAC input in place. Every other case, and any
 * input that is neither format, falls back to libFuzzer's own byte-level mutation.
 * mutateHeaderField gathers field descriptions, by walking RIFF chunks or from fixed FLAC offsets,
 * and setHeaderField writes a chosen value into one of them, cut to its width. The header path
 * never changes the input's size.
 */
#pragma once

// Structure-aware mutation for media inputs: besides libFuzzer's byte-level mutations, set one
// WAV or FLAC header field to a value on the limits parsers and converters trip over.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace quorel::fuzz {

// Values at byte, word and sign limits, plus a common sample rate. A value wider than its field
// keeps only its low bytes, so 0x10000 written to a 2-byte field stores 0.
inline constexpr uint64_t kEdgeValues[] = {
    0,   1,    2,      3,      7,       8,          16,         24,     32,
    64,  253,  254,    255,    256,     257,        4096,       0x7FFF, 0xFFFF,
    0x10000, 0x7FFFFFFF, 0xFFFFFFFF, 48000, 655350, 0xFFFFF, 0xFFFFFFFFF};

// bits == 0 means the whole span. Otherwise the span is read as one big-endian number, and shift
// counts from its lowest bit.
struct HeaderField {
    size_t offset;
    int bytes;
    bool bigEndian;
    int shift = 0; // bit fields: lowest bit inside the big-endian span
    int bits = 0;  // 0: the whole span
};

// A field that would run past the input is left alone. For a bit field such as {4, 1, true, 0, 7},
// the mask is 0x7F, so the top bit of byte 4 keeps its value.
inline void setHeaderField(uint8_t* data, size_t size, const HeaderField& f, uint64_t value) {
    if (f.offset + static_cast<size_t>(f.bytes) > size) {
        return;
    }
    if (f.bits == 0) {
        for (int i = 0; i < f.bytes; ++i) {
            const int at = f.bigEndian ? f.bytes - 1 - i : i;
            data[f.offset + static_cast<size_t>(at)] = static_cast<uint8_t>(value >> (8 * i));
        }
        return;
    }
    uint64_t span = 0;
    for (int i = 0; i < f.bytes; ++i) {
        span = (span << 8) | data[f.offset + static_cast<size_t>(i)];
    }
    const uint64_t mask = ((uint64_t{1} << f.bits) - 1) << f.shift;
    span = (span & ~mask) | ((value << f.shift) & mask);
    for (int i = f.bytes - 1; i >= 0; --i) {
        data[f.offset + static_cast<size_t>(i)] = static_cast<uint8_t>(span);
        span >>= 8;
    }
}

// Header fields of a RIFF/WAVE or a FLAC input, in place; false when it is neither.
inline bool mutateHeaderField(uint8_t* data, size_t size, std::minstd_rand& random) {
    HeaderField fields[12];
    size_t count = 0;
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0) {
        fields[count++] = {4, 4, false};
        // Each chunk may add seven fields (its size and six fmt fields), so the walk stops once
        // fewer than seven of the twelve slots remain.
        for (size_t at = 12; at + 8 <= size && count + 7 <= std::size(fields);) {
            uint32_t chunk = 0;
            std::memcpy(&chunk, data + at + 4, 4);
            fields[count++] = {at + 4, 4, false}; // chunk size
            if (std::memcmp(data + at, "fmt ", 4) == 0) {
                for (const HeaderField f : {HeaderField{at + 8, 2, false}, {at + 10, 2, false},
                                            {at + 12, 4, false}, {at + 16, 4, false},
                                            {at + 20, 2, false}, {at + 22, 2, false}}) {
                    fields[count++] = f; // format, channels, rate, byte rate, align, bits
                }
            }
            // An odd-sized chunk carries a pad byte, so a chunk at 12 with size 17 is followed by
            // one at 38. The sum is taken in 64 bits so a huge size cannot wrap, and a next chunk
            // beyond the input ends the walk.
            const uint64_t next = uint64_t{at} + 8 + chunk + (chunk & 1);
            if (next > size) {
                break;
            }
            at = static_cast<size_t>(next);
        }
    } else if (size >= 26 && std::memcmp(data, "fLaC", 4) == 0) {
        // Fixed offsets of the first metadata block's header and, for a STREAMINFO block, its
        // fields. The last field takes five bytes from 21, which is why at least 26 bytes are
        // required.
        const HeaderField flac[] = {
            {4, 1, true, 0, 7},   {4, 1, true, 7, 1},  {5, 3, true},        {8, 2, true},
            {10, 2, true},        {12, 3, true},       {15, 3, true},       {18, 3, true, 4, 20},
            {20, 1, true, 1, 3},  {20, 2, true, 4, 5}, {21, 5, true, 0, 36},
        };
        for (const auto& f : flac) {
            fields[count++] = f;
        }
    }
    if (count == 0) {
        return false;
    }
    // Half of the values come from the edge table, and half are two generator outputs combined
    // into one wide number.
    for (int n = 1 + static_cast<int>(random() % 2); n > 0; --n) {
        const uint64_t value = random() % 2 == 0 ? kEdgeValues[random() % std::size(kEdgeValues)]
                                                 : (uint64_t{random()} << 32) ^ random();
        setHeaderField(data, size, fields[random() % count], value);
    }
    return true;
}

inline size_t mutateMedia(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::minstd_rand random(seed);
    // Returns size only when a header was actually changed.
    if (random() % 3 == 0 && mutateHeaderField(data, size, random)) {
        return size;
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

} // namespace quorel::fuzz
