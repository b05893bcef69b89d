#pragma once

#include "launcher.h"

#include "quorel_toolkit/method_response.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorel_platform {

inline constexpr const char* kOpenArgumentsText = "文件不存在或不是可打开的本地媒体，请刷新列表";
inline constexpr const char* kNoDefaultPlayerText =
    "没有可打开此文件的默认播放器，请先选择默认应用";
inline constexpr const char* kOpenFailedText = "无法打开该媒体，请检查默认播放器或在文件夹中查看";
inline constexpr const char* kRevealFailedText = "无法在文件夹中显示此文件";

// "openMedia" and "revealMedia": a validated local media file goes to the desktop's default
// application (xdg-open, the path as one argument) or to the file manager (FileManager1.ShowItems,
// else the containing folder through xdg-open). Every step runs asynchronously.
class MediaOpener : public QObject {
    Q_OBJECT
public:
    enum class Kind { open, reveal };
    using Answer = std::function<void(quorel::toolkit::MethodResponse)>;

    MediaOpener(QDBusConnection sessionBus, std::shared_ptr<Launcher> launcher,
                QObject* parent = nullptr);

    // No locator: the call's arguments did not hold a string under "locator".
    void openOrReveal(Kind kind, const std::optional<std::string>& locator, Answer answer);

private:
    void open(const QString& path, Answer answer);
    void reveal(const QString& path, Answer answer);
    void openFolder(const QString& path, Answer answer);

    QDBusConnection sessionBus_;
    std::shared_ptr<Launcher> launcher_;
};

} // namespace quorel_platform
