#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/audio_metadata.h"
#include "data/library_status.h"
#include "data/local_date_time.h"

namespace quorel::data {

// One library entry. Texts are UTF-8. Its JSON form is what the database stores.
struct LibraryItem {
    std::string id;
    std::string title;
    std::string originalPath;
    std::string originalName;
    std::string category = "audio";
    LibraryStatus status = LibraryStatus::checking;
    LocalDateTime importedAt{};
    std::optional<std::string> playablePath{};
    std::optional<AudioMetadata> metadata{};
    std::optional<std::string> error{};
    std::optional<std::string> groupId{};
    int64_t groupOrder = 0;
    std::vector<std::string> sourceKeys{};
    std::optional<std::string> contentHash{};
    std::optional<int64_t> originalSize{};
    std::optional<int64_t> originalModifiedMs{};

    // The fields copyWith may change; a given value replaces the field, an absent one keeps it.
    // The clear flags win over a value given for the same field.
    struct Changes {
        std::optional<LibraryStatus> status{};
        std::optional<std::string> playablePath{};
        std::optional<AudioMetadata> metadata{};
        std::optional<std::string> error{};
        std::optional<std::string> groupId{};
        std::optional<int64_t> groupOrder{};
        std::optional<std::vector<std::string>> sourceKeys{};
        std::optional<std::string> contentHash{};
        std::optional<int64_t> originalSize{};
        std::optional<int64_t> originalModifiedMs{};
        bool clearPlayable = false;
        bool clearError = false;
        bool clearGroup = false;
    };
    LibraryItem copyWith(const Changes& changes) const;

    // All sixteen keys in their order; absent values as null.
    nlohmann::ordered_json toJson() const;
    // The compact stored text of toJson().
    std::string toJsonText() const;

    // Throws FormatException on a missing required key, a wrong type or a bad date.
    static LibraryItem fromJson(const nlohmann::ordered_json& json);
    // Reads a stored text; the same result (or failure) as parsing it and calling fromJson.
    static LibraryItem fromJsonText(std::string_view text);

    bool operator==(const LibraryItem&) const = default;
};

} // namespace quorel::data
