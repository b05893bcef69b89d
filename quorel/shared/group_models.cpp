/*
 * Implements the shared value records and the name tables of the enumerations, with strict JSON
 * readers local to this file. In those readers a missing key reads as null and fails its type
 * check, and each failure is a Failure that names the key. DeviceMember and PlayableTrack convert
 * to and from JSON, DiscoveredRoom parses its member count leniently, and copyWith rebuilds a
 * member from optional changes.
 */
#include "shared/group_models.h"

#include "shared/failure.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorel {

namespace {

[[noreturn]] void typeError(const char* key, const char* what) {
    throw Failure(FailureKind::TypeError, std::string("\"") + key + "\" " + what);
}

const Json& field(const Json& object, const char* key) {
    // One shared null answers every absent key, so a missing field fails the same type checks as
    // an explicit null.
    static const Json missing;
    if (!object.is_object()) {
        throw Failure(FailureKind::TypeError, "not a JSON object");
    }
    const auto it = object.find(key);
    return it == object.end() ? missing : *it;
}

QString readString(const Json& object, const char* key) {
    const Json& value = field(object, key);
    if (!value.is_string()) {
        typeError(key, "is not a string");
    }
    return QString::fromStdString(value.get_ref<const std::string&>());
}

bool readBool(const Json& object, const char* key) {
    const Json& value = field(object, key);
    if (!value.is_boolean()) {
        typeError(key, "is not a boolean");
    }
    return value.get<bool>();
}

double readDouble(const Json& object, const char* key) {
    const Json& value = field(object, key);
    if (!value.is_number()) {
        typeError(key, "is not a number");
    }
    // Rejects NaN and infinities so no record holds a non-finite number.
    const double d = value.get<double>();
    if (!std::isfinite(d)) {
        typeError(key, "is not a finite number");
    }
    return d;
}

// A JSON number truncated towards zero; one that is not finite or leaves [lo, hi] is a type
// error rather than an undefined conversion.
int64_t readTruncated(const Json& object, const char* key, int64_t lo, int64_t hi) {
    const Json& value = field(object, key);
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        // Unsigned values are never negative and each caller's lo is at most zero, so only hi is
        // tested; for example, 3000000000 exceeds an int port's hi.
        if (u > static_cast<uint64_t>(hi)) {
            typeError(key, "is out of range");
        }
        return static_cast<int64_t>(u);
    }
    if (value.is_number_integer()) {
        // Signed values are checked against both bounds; for example, -2147483649 is out of range
        // for a port.
        const int64_t i = value.get<int64_t>();
        if (i < lo || i > hi) {
            typeError(key, "is out of range");
        }
        return i;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) {
            typeError(key, "is not a finite number");
        }
        // Truncation goes towards zero: 7.9 becomes 7 and -7.9 becomes -7 before the bounds test.
        const double t = std::trunc(d);
        // Both bounds are exact in a double only up to 2^53; compare against the open bound
        // hi + 1, which for 2^63 is exact as well.
        if (t < static_cast<double>(lo) || t >= static_cast<double>(hi) + 1.0) {
            typeError(key, "is out of range");
        }
        return static_cast<int64_t>(t);
    }
    typeError(key, "is not a number");
}

} // namespace

bool isBusy(SessionPhase phase) {
    return phase == SessionPhase::preparing || phase == SessionPhase::scheduled ||
           phase == SessionPhase::playing;
}

const char* sessionPhaseName(SessionPhase phase) {
    switch (phase) {
    case SessionPhase::disconnected:
        return "disconnected";
    case SessionPhase::standby:
        return "standby";
    case SessionPhase::preparing:
        return "preparing";
    case SessionPhase::scheduled:
        return "scheduled";
    case SessionPhase::playing:
        return "playing";
    }
    // Out-of-range enumerator values fall back to the name of the first phase.
    return "disconnected";
}

const char* playbackModeName(PlaybackMode mode) {
    // Any mode other than random is named sequential.
    return mode == PlaybackMode::random ? "random" : "sequential";
}

const char* audioChannelName(AudioChannel channel) {
    switch (channel) {
    case AudioChannel::stereo:
        return "stereo";
    case AudioChannel::left:
        return "left";
    case AudioChannel::right:
        return "right";
    }
    return "stereo";
}

std::optional<PlaybackMode> playbackModeFromName(const std::string& name) {
    if (name == "sequential") {
        return PlaybackMode::sequential;
    }
    if (name == "random") {
        return PlaybackMode::random;
    }
    return std::nullopt;
}

