// The stored library record reader, differential: whatever the quick reader takes, the full JSON
// parser and fromJson must take too and give the same item; whatever fromJsonText answers is the
// full parser's answer.
#include "data/library_errors.h"
#include "data/library_item.h"
#include "data/library_item_reader.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

using namespace quorel::data;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The full parser's reading: the item, or nothing for a FormatException.
std::optional<LibraryItem> fullReading(std::string_view text) {
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    try {
        return LibraryItem::fromJson(json);
    } catch (const FormatException&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<LibraryItem> full = fullReading(text);
    LibraryItem quick;
    if (readLibraryItemFast(text, quick)) {
        if (!full) {
            fail("the quick reader took a record the full parser refuses");
        }
        if (!(quick == *full)) {
            fail("the quick reader read a record differently from the full parser");
        }
    }
    std::optional<LibraryItem> stored;
    try {
        stored = LibraryItem::fromJsonText(text);
    } catch (const FormatException&) {
    }
    if (stored.has_value() != full.has_value() || (stored && !(*stored == *full))) {
        fail("fromJsonText differs from parsing and fromJson");
    }
    if (full) {
        // A record read back from its own text is the same record.
        if (!(LibraryItem::fromJsonText(full->toJsonText()) == *full)) {
            fail("a written record does not read back the same");
        }
    }
    return 0;
}
