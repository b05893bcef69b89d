#pragma once

// Seeds of the session target, recorded from real controllers on loopback.

#include <functional>
#include <string>

namespace quorel::fuzzseeds {

using SeedWriter = std::function<void(const std::string& name, const std::string& bytes)>;

void writeSessionSeeds(const SeedWriter& write);

} // namespace quorel::fuzzseeds
