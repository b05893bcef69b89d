/*
 * These tests check how group records are converted to and from JSON, and how strict that
 * conversion is. Device members are written with a fixed key order and read back with clamping,
 * truncation and type checks, and any failure is raised as a Failure with a kind. Tracks have a
 * shorter wire form. Room member counts are parsed from text. Each test builds a valid document,
 * changes one key and compares the result or the thrown FailureKind.
 */
#include "shared/failure.h"
#include "shared/group_models.h"

#include <gtest/gtest.h>

using namespace quorel;

namespace {

// A fully valid member document with a non-ASCII name, a non-default channel and mute on. Each
// case changes just one key, so any failure points at that key.
Json memberJson() {
    return Json::parse(R"({"id":"d1","name":"客厅","platform":"Windows","address":"10.0.0.2",
                           "port":19786,"volume":0.5,"channel":"left","muted":true})");
}

// The volume is 1.0, so the expected dump below shows that a whole-number volume is still written
// as a double.
DeviceMember sample() {
    return DeviceMember("d1", "A", "Windows", "10.0.0.2", 19786, 1.0, AudioChannel::stereo, false);
}

} // namespace

// The dump compares the whole text, so it fixes both the key order (id, name, platform, address,
// port, volume, channel, muted) and each value's JSON type.
TEST(DeviceMember, WritesEveryKeyInOrderWithItsType) {
    EXPECT_EQ(sample().toJson().dump(),
              R"({"id":"d1","name":"A","platform":"Windows","address":"10.0.0.2","port":19786,)"
              R"("volume":1.0,"channel":"stereo","muted":false})");
}

// The last check relies on operator== comparing every field, so any field lost in toJson or
// fromJson shows up.
TEST(DeviceMember, RoundTripsThroughJson) {
    const DeviceMember m = DeviceMember::fromJson(memberJson());
    EXPECT_EQ(m.name(), QString::fromUtf8("客厅"));
    EXPECT_EQ(m.channel(), AudioChannel::left);
    EXPECT_TRUE(m.muted());
    EXPECT_EQ(DeviceMember::fromJson(m.toJson()), m);
}

// Each case sets one key and keeps the other at memberJson's value (port 19786, volume 0.5).
// Volume is clamped into 0..1 (1.7→1.0, -0.2→0.0) and the integer 1 is accepted. Port is truncated
// toward zero (19786.9→19786, -3.9→-3), so 2147483647.5 still fits as 2147483647.
TEST(DeviceMember, ConvertsNumbersAsWritten) {
    struct Case {
        const char* key;
        Json value;
        int port;
        double volume;
    };
    const Case cases[] = {
        {"volume", 1.7, 19786, 1.0},
        {"volume", -0.2, 19786, 0.0},
        {"volume", 1, 19786, 1.0},
        {"port", 19786.9, 19786, 0.5},
        {"port", -3.9, -3, 0.5},
        {"port", 2147483647, 2147483647, 0.5},
        {"port", 2147483647.5, 2147483647, 0.5},
    };
    for (const Case& c : cases) {
        Json j = memberJson();
        j[c.key] = c.value;
        const DeviceMember m = DeviceMember::fromJson(j);
        EXPECT_EQ(m.port(), c.port) << c.key << " " << c.value.dump();
        EXPECT_DOUBLE_EQ(m.volume(), c.volume) << c.key << " " << c.value.dump();
    }
}

// fromJson either returns a whole record or throws. Channel names are case-sensitive: "Left" and
// "" are ArgumentError, while a number is TypeError. muted must be a real bool. Port must fit a
// 32-bit int: 2147483648.0, -2147483649.0, 2^63, 2^40, 1e300, infinity and NaN are all TypeError.
// Volume must be finite and not a bool.
TEST(DeviceMember, RefusesWrongTypesAndNamesWithoutPartialRecords) {
    struct Case {
        const char* key;
        std::optional<Json> value; // nothing: the key is removed
        FailureKind kind;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"channel", Json("Left"), FailureKind::ArgumentError},
        {"channel", Json(""), FailureKind::ArgumentError},
        {"channel", Json(1), FailureKind::TypeError},
        {"muted", Json(0), FailureKind::TypeError},
        {"muted", Json("false"), FailureKind::TypeError},
        {"platform", std::nullopt, FailureKind::TypeError},
        {"id", Json(nullptr), FailureKind::TypeError},
        {"name", Json(7), FailureKind::TypeError},
        {"address", Json::array(), FailureKind::TypeError},
        {"port", Json("19786"), FailureKind::TypeError},
        {"port", std::nullopt, FailureKind::TypeError},
        {"port", Json(2147483648.0), FailureKind::TypeError},
        {"port", Json(-2147483649.0), FailureKind::TypeError},
        {"port", Json(uint64_t{1} << 63), FailureKind::TypeError},
        {"port", Json(int64_t{1} << 40), FailureKind::TypeError},
        {"port", Json(1e300), FailureKind::TypeError},
        {"port", Json(inf), FailureKind::TypeError},
        {"port", Json(std::nan("")), FailureKind::TypeError},
        {"volume", Json(inf), FailureKind::TypeError},
        {"volume", Json(-inf), FailureKind::TypeError},
        {"volume", Json(std::nan("")), FailureKind::TypeError},
        {"volume", Json(true), FailureKind::TypeError},
    };
    for (const Case& c : cases) {
        Json j = memberJson();
        if (c.value) {
            j[c.key] = *c.value;
        } else {
            j.erase(c.key);
        }
        try {
            (void)DeviceMember::fromJson(j);
            // Reaching this line means a bad document produced a record.
            ADD_FAILURE() << c.key << " " << j.dump() << " was accepted";
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind(), c.kind) << c.key << ": " << f.what();
        }
    }
    // A top-level array is refused as well, not just a bad key.
    EXPECT_THROW((void)DeviceMember::fromJson(Json::array()), Failure);
}

