#pragma once

#include "launcher.h"

#include "quorel_toolkit/method_channel.h"
#include "quorel_toolkit/plugin_registrar.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorel_platform {

class KeepAwake;
class MediaOpener;
class OutputDeviceWatcher;
class SleepMonitor;

// Private messages posted through the main-thread hook.
inline constexpr uint32_t kMediaResultsMessage = quorel::toolkit::kPrivateMessageBase + 0x8E;
inline constexpr uint32_t kOutputChangedMessage = quorel::toolkit::kPrivateMessageBase + 0x8F;

// Where the plug-in finds the services of the desktop. Empty or null: the user's own session
// bus, the system bus, the default sound server, and real processes for xdg-open.
struct PluginServices {
    QString sessionBusAddress;
    QString systemBusAddress;
    std::string pulseServer;
    std::shared_ptr<Launcher> launcher;
};

// Serves "quorel_platform" and "quorel_media_scan" on the main thread; media jobs run on worker
// threads whose answers come back through the message hook in the order the jobs finish.
class QuorelPlatformPlugin : public quorel::toolkit::Plugin {
public:
    static QuorelPlatformPlugin* RegisterWithRegistrar(quorel::toolkit::PluginRegistrar* registrar,
                                                       PluginServices services = {});

    QuorelPlatformPlugin(quorel::toolkit::PluginRegistrar* registrar, PluginServices services);
    ~QuorelPlatformPlugin() override;

    // For tests: what the services hold now.
    const KeepAwake& keepAwake() const { return *keepAwake_; }
    const SleepMonitor& sleepMonitor() const { return *sleepMonitor_; }
    const OutputDeviceWatcher& outputWatcher() const { return *outputWatcher_; }
    size_t workerThreads() const { return workers_.size(); }

private:
    enum class JobKind { inspect, extract };
    struct PendingResult {
        uint64_t job = 0;
        std::shared_ptr<quorel::toolkit::MethodResult> answer;
        quorel::toolkit::EncodableValue value;
        std::string error;
    };

    void HandlePlatformCall(const quorel::toolkit::MethodCall& call,
                            std::unique_ptr<quorel::toolkit::MethodResult> result);
    void HandleMediaScanCall(const quorel::toolkit::MethodCall& call,
                             std::unique_ptr<quorel::toolkit::MethodResult> result);
    std::optional<intptr_t> HandleWindowMessage(uint32_t message, uintptr_t wParam,
                                                intptr_t lParam);
    void StartMediaJob(JobKind kind, const quorel::toolkit::MethodCall& call,
                       std::unique_ptr<quorel::toolkit::MethodResult> result);
    void RunMediaJob(uint64_t job, std::shared_ptr<quorel::toolkit::MethodResult> answer,
                     const std::string& input, const std::string& output, JobKind kind);
    void DeliverMediaResults();
    void EmitInterruption(const char* name, std::function<void()> delivered = {});

    quorel::toolkit::PluginRegistrar* registrar_;
    quorel::toolkit::MethodChannel platformChannel_;
    quorel::toolkit::MethodChannel mediaScanChannel_;
    int windowProcDelegateId_ = -1;
    std::atomic<bool> cancelExtraction_{false};
    std::atomic<bool> shuttingDown_{false};
    QString sessionConnection_;
    QString systemConnection_;
    std::unique_ptr<QObject> services_; // parent of the D-Bus helpers below
    KeepAwake* keepAwake_ = nullptr;
    SleepMonitor* sleepMonitor_ = nullptr;
    MediaOpener* mediaOpener_ = nullptr;
    std::unique_ptr<OutputDeviceWatcher> outputWatcher_;
    std::mutex resultsMutex_;
    std::deque<PendingResult> pendingResults_;
    std::map<uint64_t, std::thread> workers_; // main thread only
    uint64_t nextJob_ = 1;
};

} // namespace quorel_platform
