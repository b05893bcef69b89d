/*
 * Encodes 48 kHz 16-bit stereo samples as FLAC. writeStreamHeader lays out the 42-byte "fLaC"
 * marker and STREAMINFO block. buildFrame turns one block of interleaved samples into a frame with
 * two verbatim subframes. A frame header carries the frame number coded by appendFrameNumber and
 * ends in a CRC-8, and the whole frame ends in a CRC-16. Neither function checks the size of its
 * output, so callers size frame buffers with maxFrameBytes.
 */
#include "flac_writer.h"

#include "flac_crc.h"

#include <cstring>

namespace quorel::engine {

void putU64BigEndian(uint8_t* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
    }
}

size_t appendFrameNumber(uint8_t* out, uint64_t value) {
    if (value <= 0x7F) {
        out[0] = static_cast<uint8_t>(value);
        return 1;
    }
    // Values from 0x80000000 up keep the seven-byte form.
    size_t length = 7;
    if (value < 0x800) {
        length = 2;
    } else if (value < 0x10000) {
        length = 3;
    } else if (value < 0x200000) {
        length = 4;
    } else if (value < 0x4000000) {
        length = 5;
    } else if (value < 0x80000000) {
        length = 6;
    }
    const unsigned lead = (0xFFu << (8 - length)) & 0xFFu;
    // The lead byte starts with `length` one bits. Example: 200 gives length 2, lead 0xC0, first
    // byte 0xC0 | (200 >> 6) = 0xC3, second byte 0x80 | (200 & 0x3F) = 0x88.
    out[0] = static_cast<uint8_t>(lead | (value >> (6 * (length - 1))));
    for (size_t i = 1; i < length; ++i) {
        out[i] = static_cast<uint8_t>(0x80 | ((value >> (6 * (length - 1 - i))) & 0x3F));
    }
    return length;
}

void writeStreamHeader(uint8_t out[kFlacStreamHeaderBytes], uint16_t minBlock, uint16_t maxBlock,
                       uint64_t totalFrames) {
    // Marker, then the last-block flag with block type 0, then the 24-bit block length 34.
    static constexpr uint8_t kStart[8] = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
    std::memcpy(out, kStart, sizeof kStart);
    out[8] = static_cast<uint8_t>(minBlock >> 8);
    out[9] = static_cast<uint8_t>(minBlock);
    out[10] = static_cast<uint8_t>(maxBlock >> 8);
    out[11] = static_cast<uint8_t>(maxBlock);
    std::memset(out + 12, 0, 6); // frame sizes unknown
    // 48000 Hz (20 bits), 2 channels (3 bits: 1), 16 bits (5 bits: 15), then the 36-bit total.
    const uint64_t packed = (uint64_t{48000} << 44) | (uint64_t{1} << 41) | (uint64_t{15} << 36) |
                            (totalFrames & kFlacMaxTotalFrames);
    // Bytes 18-25 hold rate, channels, depth and total; only the low 36 bits of totalFrames are
    // kept, so the total cannot spill into the depth field.
    putU64BigEndian(out + 18, packed);
    std::memset(out + 26, 0, 16); // MD5 not computed
}

size_t buildFrame(uint8_t* out, uint64_t frameIndex, const int16_t* interleaved, uint32_t frames) {
    // Sync, fixed block size; block size from the end of the header (16 bits), 48 kHz;
    // independent channels, 16 bits per sample.
    out[0] = 0xFF;
    out[1] = 0xF8;
    out[2] = 0x7A;
    out[3] = 0x18;
    // The frame number follows the four fixed bytes, and its coded length decides where the rest
    // of the header falls.
    size_t at = 4 + appendFrameNumber(out + 4, frameIndex);
    // The field holds the block size minus one: 4096 frames are written as 0x0F 0xFF.
    const uint32_t sizeCode = frames - 1;
    out[at++] = static_cast<uint8_t>(sizeCode >> 8);
    out[at++] = static_cast<uint8_t>(sizeCode);
    // The CRC-8 covers every header byte from the sync byte through the block size.
    out[at] = flacCrc8(out, at);
    ++at;

    uint8_t* left = out + at;
    // Each subframe is one header byte plus two bytes per sample, so the right channel starts 1 +
    // 2 * frames bytes after the left one.
    uint8_t* right = left + 1 + 2 * size_t{frames};
    left[0] = 0x02; // verbatim, no wasted bits
    right[0] = 0x02;
    uint8_t* l = left + 1;
    uint8_t* r = right + 1;
    for (uint32_t i = 0; i < frames; ++i) {
        // Casting to uint16_t keeps the two's-complement bits, so -1 is written as 0xFF 0xFF.
        const auto a = static_cast<uint16_t>(interleaved[2 * i]);
        const auto b = static_cast<uint16_t>(interleaved[2 * i + 1]);
        l[2 * i] = static_cast<uint8_t>(a >> 8);
        l[2 * i + 1] = static_cast<uint8_t>(a);
        r[2 * i] = static_cast<uint8_t>(b >> 8);
        r[2 * i + 1] = static_cast<uint8_t>(b);
    }
    at += 2 * (1 + 2 * size_t{frames});
    // The CRC-16 covers the whole frame, from the sync byte through the last sample byte.
    const uint16_t crc = flacCrc16(out, at);
    out[at++] = static_cast<uint8_t>(crc >> 8);
    out[at++] = static_cast<uint8_t>(crc);
    return at;
}

} // namespace quorel::engine
