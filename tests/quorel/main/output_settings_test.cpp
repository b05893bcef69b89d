/*
 * Checks the helpers that turn stored setting texts into output values, build the output signature
 * and volume text, and read or create the device identity from a repository. Each test walks a
 * table of cases, so a new edge case is one more row.
 */
#include "bootstrap_rig.h"

#include "main/device_identity.h"
#include "main/output_settings.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace {

using namespace quorel;
using namespace quorel::main;

TEST(OutputRestore, ReadsStoredTextsTolerantly) {
    struct VolumeCase {
        std::optional<std::string> text;
        double volume;
    };
    // Numbers are clamped to 0..1 (7 gives 1.0; -3 and -inf give 0.0) after the surrounding spaces
    // are trimmed. Absent, empty, NaN, hex-float and comma-decimal texts count as unreadable and
    // give 1.0.
    const VolumeCase volumes[] = {
        {std::nullopt, 1.0}, {"", 1.0},   {"abc", 1.0},   {"7", 1.0},    {"-3", 0.0},
        {"0.25", 0.25},      {" 0.5 ", 0.5}, {"NaN", 1.0}, {"nan", 1.0}, {"inf", 1.0},
        {"-inf", 0.0},       {"1e-1", 0.1}, {"0x1p-1", 1.0}, {"0,5", 1.0},
    };
    for (const auto& c : volumes) {
        EXPECT_EQ(storedVolume(c.text), c.volume) << (c.text ? *c.text : "<absent>");
    }
    struct ChannelCase {
        std::optional<std::string> text;
        AudioChannel channel;
    };
    // Only the three exact lower-case names are accepted; any other text, including an empty one
    // or upper case, gives stereo.
    const ChannelCase channels[] = {
        {std::nullopt, AudioChannel::stereo}, {"stereo", AudioChannel::stereo},
        {"left", AudioChannel::left},         {"right", AudioChannel::right},
        {"mono", AudioChannel::stereo},       {"LEFT", AudioChannel::stereo},
        {"", AudioChannel::stereo},
    };
    for (const auto& c : channels) {
        EXPECT_EQ(storedChannel(c.text), c.channel) << (c.text ? *c.text : "<absent>");
    }
    struct MutedCase {
        std::optional<std::string> text;
        bool muted;
    };
    // Only the exact lower-case text true means muted.
    const MutedCase muted[] = {
        {"true", true}, {"TRUE", false}, {"1", false}, {"false", false}, {std::nullopt, false},
    };
    for (const auto& c : muted) {
        EXPECT_EQ(storedMuted(c.text), c.muted) << (c.text ? *c.text : "<absent>");
    }
}

// Whole volumes keep a trailing .0, and fractions print with the fewest digits that read back as
// the same double, never in exponent form, as 0.00001 shows.
TEST(OutputRestore, SignatureUsesTheShortestVolumeText) {
    EXPECT_EQ(outputSignature(1.0, AudioChannel::stereo, false), QStringLiteral("1.0/stereo/false"));
    EXPECT_EQ(outputSignature(0.75, AudioChannel::left, true), QStringLiteral("0.75/left/true"));
    EXPECT_EQ(outputSignature(0.0, AudioChannel::right, false), QStringLiteral("0.0/right/false"));
    EXPECT_EQ(volumeText(0.1), QStringLiteral("0.1"));
    EXPECT_EQ(volumeText(1.0 / 3.0), QStringLiteral("0.3333333333333333"));
    EXPECT_EQ(volumeText(0.00001), QStringLiteral("0.00001"));
}

TEST(DeviceIdentity, FirstStartSecondStartAndBlankTexts) {
    struct Case {
        const char* name;
        std::optional<std::string> id;
        std::optional<std::string> deviceName;
        QString host;
        bool newId;
        QString expectedName;
    };
    // A blank or empty stored id counts as missing and is replaced by a new random id. A blank
    // stored name falls back to the host name, and a blank host name falls back to a fixed
    // default.
    const Case cases[] = {
        {"first start", std::nullopt, std::nullopt, QStringLiteral("studio-pc"), true,
         QStringLiteral("studio-pc")},
        {"second start", "0b8e2f1c-2f57-4d0e-9c55-8d6f0f3b1a11", "客厅", QStringLiteral("studio-pc"),
         false, QStringLiteral("客厅")},
        {"blank id and name", "   ", " \t", QStringLiteral("studio-pc"), true,
         QStringLiteral("studio-pc")},
        {"empty id", "", std::nullopt, QStringLiteral("studio-pc"), true,
         QStringLiteral("studio-pc")},
        {"blank host name too", std::nullopt, "", QStringLiteral("  "), true,
         QString::fromUtf8("奎若设备")},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto repository = test::runTask(data::LibraryRepository::open(dir.path()));
        if (c.id) {
            repository->setSetting("deviceId", *c.id);
        }
        if (c.deviceName) {
            repository->setSetting("deviceName", *c.deviceName);
        }
        const DeviceIdentity identity = readDeviceIdentity(*repository, c.host);
        if (c.newId) {
            const QUuid uuid(identity.id);
            EXPECT_FALSE(uuid.isNull()) << c.name << identity.id.toStdString();
            EXPECT_EQ(uuid.version(), QUuid::Random) << c.name;
            // 36 characters is the hyphenated UUID text without braces.
            EXPECT_EQ(identity.id.size(), 36) << c.name;
        } else {
            EXPECT_EQ(identity.id.toStdString(), *c.id) << c.name;
        }
        EXPECT_EQ(repository->setting("deviceId"), identity.id.toStdString()) << c.name;
        EXPECT_EQ(identity.name, c.expectedName) << c.name;
        // The name is never written here.
        EXPECT_EQ(repository->setting("deviceName"), c.deviceName) << c.name;
        repository->close();
    }
}

} // namespace
