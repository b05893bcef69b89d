#include "data/source_key.h"

#include <nlohmann/json.hpp>

namespace quorel::data {

namespace fs = std::filesystem;

std::string pathKey(const fs::path& path) {
    std::error_code error;
    fs::path absolute = path.is_absolute() ? path : fs::absolute(path, error);
    if (error) {
        absolute = path;
    }
    std::string key = absolute.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') {
        key.pop_back();
    }
    return key;
}

std::string sourceKey(const std::string& pathKey, int64_t size, int64_t modifiedMs) {
    const nlohmann::json key = nlohmann::json::array({pathKey, size, modifiedMs});
    // Paths that are not UTF-8 never get this far (the scan skips them, fromFile refuses them);
    // replacing keeps this from throwing should one slip through.
    return key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace quorel::data
