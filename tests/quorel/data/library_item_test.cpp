/*
 * Tests LibraryItem's JSON form and the helpers around it. bareItem and fullItem give a minimal
 * record and a record with every key set, and withKey derives variants of the full one by
 * replacing or erasing one key. readBothWays sends every text through both fromJson on an
 * ordered_json and the loader's fromJsonText, requiring the same item or a failure from both. That
 * way each tolerance, refusal and random mutation case also checks the quick reader. The remaining
 * tests cover LocalDateTime text, copyWith's clear flags, AudioMetadata::isCanonical and
 * friendlyText.
 */
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "data/library_errors.h"
#include "data/library_item.h"

namespace quorel::data {
namespace {

using Json = nlohmann::ordered_json;

// Only the required keys and a status are set. The optional values stay unset and are written as
// nulls.
LibraryItem bareItem() {
    LibraryItem item;
    item.id = "0b6f2b8e-4b4f-4d8e-9a3e-0d6c1f9e2a11";
    item.title = "夜曲";
    item.originalPath = "/data/library/originals/0b6f2b8e-4b4f-4d8e-9a3e-0d6c1f9e2a11.mp3";
    item.originalName = "夜曲.mp3";
    item.status = LibraryStatus::needsConversion;
    item.importedAt = {2024, 3, 9, 7, 5, 1, 120000};
    return item;
}

// error holds a quote, a backslash and a newline to exercise escaping. The source key is itself
// JSON text, stored as a plain string.
LibraryItem fullItem() {
    LibraryItem item = bareItem();
    item.category = "video";
    item.status = LibraryStatus::ready;
    item.importedAt = {2024, 12, 31, 23, 59, 58, 123456};
    item.playablePath = "/data/library/playable/x.flac";
    item.metadata = AudioMetadata{"flac", 48000, 2, 16, 215000, true};
    item.error = "say \"hi\"\\\n";
    item.groupId = "g1";
    item.groupOrder = 3;
    item.sourceKeys = {R"(["/music/a.mp3",10,1700000000000])"};
    item.contentHash = std::string(64, 'a');
    item.originalSize = 10;
    item.originalModifiedMs = 1700000000000;
    return item;
}

// Reads a text both ways: through the full parser and through the loader's quick reader.
// Both must agree: the same item, or both a failure.
std::optional<LibraryItem> readBothWays(const std::string& text, std::string* failure = nullptr) {
    // failure receives only the full parser's message. The quick reader's message is not compared.
    std::optional<LibraryItem> full;
    bool fullFailed = false;
    try {
        full = LibraryItem::fromJson(Json::parse(text));
    } catch (const std::exception& error) {
        fullFailed = true;
        if (failure != nullptr) {
            *failure = error.what();
        }
    }
    std::optional<LibraryItem> quick;
    bool quickFailed = false;
    try {
        quick = LibraryItem::fromJsonText(text);
    } catch (const FormatException&) {
        quickFailed = true;
    }
    EXPECT_EQ(fullFailed, quickFailed) << text;
    // When both readers fail, both optionals are empty and still compare equal.
    EXPECT_EQ(full, quick) << text;
    return full;
}

TEST(LibraryItemJson, WritesAllSixteenKeysInOrderWithNullsForAbsentValues) {
    const Json json = bareItem().toJson();
    std::vector<std::string> keys;
    int nulls = 0;
    for (const auto& [key, value] : json.items()) {
        keys.push_back(key);
        nulls += value.is_null() ? 1 : 0;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id", "title", "originalPath", "originalName", "category", "status",
                        "importedAt", "playablePath", "metadata", "error", "groupId", "groupOrder",
                        "sourceKeys", "contentHash", "originalSize", "originalModifiedMs"}));
    // Absent values must appear as explicit nulls, so the key list stays at sixteen whatever the
    // item holds.
    EXPECT_EQ(nulls, 7);
    const auto back = readBothWays(bareItem().toJsonText());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bareItem());
    // Reading back gives 0 and an empty list here, matching what bareItem left unset.
    EXPECT_EQ(back->groupOrder, 0);
    EXPECT_TRUE(back->sourceKeys.empty());
}

