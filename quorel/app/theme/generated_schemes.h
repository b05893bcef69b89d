#pragma once

#include "app/app_export.h"

#include <array>

#include "app/theme/color_scheme.h"
#include "app/theme/theme_accent.h"

namespace quorel::app {

// One scheme generated from an accent's seed: tonal spot, or the neutral variant for graphite.
struct GeneratedScheme {
    ThemeAccent accent;
    bool dark;
    ColorScheme colors;
};

// Light and dark for each accent, in enumeration order (generated_schemes.cpp, checked in).
QUOREL_APP_EXPORT extern const std::array<GeneratedScheme, 12> kGeneratedSchemes;

QUOREL_APP_EXPORT const ColorScheme& generatedScheme(ThemeAccent accent, bool dark);

} // namespace quorel::app
