#pragma once

// The small value records and enumerations that the group core, the screens and the control
// protocol share. Records are immutable; a change builds a new record.

#include <QString>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorel {

using Json = nlohmann::ordered_json;
using Timestamp = std::chrono::system_clock::time_point;

enum class SessionPhase { disconnected, standby, preparing, scheduled, playing };
enum class PlaybackMode { sequential, random };
enum class AudioChannel { stereo, left, right };

// preparing, scheduled and playing: joins are refused and the group is advertised as locked.
bool isBusy(SessionPhase phase);

const char* sessionPhaseName(SessionPhase phase);
const char* playbackModeName(PlaybackMode mode);
const char* audioChannelName(AudioChannel channel);
// Exact, case-sensitive names; nothing for an unknown one.
std::optional<PlaybackMode> playbackModeFromName(const std::string& name);
std::optional<AudioChannel> audioChannelFromName(const std::string& name);

class DeviceMember {
public:
    struct Changes {
        std::optional<QString> address = std::nullopt;
        std::optional<AudioChannel> channel = std::nullopt;
        std::optional<bool> muted = std::nullopt;
        std::optional<QString> name = std::nullopt;
        std::optional<int> port = std::nullopt;
        std::optional<double> volume = std::nullopt;
    };

    DeviceMember(QString id, QString name, QString platform, QString address, int port,
                 double volume, AudioChannel channel, bool muted);

    const QString& id() const { return id_; }
    const QString& name() const { return name_; }
    const QString& platform() const { return platform_; }
    const QString& address() const { return address_; }
    int port() const { return port_; }
    double volume() const { return volume_; }
    AudioChannel channel() const { return channel_; }
    bool muted() const { return muted_; }

    Json toJson() const;
    // Throws Failure: TypeError for a missing or mistyped key, a non-finite number or one that
    // does not fit; ArgumentError for an unknown channel name.
    static DeviceMember fromJson(const Json& object);
    // id and platform are always kept.
    DeviceMember copyWith(const Changes& changes) const;

    bool operator==(const DeviceMember&) const = default;

private:
    QString id_;
    QString name_;
    QString platform_;
    QString address_;
    int port_;
    double volume_;
    AudioChannel channel_;
    bool muted_;
};

class PlayableTrack {
public:
    PlayableTrack(QString id, QString title, QString path, int64_t durationMs, bool playable);

    const QString& id() const { return id_; }
    const QString& title() const { return title_; }
    const QString& path() const { return path_; }
    int64_t durationMs() const { return durationMs_; }
    bool playable() const { return playable_; }

    // The path and the playable flag never travel.
    Json toWire() const;
    // path "" and playable true; throws Failure (TypeError).
    static PlayableTrack fromWire(const Json& object);

    bool operator==(const PlayableTrack&) const = default;

private:
    QString id_;
    QString title_;
    QString path_;
    int64_t durationMs_;
    bool playable_;
};

class DiscoveredRoom {
public:
    static constexpr int minMembers = 1;
    static constexpr int maxMembers = 6;

    DiscoveredRoom(QString name, QString address, int port, int members, bool locked,
                   Timestamp seenAt);

    const QString& name() const { return name_; }
    const QString& address() const { return address_; }
    int port() const { return port_; }
    int members() const { return members_; }
    bool locked() const { return locked_; }
    Timestamp seenAt() const { return seenAt_; }

    // The TXT "members" entry: a decimal integer clamped to 1..6, else 1 (missing or no number).
    static int membersFromText(const std::optional<QString>& text);

    bool operator==(const DiscoveredRoom&) const = default;

private:
    QString name_;
    QString address_;
    int port_;
    int members_;
    bool locked_;
    Timestamp seenAt_;
};

class JoinRequest {
public:
    JoinRequest(DeviceMember member, Timestamp requestedAt);

    const DeviceMember& member() const { return member_; }
    Timestamp requestedAt() const { return requestedAt_; }

private:
    DeviceMember member_;
    Timestamp requestedAt_;
};

} // namespace quorel
