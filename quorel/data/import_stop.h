#pragma once

#include <atomic>

namespace quorel::data {

// What the file pool's workers look at between chunks: the event loop sets these, a copy or a
// hash running elsewhere gives up at its next chunk.
struct ImportStop {
    std::atomic<bool> cancelled{false}; // cancelImport, until the next scanned import starts
    std::atomic<bool> closing{false};   // close or dispose
};

} // namespace quorel::data
