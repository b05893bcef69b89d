#pragma once

#include <string_view>

#include "data/library_item.h"

namespace quorel::data {

// A quick single-pass reader for stored library records, used when loading the library.
// Answers true with `item` filled only when the text is well-formed JSON whose fields all have
// the expected types; on false the caller takes the full parser, which decides and reports.
bool readLibraryItemFast(std::string_view text, LibraryItem& item);

} // namespace quorel::data
