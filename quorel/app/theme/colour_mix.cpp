/*
 * Reads and writes the four 8-bit channels of an ARGB value by shifting, with alpha at bit 24,
 * then red, green and blue. It blends them in integer arithmetic, so every division truncates.
 */
#include "app/theme/colour_mix.h"

#include <algorithm>
#include <cmath>

namespace quorel::app {

namespace {

int channel(uint32_t argb, int shift) {
    return static_cast<int>((argb >> shift) & 0xFFu);
}

uint32_t argb(int a, int r, int g, int b) {
    return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) |
           (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}

} // namespace

uint32_t withOpacity(uint32_t value, double opacity) {
    // A NaN opacity becomes 0; other values are clamped to 0..1. For example, 0.5 gives
    // lround(127.5), which is 128.
    const double clamped = std::clamp(std::isnan(opacity) ? 0.0 : opacity, 0.0, 1.0);
    const int alpha = static_cast<int>(std::lround(255.0 * clamped));
    return (value & 0x00FFFFFFu) | (static_cast<uint32_t>(alpha) << 24);
}

uint32_t alphaBlend(uint32_t over, uint32_t under) {
    const int alpha = channel(over, 24);
    if (alpha == 0) {
        // A fully transparent top colour leaves the bottom colour untouched. This also keeps
        // outAlpha below from ever being zero.
        return under;
    }
    const int inverse = 0xFF - alpha;
    const int backAlpha = channel(under, 24);
    if (backAlpha == 0xFF) {
        auto mix = [&](int shift) {
            // Example: white at alpha 128 over opaque black gives (128*255 + 127*0)/255 = 128 for
            // each channel.
            return (alpha * channel(over, shift) + inverse * channel(under, shift)) / 0xFF;
        };
        return argb(0xFF, mix(16), mix(8), mix(0));
    }
    // A translucent background: weight the background by its own alpha first.
    const int backWeight = (backAlpha * inverse) / 0xFF;
    const int outAlpha = alpha + backWeight;
    // Each channel is averaged by its weight and divided by the combined alpha, which is at least
    // 1 here.
    auto mix = [&](int shift) {
        return (channel(over, shift) * alpha + channel(under, shift) * backWeight) / outAlpha;
    };
    return argb(outAlpha, mix(16), mix(8), mix(0));
}

uint32_t lerpColor(uint32_t from, uint32_t to, double t) {
    auto mix = [&](int shift) {
        const double a = channel(from, shift);
        const double b = channel(to, shift);
        // t outside 0..1 extrapolates, and the clamp keeps the channel in range. The cast
        // truncates, so 0 to 255 at t=0.5 gives 127.
        return std::clamp(static_cast<int>(a + (b - a) * t), 0, 255);
    };
    return argb(mix(24), mix(16), mix(8), mix(0));
}

} // namespace quorel::app
