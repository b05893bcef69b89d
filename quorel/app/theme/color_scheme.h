/*
 * Names every colour role once, as an X-macro list, and expands that list twice: into the fields
 * of ColorScheme and into the calls that forEachRole makes. A role added to or removed from
 * QUOREL_COLOR_ROLES therefore gains or loses its field and its visit together, and both keep the
 * list's position. forEachRole gets each role's name from the stringising operator, so the name
 * passed to the callback is exactly the field's identifier. The visitor is a template over the
 * scheme's type, so one function serves const schemes, for reading, and mutable ones, for writing.
 * Each helper macro is undefined right after its single use, so its short name does not leak to
 * files that include this header.
 */
#pragma once

#include <cstdint>

namespace quorel::app {

// Every colour role of a scheme, in the order the generated table writes them.
#define QUOREL_COLOR_ROLES(X)                                                                      \
    X(primary)                                                                                     \
    X(onPrimary)                                                                                   \
    X(primaryContainer)                                                                            \
    X(onPrimaryContainer)                                                                          \
    X(inversePrimary)                                                                              \
    X(primaryFixed)                                                                                \
    X(primaryFixedDim)                                                                             \
    X(onPrimaryFixed)                                                                              \
    X(onPrimaryFixedVariant)                                                                       \
    X(secondary)                                                                                   \
    X(onSecondary)                                                                                 \
    X(secondaryContainer)                                                                          \
    X(onSecondaryContainer)                                                                        \
    X(secondaryFixed)                                                                              \
    X(secondaryFixedDim)                                                                           \
    X(onSecondaryFixed)                                                                            \
    X(onSecondaryFixedVariant)                                                                     \
    X(tertiary)                                                                                    \
    X(onTertiary)                                                                                  \
    X(tertiaryContainer)                                                                           \
    X(onTertiaryContainer)                                                                         \
    X(tertiaryFixed)                                                                               \
    X(tertiaryFixedDim)                                                                            \
    X(onTertiaryFixed)                                                                             \
    X(onTertiaryFixedVariant)                                                                      \
    X(error)                                                                                       \
    X(onError)                                                                                     \
    X(errorContainer)                                                                              \
    X(onErrorContainer)                                                                            \
    X(surface)                                                                                     \
    X(onSurface)                                                                                   \
    X(surfaceDim)                                                                                  \
    X(surfaceBright)                                                                               \
    X(surfaceContainerLowest)                                                                      \
    X(surfaceContainerLow)                                                                         \
    X(surfaceContainer)                                                                            \
    X(surfaceContainerHigh)                                                                        \
    X(surfaceContainerHighest)                                                                     \
    X(surfaceVariant)                                                                              \
    X(onSurfaceVariant)                                                                            \
    X(background)                                                                                  \
    X(onBackground)                                                                                \
    X(inverseSurface)                                                                              \
    X(onInverseSurface)                                                                            \
    X(outline)                                                                                     \
    X(outlineVariant)                                                                              \
    X(shadow)                                                                                      \
    X(scrim)                                                                                       \
    X(surfaceTint)

// A colour scheme: one 32-bit ARGB value per role.
struct ColorScheme {
// Every role starts at 0, which is fully transparent black. A default-constructed scheme has all
// 49 roles at 0, and the defaulted operator== compares every field, so two schemes are equal only
// when all 49 values match.
#define QUOREL_COLOR_FIELD(name) uint32_t name = 0;
    // Expands to one uint32_t member per role, in list order, so the struct's layout follows the
    // table. A role spelled twice in the list would declare the same member twice and stop
    // compilation.
    QUOREL_COLOR_ROLES(QUOREL_COLOR_FIELD)
#undef QUOREL_COLOR_FIELD

    bool operator==(const ColorScheme&) const = default;
};

// Calls f(name, value) for every role, in table order.
template <typename Scheme, typename F>
void forEachRole(Scheme& scheme, F&& f) {
// f receives the role's identifier as a string literal, such as "primary", and the field as an
// lvalue. When Scheme is non-const, a callback that takes a uint32_t& can assign the role in
// place. When Scheme is const, the callback can only read it.
#define QUOREL_COLOR_VISIT(name) f(#name, scheme.name);
    // Expands to 49 separate calls rather than a loop, made in the list's order. A callback that
    // stops early still sees every role, and the callback's return value is ignored.
    QUOREL_COLOR_ROLES(QUOREL_COLOR_VISIT)
#undef QUOREL_COLOR_VISIT
}

} // namespace quorel::app
