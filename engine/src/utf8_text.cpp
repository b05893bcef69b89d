/*
 * Validates UTF-8 in one pass. Each lead byte fixes the sequence length and the range its second
 * byte may take, and every later byte must be a continuation (10xxxxxx).
 */
#include "utf8_text.h"

namespace quorel::engine {

bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t length = 0;
        // Leads E0, ED, F0 and F4 narrow this range. For example, E0 80 80 fails because 0x80 is
        // below 0xA0.
        unsigned low = 0x80; // allowed range of the second byte
        unsigned high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) {
                low = 0xA0; // overlong
            } else if (c == 0xED) {
                high = 0x9F; // surrogates
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) {
                low = 0x90; // overlong
            } else if (c == 0xF4) {
                high = 0x8F; // above U+10FFFF
            }
        } else {
            // Lead bytes 80–C1 and F5–FF start no valid sequence.
            return false;
        }
        // The length check comes before any continuation byte is read, so a sequence cut off at
        // the end of the text fails instead of reading past it.
        if (static_cast<size_t>(end - p) < length || p[1] < low || p[1] > high) {
            return false;
        }
        for (size_t i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
        }
        p += length;
    }
    return true;
}

} // namespace quorel::engine
