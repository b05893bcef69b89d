#pragma once
// The owner of every long-lived object of the application, from start-up to shutdown: it builds
// them in a fixed order, shows why it could not, hands them to the shell, follows the lifecycle
// and the platform's interruptions, keeps the output settings stored, and tears everything down
// once, in reverse order.
#include "app/app_export.h"
#include "main/startup_step.h"
#include "quorel_platform/platform_interruption.h"
#include "quorel_toolkit/lifecycle.h"
#include "session/completion.h"
#include "session/session_seams.h"
#include "shared/group_models.h"

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorel {
class QuorelPlatform;
}
namespace quorel::toolkit {
class BinaryMessenger;
}
namespace quorel::audio {
class EngineLibrary;
}
namespace quorel::data {
class DataFolderLock;
class LibraryController;
class LibraryRepository;
} // namespace quorel::data
namespace quorel::preview {
class PreviewController;
}
namespace quorel::session {
class SessionController;
}
namespace quorel::app {
class Preferences;
}

namespace quorel::main {

// What the bootstrap reads the world through. The program passes the toolkit's messenger and
// lifecycle; tests also pass a data folder, the engine's test variant and their own seams.
struct BootstrapEnvironment {
    toolkit::BinaryMessenger* messenger = nullptr;
    toolkit::Lifecycle* lifecycle = nullptr;
    // Default: the engine library beside the program.
    audio::EngineLibrary* engineLibrary = nullptr;
    // Default: the per-user application data folder.
    std::function<QString()> dataFolder;
    // Default: the machine's host name.
    std::function<QString()> hostName;
    session::SessionSeams sessionSeams;
    // Default: the Qt log under "quorel.bootstrap".
    std::function<void(QtMsgType type, const QString& line)> log;
    // Awaited before each start-up step when set (tests fail or interrupt a step here).
    std::function<QCoro::Task<>(StartupStep step)> beforeStep;
};

class QUOREL_APP_EXPORT Bootstrap : public QObject {
    Q_OBJECT

public:
    enum class Phase { starting, failed, running };

    explicit Bootstrap(BootstrapEnvironment environment, QObject* parent = nullptr);
    // Destroys what the runs built, users before what they use. Call after the shutdown ended.
    ~Bootstrap() override;

    // Root view created: observes the lifecycle and starts the start-up without waiting.
    void start();
    // "重试": back to the splash and the whole start-up again.
    void retry();
    // Root view removed: no longer observes the lifecycle, drops the preferences' listeners and
    // starts the shutdown without waiting.
    void dispose();
    // The one shutdown run (started on the first call); fails with its last failed step.
    QCoro::Task<> shutdown();

    Phase phase() const { return phase_; }
    const std::optional<QString>& startupError() const { return startupError_; }
    bool mounted() const { return mounted_; }
    bool inForeground() const { return inForeground_; }
    bool startupRunning() const { return startupRunning_; }
    bool shutDown() const { return shutDown_; }

    // Set while running, empty otherwise (also after the shutdown).
    session::SessionController* session() const;
    data::LibraryController* library() const;
    preview::PreviewController* preview() const;
    app::Preferences* preferences() const { return preferences_.get(); }
    data::LibraryRepository* repository() const;
    QuorelPlatform* platform() const;

signals:
    void changed();

private:
    struct Run;
    struct Abandon {};

    QCoro::Task<> initialize();
    QCoro::Task<> enter(Run& run, StartupStep step);
    void checkStillWanted() const;
    // Throws the text the error screen shows when another program holds the folder.
    void takeFolderLock(const std::filesystem::path& folder);
    QCoro::Task<session::Outcome> tearDown(Run& run);
    QCoro::Task<> runShutdown();
    void startShutdown();

    void restoreOutput(Run& run);
    void onSessionChanged(Run& run);
    void onInterruption(Run& run, PlatformInterruption interruption);
    void onLifecycle(toolkit::Lifecycle::State state);
    Run* liveRun() const;

    static QCoro::Task<> playbackActive(Bootstrap* self, Run* run, bool active);
    static QCoro::Task<bool> validateTrack(Run* run, PlayableTrack track);
    static QCoro::Task<std::optional<bool>> acquireFocus(Run* run);
    static QCoro::Task<> releaseFocus(Run* run);
    static QCoro::Task<bool> resumeFocus(Run* run);
    static QCoro::Task<bool> acquirePreviewFocus(Run* run);
    static QCoro::Task<> releasePreviewFocus(Run* run);
    bool canPreview(const Run& run) const;

    void log(QtMsgType type, const QString& line) const;

    BootstrapEnvironment environment_;
    Phase phase_ = Phase::starting;
    std::optional<QString> startupError_;
    bool mounted_ = true;
    bool inForeground_ = true;
    bool started_ = false;
    bool startupRunning_ = false;
    bool stopRequested_ = false;
    bool shutDown_ = false;
    session::Completion<> startupDone_;
    std::optional<session::Completion<session::Outcome>> shutdownOperation_;
    QMetaObject::Connection lifecycleObserver_;
    // Taken by the first start-up that reaches the data folder and held until the bootstrap goes:
    // no second program works on the same library meanwhile.
    std::unique_ptr<data::DataFolderLock> folderLock_;
    // Every run's objects, kept (closed) until the bootstrap goes: the view may still read them
    // while the window closes.
    std::vector<std::unique_ptr<Run>> runs_;
    Run* building_ = nullptr;
    Run* current_ = nullptr;
    std::unique_ptr<app::Preferences> preferences_;
};

} // namespace quorel::main
