// The pieces of the playback-copy writer, checked against published CRC check values and the
// frame-number coding that FLAC decoders read.
#include "flac_crc.h"
#include "flac_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace quorel::engine;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(FlacCrc, MatchesTheStandardCheckValues) {
    // "123456789" is the usual CRC check input. A zero length returns the initial value 0 for both
    // widths.
    const auto* check = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(flacCrc8(check, 9), 0xF4);    // CRC-8, polynomial 0x07
    EXPECT_EQ(flacCrc16(check, 9), 0xFEE8); // CRC-16/BUYPASS, polynomial 0x8005
    EXPECT_EQ(flacCrc8(check, 0), 0);
    EXPECT_EQ(flacCrc16(check, 0), 0);
}

TEST(FlacCrc, Crc16InPiecesEqualsCrc16AtOnce) {
    // The fast path takes eight bytes at a time; every split and tail length must agree.
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    // Reference CRC-16 computed one bit at a time, most significant bit first, from an initial 0,
    // for the fast path to match.
    uint16_t bitwise = 0;
    for (uint8_t byte : data) {
        bitwise ^= static_cast<uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            bitwise =
                static_cast<uint16_t>((bitwise & 0x8000) ? (bitwise << 1) ^ 0x8005 : bitwise << 1);
        }
    }
    EXPECT_EQ(flacCrc16(data.data(), data.size()), bitwise);
    // Each split resumes from the first part's CRC, passed as the third argument. 8 lands on a
    // block boundary while 1, 3 and 13 do not, and 999 leaves a one-byte tail.
    for (size_t split : {1u, 3u, 8u, 13u, 999u}) {
        const uint16_t first = flacCrc16(data.data(), split);
        EXPECT_EQ(flacCrc16(data.data() + split, data.size() - split, first), bitwise) << split;
    }
}

// Values up to 31 bits follow the UTF-8 pattern: 128 = 0b10000000 gives lead 110 00010 (C2) and
// continuation 10 000000 (80). Past that, lead FE carries no value bits and six continuation bytes
// carry 36, so kFlacMaxTotalFrames encodes as all 36 bits set.
TEST(FlacFrameNumber, CodedLikeUtf8) {
    const struct {
        uint64_t value;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {128, {0xC2, 0x80}},
        {0x7FF, {0xDF, 0xBF}},
        {0x800, {0xE0, 0xA0, 0x80}},
        {0xFFFF, {0xEF, 0xBF, 0xBF}},
        {0x10000, {0xF0, 0x90, 0x80, 0x80}},
        {0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
        {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
        {0x3FFFFFF, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
        {0x4000000, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
        {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
        {0x80000000, {0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}},
        {kFlacMaxTotalFrames, {0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
    };
    for (const auto& c : cases) {
        uint8_t out[8] = {};
        const size_t n = appendFrameNumber(out, c.value);
        EXPECT_EQ(Bytes(out, out + n), c.bytes) << std::hex << c.value;
    }
}

TEST(FlacStreamHeader, HoldsBlockSizesAndThe36BitTotal) {
    uint8_t header[kFlacStreamHeaderBytes];
    writeStreamHeader(header, 100, 4096, 8292);
    // After fLaC, 0x80 marks a last metadata block of type 0, with length 0x22 = 34. Then come
    // block sizes 100 (0x0064) and 4096 (0x1000), six zero bytes of frame sizes, and 48000 Hz in
    // 20 bits (0B B8 0). Two channels and 16 bits follow as 1 and 15, packed in 02 F, and the last
    // 36 bits hold the total 8292 = 0x2064.
    const Bytes expected = {'f',  'L',  'a',  'C',  0x80, 0x00, 0x00, 0x22, 0x00,
                            0x64, 0x10, 0x00, 0,    0,    0,    0,    0,    0,
                            0x0B, 0xB8, 0x02, 0xF0, 0x00, 0x00, 0x20, 0x64};
    EXPECT_EQ(Bytes(header, header + 26), expected);
    EXPECT_EQ(Bytes(header + 26, header + 42), Bytes(16, 0)); // MD5 left zero

    // The maximum total fills the low nibble of byte 21 and all of bytes 22 to 25.
    writeStreamHeader(header, 4096, 4096, kFlacMaxTotalFrames);
    EXPECT_EQ(Bytes(header + 18, header + 26),
              (Bytes{0x0B, 0xB8, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(FlacFrame, VerbatimLayoutWithBothCrcs) {
    const int16_t samples[] = {1, -1, 0x1234, -32768, 32767, 0};
    uint8_t frame[maxFrameBytes(3)];
    const size_t size = buildFrame(frame, 128, samples, 3);
    // Header: sync and settings, frame number C2 80, block size 3 - 1, CRC-8.
    ASSERT_EQ(size, 4u + 2 + 2 + 1 + 2 * (1 + 6) + 2);
    // 0x7A selects an 8-bit block size after the frame number and 48 kHz; 0x18 selects two
    // independent channels at 16 bits. Frame number 128 is C2 80, and block size 3 is stored as 2.
    EXPECT_EQ(Bytes(frame, frame + 8), (Bytes{0xFF, 0xF8, 0x7A, 0x18, 0xC2, 0x80, 0x00, 0x02}));
    EXPECT_EQ(frame[8], flacCrc8(frame, 8));
    // Left then right subframe, each verbatim, big-endian samples.
    EXPECT_EQ(Bytes(frame + 9, frame + 16), (Bytes{0x02, 0x00, 0x01, 0x12, 0x34, 0x7F, 0xFF}));
    EXPECT_EQ(Bytes(frame + 16, frame + 23), (Bytes{0x02, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}));
    // The closing CRC-16 covers all 23 preceding bytes and is stored high byte first.
    const uint16_t crc = flacCrc16(frame, 23);
    EXPECT_EQ(frame[23], crc >> 8);
    EXPECT_EQ(frame[24], crc & 0xFF);
}

TEST(BigEndian, PutU64) {
    uint8_t out[8];
    putU64BigEndian(out, 0x0102030405060708ull);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

} // namespace
