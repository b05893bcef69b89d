/*
 * Builds an entry's source key from its path key, size and modification time.
 */
#include "data/media_scan_entry.h"

#include "data/source_key.h"

namespace quorel::data {

std::string MediaScanEntry::sourceKey() const {
    return data::sourceKey(key, size, modifiedMs);
}

} // namespace quorel::data