std::optional<AudioChannel> audioChannelFromName(const std::string& name) {
    // Tries each channel against its own name, so parsing and naming share one table; "left"
    // matches on the second try.
    for (AudioChannel c : {AudioChannel::stereo, AudioChannel::left, AudioChannel::right}) {
        if (name == audioChannelName(c)) {
            return c;
        }
    }
    return std::nullopt;
}

DeviceMember::DeviceMember(QString id, QString name, QString platform, QString address, int port,
                           double volume, AudioChannel channel, bool muted)
    : id_(std::move(id)), name_(std::move(name)), platform_(std::move(platform)),
      address_(std::move(address)), port_(port), volume_(volume), channel_(channel), muted_(muted) {
}

Json DeviceMember::toJson() const {
    Json j = Json::object();
    j["id"] = id_.toStdString();
    j["name"] = name_.toStdString();
    j["platform"] = platform_.toStdString();
    j["address"] = address_.toStdString();
    // port is written as a JSON integer and volume as a JSON float; fromJson reads them back
    // through readTruncated and readDouble.
    j["port"] = port_;
    j["volume"] = volume_;
    j["channel"] = audioChannelName(channel_);
    j["muted"] = muted_;
    return j;
}

DeviceMember DeviceMember::fromJson(const Json& object) {
    // Fields are read in a fixed order, so when several keys are bad the error names the first of
    // id, name, platform, address, port, volume, channel and muted.
    QString id = readString(object, "id");
    QString name = readString(object, "name");
    QString platform = readString(object, "platform");
    QString address = readString(object, "address");
    // The port must fit an int: 65536.9 truncates to 65536 and is kept, while 3e9 is out of range.
    const int port = static_cast<int>(readTruncated(object, "port", std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max()));
    // A volume outside 0..1 is clamped rather than rejected: 1.4 becomes 1.0 and -0.2 becomes 0.0.
    const double volume = std::clamp(readDouble(object, "volume"), 0.0, 1.0);
    // The channel is checked inline: a non-string is a TypeError, and a string that names no
    // channel is an ArgumentError.
    const Json& channelValue = field(object, "channel");
    if (!channelValue.is_string()) {
        typeError("channel", "is not a string");
    }
    const auto channel = audioChannelFromName(channelValue.get_ref<const std::string&>());
    if (!channel) {
        throw Failure(FailureKind::ArgumentError, "unknown channel name");
    }
    const bool muted = readBool(object, "muted");
    return DeviceMember(std::move(id), std::move(name), std::move(platform), std::move(address),
                        port, volume, *channel, muted);
}

DeviceMember DeviceMember::copyWith(const Changes& c) const {
    // Each unset change keeps the current value; unlike fromJson, a new volume is taken as given,
    // with no clamping.
    return DeviceMember(id_, c.name.value_or(name_), platform_, c.address.value_or(address_),
                        c.port.value_or(port_), c.volume.value_or(volume_),
                        c.channel.value_or(channel_), c.muted.value_or(muted_));
}

PlayableTrack::PlayableTrack(QString id, QString title, QString path, int64_t durationMs,
                             bool playable)
    : id_(std::move(id)), title_(std::move(title)), path_(std::move(path)), durationMs_(durationMs),
      playable_(playable) {}

Json PlayableTrack::toWire() const {
    Json j = Json::object();
    j["id"] = id_.toStdString();
    j["title"] = title_.toStdString();
    j["durationMs"] = durationMs_;
    return j;
}

PlayableTrack PlayableTrack::fromWire(const Json& object) {
    QString id = readString(object, "id");
    QString title = readString(object, "title");
    // durationMs may be any 64-bit value, negatives included; floats are truncated, so 1500.7
    // gives 1500.
    const int64_t durationMs =
        readTruncated(object, "durationMs", std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max());
    return PlayableTrack(std::move(id), std::move(title), QString(), durationMs, true);
}

DiscoveredRoom::DiscoveredRoom(QString name, QString address, int port, int members, bool locked,
                               Timestamp seenAt)
    : name_(std::move(name)), address_(std::move(address)), port_(port), members_(members),
      locked_(locked), seenAt_(seenAt) {}

int DiscoveredRoom::membersFromText(const std::optional<QString>& text) {
    if (!text) {
        return minMembers;
    }
    bool ok = false;
    // Parsing is base 10 only, so "0x4" or "3.5" fails and gives minMembers.
    const qlonglong n = text->toLongLong(&ok, 10);
    if (!ok) {
        return minMembers;
    }
    // A parsed number is clamped: "12" gives 6, and "-3" or "0" gives 1.
    return static_cast<int>(std::clamp<qlonglong>(n, minMembers, maxMembers));
}

JoinRequest::JoinRequest(DeviceMember member, Timestamp requestedAt)
    : member_(std::move(member)), requestedAt_(requestedAt) {}

} // namespace quorel
