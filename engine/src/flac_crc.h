#pragma once

#include <cstddef>
#include <cstdint>

namespace quorel::engine {

// CRC-8 of a FLAC frame header: polynomial 0x07, initial 0, most significant bit first.
uint8_t flacCrc8(const uint8_t* data, size_t size);

// CRC-16 of a FLAC frame: polynomial 0x8005, initial 0, most significant bit first. `crc` carries
// the value of the bytes before `data`, so a frame can be summed in pieces.
uint16_t flacCrc16(const uint8_t* data, size_t size, uint16_t crc = 0);

} // namespace quorel::engine