TEST(DeviceMember, NumberTextBeyondADoubleNeverReachesTheConversion) {
    // The decoder itself refuses it; the receiver counts that as a protocol fault.
    EXPECT_ANY_THROW(static_cast<void>(Json::parse(R"({"port":1e400})").size()));
}

// Unknown keys, a 100000-character name and port 0 are all accepted, so no range or length is
// checked at this layer.
TEST(DeviceMember, IgnoresOtherKeysAndChecksNoLengths) {
    Json j = memberJson();
    j["extra"] = {{"deep", 1}};
    j["name"] = std::string(100000, 'x');
    j["port"] = 0;
    EXPECT_EQ(DeviceMember::fromJson(j).name().size(), 100000);
}

// The designated initializers must follow the declaration order of the options struct, so its
// fields are declared address, channel, muted, name, port, volume. id and platform are never
// replaced here.
TEST(DeviceMember, CopyWithReplacesOnlyWhatIsGiven) {
    const DeviceMember m = DeviceMember::fromJson(memberJson());
    const DeviceMember b = m.copyWith({.name = "B"});
    EXPECT_EQ(b.name(), "B");
    EXPECT_EQ(b.toJson().dump(), [&] {
        Json j = m.toJson();
        j["name"] = "B";
        return j.dump();
    }());
    const DeviceMember all = m.copyWith({.address = "1.2.3.4",
                                         .channel = AudioChannel::right,
                                         .muted = false,
                                         .name = "C",
                                         .port = 1,
                                         .volume = 0.25});
    EXPECT_EQ(all,
              DeviceMember("d1", "C", "Windows", "1.2.3.4", 1, 0.25, AudioChannel::right, false));
}

// The wire form drops the path and the flag. fromWire ignores an incoming "path" and gives an
// empty path with the flag true. A fractional durationMs is truncated (99.9→99).
TEST(PlayableTrack, WireFormCarriesNeitherPathNorFlag) {
    const PlayableTrack t("i", "标题", "/data/x.flac", 1234, false);
    EXPECT_EQ(t.toWire().dump(), R"({"id":"i","title":"标题","durationMs":1234})");
    const PlayableTrack back = PlayableTrack::fromWire(
        Json::parse(R"({"id":"a","title":"b","durationMs":1000,"path":"x"})"));
    EXPECT_EQ(back, PlayableTrack("a", "b", "", 1000, true));
    EXPECT_EQ(PlayableTrack::fromWire(Json::parse(R"({"id":"a","title":"b","durationMs":99.9})"))
                  .durationMs(),
              99);
}

// Each text fails with TypeError: a numeric id, a missing title, a string duration, durations of
// 1e19 and 18446744073709551615 (both beyond a signed 64-bit range), and a non-object.
TEST(PlayableTrack, RefusesWrongTypes) {
    for (const char* text :
         {R"({"id":1,"title":"b","durationMs":1})", R"({"id":"a","durationMs":1})",
          R"({"id":"a","title":"b","durationMs":"1"})",
          R"({"id":"a","title":"b","durationMs":1e19})",
          R"({"id":"a","title":"b","durationMs":18446744073709551615})", R"(["a"])"}) {
        try {
            (void)PlayableTrack::fromWire(Json::parse(text));
            ADD_FAILURE() << text;
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind(), FailureKind::TypeError) << text;
        }
    }
}

// Whole numbers above 6 become 6. Zero, negatives, fractions, text that overflows, non-numbers,
// empty text and missing text all become 1.
TEST(DiscoveredRoom, MemberCountIsClampedOrOne) {
    const std::pair<std::optional<QString>, int> cases[] = {
        {"9", 6},          {"6", 6}, {"3", 3}, {"1", 1},   {"0", 1},
        {"-4", 1},         {"x", 1}, {"", 1},  {"2.5", 1}, {"99999999999999999999999", 1},
        {std::nullopt, 1},
    };
    for (const auto& [text, members] : cases) {
        EXPECT_EQ(DiscoveredRoom::membersFromText(text), members)
            << text.value_or("<none>").toStdString();
    }
}

// Only preparing, scheduled and playing count as busy. Mode names are matched case-sensitively, so
// "Random" gives nullopt.
TEST(SessionPhase, BusyIsPreparingScheduledPlaying) {
    EXPECT_FALSE(isBusy(SessionPhase::disconnected));
    EXPECT_FALSE(isBusy(SessionPhase::standby));
    EXPECT_TRUE(isBusy(SessionPhase::preparing));
    EXPECT_TRUE(isBusy(SessionPhase::scheduled));
    EXPECT_TRUE(isBusy(SessionPhase::playing));
    EXPECT_EQ(playbackModeFromName("random"), PlaybackMode::random);
    EXPECT_EQ(playbackModeFromName("Random"), std::nullopt);
}
