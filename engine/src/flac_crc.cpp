#include "flac_crc.h"

#include <array>

namespace quorel::engine {

namespace {

constexpr std::array<uint8_t, 256> makeCrc8Table() {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) : (crc << 1);
        }
        table[i] = static_cast<uint8_t>(crc);
    }
    return table;
}

// Slice-by-8: table[k][b] is the CRC of byte b followed by k zero bytes, so eight input bytes
// are folded with eight look-ups instead of eight dependent steps. A playback copy is summed
// once per byte, so this loop sets the writer's speed.
using Crc16Tables = std::array<std::array<uint16_t, 256>, 8>;

constexpr Crc16Tables makeCrc16Tables() {
    Crc16Tables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x8005) : (crc << 1);
        }
        tables[0][i] = static_cast<uint16_t>(crc);
    }
    for (size_t k = 1; k < 8; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const uint16_t prev = tables[k - 1][i];
            tables[k][i] = static_cast<uint16_t>((prev << 8) ^ tables[0][prev >> 8]);
        }
    }
    return tables;
}

constexpr auto kCrc8 = makeCrc8Table();
constexpr Crc16Tables kCrc16 = makeCrc16Tables();

} // namespace

uint8_t flacCrc8(const uint8_t* data, size_t size) {
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc = kCrc8[crc ^ data[i]];
    }
    return crc;
}

uint16_t flacCrc16(const uint8_t* data, size_t size, uint16_t crc) {
    unsigned c = crc;
    while (size >= 8) {
        c = kCrc16[7][((c >> 8) ^ data[0]) & 0xFF] ^ kCrc16[6][(c ^ data[1]) & 0xFF] ^
            kCrc16[5][data[2]] ^ kCrc16[4][data[3]] ^ kCrc16[3][data[4]] ^ kCrc16[2][data[5]] ^
            kCrc16[1][data[6]] ^ kCrc16[0][data[7]];
        data += 8;
        size -= 8;
    }
    while (size-- > 0) {
        c = ((c << 8) ^ kCrc16[0][((c >> 8) ^ *data++) & 0xFF]) & 0xFFFF;
    }
    return static_cast<uint16_t>(c);
}

} // namespace quorel::engine