TEST(LibraryItemJson, StoredTextIsCompactWithUtf8AndEscapes) {
    // The output has no spaces, keeps non-ASCII text as raw UTF-8, escapes only the quote,
    // backslash and newline, and stores the source key as an escaped string inside the list.
    EXPECT_EQ(
        fullItem().toJsonText(),
        R"({"id":"0b6f2b8e-4b4f-4d8e-9a3e-0d6c1f9e2a11","title":"夜曲",)"
        R"("originalPath":"/data/library/originals/0b6f2b8e-4b4f-4d8e-9a3e-0d6c1f9e2a11.mp3",)"
        R"("originalName":"夜曲.mp3","category":"video","status":"ready",)"
        R"("importedAt":"2024-12-31T23:59:58.123456","playablePath":"/data/library/playable/x.flac",)"
        R"("metadata":{"codec":"flac","sampleRate":48000,"channels":2,"bitsPerSample":16,)"
        R"("durationMs":215000,"verified":true},"error":"say \"hi\"\\\n","groupId":"g1",)"
        R"("groupOrder":3,"sourceKeys":["[\"/music/a.mp3\",10,1700000000000]"],)"
        R"("contentHash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
        R"("originalSize":10,"originalModifiedMs":1700000000000})");
    const auto back = readBothWays(fullItem().toJsonText());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, fullItem());
}

TEST(LibraryItemJson, ImportedAtShowsMicrosecondsOnlyWhenNotZero) {
    struct Case {
        LocalDateTime time;
        const char* text;
    };
    // The fraction is written as three digits when microseconds are a whole number of milliseconds
    // (120000 gives .120, 0 gives .000) and as six digits otherwise (120001 gives .120001, 7 gives
    // .000007). A three-digit year is zero-padded to four digits, and each text parses back to the
    // same time.
    for (const auto& c : {Case{{2024, 3, 9, 7, 5, 1, 120000}, "2024-03-09T07:05:01.120"},
                          Case{{2024, 3, 9, 7, 5, 1, 0}, "2024-03-09T07:05:01.000"},
                          Case{{2024, 3, 9, 7, 5, 1, 120001}, "2024-03-09T07:05:01.120001"},
                          Case{{999, 1, 2, 0, 0, 0, 7}, "0999-01-02T00:00:00.000007"}}) {
        EXPECT_EQ(c.time.toIsoString(), c.text);
        EXPECT_EQ(LocalDateTime::parse(c.text), c.time);
    }
}

// One stored record with one key replaced (or removed when `value` is empty).
std::string withKey(const std::string& key, const std::string& value) {
    // The value is parsed as JSON, so callers pass JSON text, for example a quoted string. Erasing
    // needs an empty value, which is why empty cannot mean an empty string.
    Json json = fullItem().toJson();
    if (value.empty()) {
        json.erase(key);
    } else {
        json[key] = Json::parse(value);
    }
    return json.dump();
}

