#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>

#include <functional>
#include <optional>
#include <vector>

namespace quorel_platform {

// The keep-awake request: the desktop portal's Inhibit (suspend and idle) on the session bus, or
// where no portal answers, a logind idle inhibitor on the system bus whose descriptor is the
// request. Requests are asynchronous but idempotent: while one is pending or held no second is
// made, and a release during a pending request leaves nothing held once it answers.
class KeepAwake : public QObject {
    Q_OBJECT
public:
    enum class Holding { none, portal, logind };
    // Null on success, else the failure's name for the error text.
    using Done = std::function<void(std::optional<QString> failure)>;

    KeepAwake(QDBusConnection sessionBus, QDBusConnection systemBus, QObject* parent = nullptr);
    ~KeepAwake() override;

    void setActive(bool active, Done done = {});
    Holding holding() const { return holding_; }
    bool pending() const { return pending_; }

private:
    void requestPortal();
    void requestLogind();
    void settle(std::optional<QString> failure);
    void release();

    QDBusConnection sessionBus_;
    QDBusConnection systemBus_;
    bool wanted_ = false;
    bool pending_ = false;
    Holding holding_ = Holding::none;
    QDBusObjectPath portalRequest_;
    int logindFd_ = -1;
    std::vector<Done> waiting_;
};

// The reason every request carries.
inline constexpr const char* kKeepAwakeReason = "奎若正在同步播放局域网音频";
inline constexpr const char* kInhibitorWho = "奎若";

} // namespace quorel_platform
