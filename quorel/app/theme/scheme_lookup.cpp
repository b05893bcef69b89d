#include <stdexcept>

#include "app/theme/generated_schemes.h"

namespace quorel::app {

const ColorScheme& generatedScheme(ThemeAccent accent, bool dark) {
    for (const GeneratedScheme& scheme : kGeneratedSchemes) {
        if (scheme.accent == accent && scheme.dark == dark) {
            return scheme.colors;
        }
    }
    // The table holds every pair; reaching this means it was edited by hand.
    throw std::logic_error("no generated scheme for this accent");
}

} // namespace quorel::app