TEST(LibraryItemJson, ReadsStoredRecordsTolerantly) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const LibraryItem&)> check;
    };
    // A status that is unknown, numeric or missing reads as unavailable instead of failing the
    // whole record.
    const std::vector<Case> cases = {
        {"converting stays converting", withKey("status", R"("converting")"),
         [](const auto& i) { EXPECT_EQ(i.status, LibraryStatus::converting); }},
        {"unknown status", withKey("status", R"("exploded")"),
         [](const auto& i) { EXPECT_EQ(i.status, LibraryStatus::unavailable); }},
        {"numeric status", withKey("status", "4"),
         [](const auto& i) { EXPECT_EQ(i.status, LibraryStatus::unavailable); }},
        {"missing status", withKey("status", ""),
         [](const auto& i) { EXPECT_EQ(i.status, LibraryStatus::unavailable); }},
        {"mixed source keys", withKey("sourceKeys", R"(["a",1,null,"b",{"c":1},["d"],"e"])"),
         [](const auto& i) {
             EXPECT_EQ(i.sourceKeys, (std::vector<std::string>{"a", "b", "e"}));
         }},
        {"null source keys", withKey("sourceKeys", "null"),
         [](const auto& i) { EXPECT_TRUE(i.sourceKeys.empty()); }},
        {"metadata as text", withKey("metadata", R"("flac")"),
         [](const auto& i) { EXPECT_FALSE(i.metadata); }},
        {"metadata as list", withKey("metadata", "[1,2]"),
         [](const auto& i) { EXPECT_FALSE(i.metadata); }},
        {"verified as text", withKey("metadata", R"({"codec":"flac","verified":"true"})"),
         [](const auto& i) {
             ASSERT_TRUE(i.metadata);
             EXPECT_FALSE(i.metadata->verified);
             EXPECT_EQ(i.metadata->sampleRate, 0);
         }},
        {"metadata without codec", withKey("metadata", R"({"sampleRate":44100,"verified":true})"),
         [](const auto& i) {
             ASSERT_TRUE(i.metadata);
             EXPECT_EQ(i.metadata->codec, "unknown");
             EXPECT_EQ(i.metadata->sampleRate, 44100);
             EXPECT_TRUE(i.metadata->verified);
         }},
        {"missing category", withKey("category", ""),
         [](const auto& i) { EXPECT_EQ(i.category, "audio"); }},
        {"null optionals", withKey("playablePath", "null"),
         [](const auto& i) { EXPECT_FALSE(i.playablePath); }},
        {"null group order", withKey("groupOrder", "null"),
         [](const auto& i) { EXPECT_EQ(i.groupOrder, 0); }},
        {"extra keys ignored", withKey("future", R"({"deep":[[[{"x":"\u00e9\ud83c\udfb5"}]]]})"),
         [](const auto& i) { EXPECT_EQ(i.title, "夜曲"); }},
        {"zone converted to local time", withKey("importedAt", R"("2024-06-01T12:00:00.5Z")"),
         [](const auto& i) {
             EXPECT_EQ(i.importedAt.microsecond, 500000);
             EXPECT_EQ(i.importedAt, LocalDateTime::parse("2024-06-01T14:00:00.5+02:00"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = readBothWays(c.text);
        ASSERT_TRUE(item);
        c.check(*item);
    }
}

TEST(LibraryItemJson, RefusesRecordsWithMissingOrMistypedKeys) {
    // Unlike status and sourceKeys elements, these keys fail the whole record when they are
    // missing or have the wrong type.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"missing originalName", withKey("originalName", "")},
        {"missing id", withKey("id", "")},
        {"numeric title", withKey("title", "5")},
        {"bad date", withKey("importedAt", R"("yesterday")")},
        {"impossible date", withKey("importedAt", R"("2023-02-29T10:00:00.000")")},
        {"fractional group order", withKey("groupOrder", "2.5")},
        {"group order beyond 64 bits", withKey("groupOrder", "9223372036854775808")},
        {"numeric playable path", withKey("playablePath", "7")},
        {"source keys as text", withKey("sourceKeys", R"("k")")},
        {"numeric codec", withKey("metadata", R"({"codec":5})")},
        {"textual sample rate", withKey("metadata", R"({"sampleRate":"48000"})")},
        {"list as category", withKey("category", "[]")},
        {"text as size", withKey("originalSize", R"("10")")},
        {"not an object", "[1,2,3]"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        std::string failure;
        EXPECT_FALSE(readBothWays(text, &failure));
        // The quick reader must refuse with FormatException specifically, not merely with any
        // exception.
        EXPECT_THROW(LibraryItem::fromJsonText(text), FormatException);
    }
}

TEST(LibraryItemJson, QuickReaderAgreesWithFullParserOnMangledRecords) {
    // Random edits of a stored record: wherever the full parser reads a different item or fails,
    // the loader's reader must do the same.
    const std::string base = fullItem().toJsonText();
    // Structural JSON characters, the letters of true, false and null, digits, a control byte and
    // non-ASCII bytes, so that edits can both break the syntax and form new valid tokens.
    const std::string alphabet = "\"\\{}[]:,0123456789.-+eEtrufalsn u\x01\xe5\xa4\x9c\xff";
    // A fixed seed makes the 20,000 rounds repeat exactly, so a failure can be reproduced.
    std::mt19937 random(20240309);
    for (int round = 0; round < 20000; ++round) {
        std::string text = base;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            // Positions go up to text.size(), so an insert may append at the end. Erase and
            // replace skip that position.
            const size_t at = random() % (text.size() + 1);
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
            case 0:
                text.insert(at, 1, c);
                break;
            case 1:
                if (at < text.size()) {
                    text.erase(at, 1);
                }
                break;
            default:
                if (at < text.size()) {
                    text[at] = c;
                }
                break;
            }
        }
        readBothWays(text);
        // Stops at the first disagreement so that one bug does not flood the output.
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    // Repeated keys: the last one counts, both ways.
    readBothWays(R"({"id":"a","title":"t","originalPath":"/p","originalName":"n",)"
                 R"("importedAt":"2024-01-01T00:00:00.000","status":"ready","status":"queued",)"
                 R"("metadata":{"codec":5},"metadata":null,"category":"video","category":null})");
}

TEST(LibraryItemCopyWith, ClearFlagsWinOverGivenValues) {
    const LibraryItem item = fullItem();
    // Each clear flag beats the value given alongside it in the same call.
    const auto unplayable = item.copyWith({.playablePath = "/elsewhere", .clearPlayable = true});
    EXPECT_FALSE(unplayable.playablePath);
    const auto ungrouped = item.copyWith({.groupOrder = 0, .clearGroup = true});
    EXPECT_FALSE(ungrouped.groupId);
    EXPECT_EQ(ungrouped.groupOrder, 0);
    // Fields not named in the argument are copied unchanged from the source item.
    const auto kept = item.copyWith({.status = LibraryStatus::failed, .clearError = true});
    EXPECT_EQ(kept.status, LibraryStatus::failed);
    EXPECT_FALSE(kept.error);
    EXPECT_EQ(kept.metadata, item.metadata);
    EXPECT_EQ(kept.contentHash, item.contentHash);
    EXPECT_EQ(kept.importedAt, item.importedAt);
}

TEST(AudioMetadata, CanonicalIgnoresCaseAndVerification) {
    struct Case {
        AudioMetadata metadata;
        bool canonical;
    };
    // Codec case, duration and verified do not matter. Changing the rate, channel count, bit depth
    // or codec makes an item non-canonical.
    for (const auto& c : {Case{{"FLAC", 48000, 2, 16, 0, false}, true},
                          Case{{"flac", 48000, 2, 16, 1000, true}, true},
                          Case{{"flac", 44100, 2, 16, 0, true}, false},
                          Case{{"flac", 48000, 1, 16, 0, true}, false},
                          Case{{"flac", 48000, 2, 24, 0, true}, false},
                          Case{{"wav", 48000, 2, 16, 0, true}, false}}) {
        EXPECT_EQ(c.metadata.isCanonical(), c.canonical) << c.metadata.codec;
    }
}

TEST(FriendlyText, RemovesOnlyTheKnownPrefixes) {
    EXPECT_EQ(friendlyText(FormatException("分组已不存在，请重新选择。")),
              "分组已不存在，请重新选择。");
    // The leading "Exception:" and the spaces after it are stripped. StateError keeps its "Bad
    // state: " prefix, and FileSystemException is written with its path.
    EXPECT_EQ(friendlyText(std::runtime_error("Exception:   坏了")), "坏了");
    EXPECT_EQ(friendlyText(StateError("正在导入，请稍候。")), "Bad state: 正在导入，请稍候。");
    EXPECT_EQ(friendlyText(FileSystemException("Deletion failed", "/x")),
              "FileSystemException: Deletion failed, path = '/x'");
}

} // namespace
} // namespace quorel::data
