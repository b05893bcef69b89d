/*
 * Converts library items to and from JSON records and applies partial updates to them. copyWith
 * overlays only the fields a Changes value sets, then applies its clear flags, so a clear wins
 * over a value given for the same field. Writing emits every key, with null for absent optionals.
 * Reading requires the identity strings and a parseable importedAt but falls back to defaults for
 * the rest. fromJsonText tries readLibraryItemFast first and parses fully only when the quick
 * reader declines.
 */
#include "data/library_item.h"

#include "data/json_fields.h"
#include "data/library_errors.h"
#include "data/library_item_reader.h"

namespace quorel::data {

namespace {

using Json = nlohmann::ordered_json;

// Absent optionals are written as explicit null, so every record carries the same keys.
template <typename T>
Json orNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// A key whose value is present but not a string fails the same way as a missing key, and the
// message names the key.
std::string requiredString(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        throw FormatException(std::string("library record: \"") + key + "\" must be a string");
    }
    return it->get<std::string>();
}

} // namespace

LibraryItem LibraryItem::copyWith(const Changes& changes) const {
    LibraryItem next = *this;
    if (changes.status) {
        next.status = *changes.status;
    }
    if (changes.playablePath) {
        next.playablePath = changes.playablePath;
    }
    if (changes.metadata) {
        next.metadata = changes.metadata;
    }
    if (changes.error) {
        next.error = changes.error;
    }
    // An unset groupId leaves the current group as it is, so removing a group needs clearGroup.
    if (changes.groupId) {
        next.groupId = changes.groupId;
    }
    if (changes.groupOrder) {
        next.groupOrder = *changes.groupOrder;
    }
    if (changes.sourceKeys) {
        next.sourceKeys = *changes.sourceKeys;
    }
    if (changes.contentHash) {
        next.contentHash = changes.contentHash;
    }
    if (changes.originalSize) {
        next.originalSize = changes.originalSize;
    }
    if (changes.originalModifiedMs) {
        next.originalModifiedMs = changes.originalModifiedMs;
    }
    // The clears run after the overlays, so clearPlayable given together with playablePath leaves
    // no path.
    if (changes.clearPlayable) {
        next.playablePath.reset();
    }
    if (changes.clearError) {
        next.error.reset();
    }
    if (changes.clearGroup) {
        next.groupId.reset();
    }
    return next;
}

Json LibraryItem::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["title"] = title;
    json["originalPath"] = originalPath;
    json["originalName"] = originalName;
    json["category"] = category;
    json["status"] = std::string(statusName(status));
    json["importedAt"] = importedAt.toIsoString();
    json["playablePath"] = orNull(playablePath);
    json["metadata"] = metadata ? metadata->toJson() : Json(nullptr);
    json["error"] = orNull(error);
    json["groupId"] = orNull(groupId);
    json["groupOrder"] = groupOrder;
    json["sourceKeys"] = sourceKeys;
    json["contentHash"] = orNull(contentHash);
    json["originalSize"] = orNull(originalSize);
    json["originalModifiedMs"] = orNull(originalModifiedMs);
    return json;
}

std::string LibraryItem::toJsonText() const {
    try {
        // A dump failure, such as one on a string that is not valid UTF-8, is rethrown as
        // FormatException.
        return toJson().dump();
    } catch (const nlohmann::json::exception& error) {
        throw FormatException(std::string("library record: ") + error.what());
    }
}

LibraryItem LibraryItem::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw FormatException("library record: not a JSON object");
    }
    LibraryItem item;
    item.id = requiredString(json, "id");
    item.title = requiredString(json, "title");
    item.originalPath = requiredString(json, "originalPath");
    item.originalName = requiredString(json, "originalName");
    const std::string importedAt = requiredString(json, "importedAt");
    const auto parsed = LocalDateTime::parse(importedAt);
    if (!parsed) {
        throw FormatException("library record: \"importedAt\" is not a date: " + importedAt);
    }
    item.importedAt = *parsed;
    // A record with no category reads as audio.
    item.category = json_fields::optionalString(json, "category").value_or("audio");
    const auto* status = json_fields::find(json, "status");
    // A missing, non-string or unknown status reads as unavailable instead of failing the record.
    item.status = LibraryStatus::unavailable;
    if (status != nullptr && status->is_string()) {
        item.status = statusFromName(status->get_ref<const std::string&>())
                          .value_or(LibraryStatus::unavailable);
    }
    item.playablePath = json_fields::optionalString(json, "playablePath");
    const auto* metadata = json_fields::find(json, "metadata");
    // metadata that is not an object is ignored.
    if (metadata != nullptr && metadata->is_object()) {
        item.metadata = AudioMetadata::fromJson(*metadata);
    }
    item.error = json_fields::optionalString(json, "error");
    item.groupId = json_fields::optionalString(json, "groupId");
    item.groupOrder = json_fields::optionalInteger(json, "groupOrder").value_or(0);
    if (const auto* keys = json_fields::find(json, "sourceKeys")) {
        // sourceKeys may be absent, but when present it must be a list, and any non-string
        // elements in it are skipped.
        if (!keys->is_array()) {
            throw FormatException("library record: \"sourceKeys\" must be a list");
        }
        for (const auto& key : *keys) {
            if (key.is_string()) {
                item.sourceKeys.push_back(key.get<std::string>());
            }
        }
    }
    item.contentHash = json_fields::optionalString(json, "contentHash");
    item.originalSize = json_fields::optionalInteger(json, "originalSize");
    item.originalModifiedMs = json_fields::optionalInteger(json, "originalModifiedMs");
    return item;
}

LibraryItem LibraryItem::fromJsonText(std::string_view text) {
    LibraryItem item;
    // The item is returned only when the quick reader reports success; otherwise whatever it wrote
    // is discarded and the result comes from fromJson.
    if (readLibraryItemFast(text, item)) {
        return item;
    }
    // Anything the quick reader does not take goes through the full parser, which gives the
    // authoritative answer or the failure.
    Json json;
    try {
        // Parse errors become FormatException, like the checks in fromJson, so callers catch a
        // single type.
        json = Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw FormatException(std::string("library record: ") + error.what());
    }
    return fromJson(json);
}

} // namespace quorel::data
