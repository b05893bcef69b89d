/*
 * Wires the plug-in together: the quorel_platform and quorel_media_scan channels route calls to
 * their handlers. KeepAwake, MediaOpener and SleepMonitor are children of one QObject whose reset
 * deletes them, and an OutputDeviceWatcher follows default-sink changes. Work done off the
 * plug-in's thread comes back through posted messages handled in HandleWindowMessage: media jobs
 * queue their answers under a mutex and post kMediaResultsMessage, and sink changes post
 * kOutputChangedMessage. The destructor sets the stop atomics before it joins the job threads.
 */
#include "quorel_platform_plugin.h"

#include "argument_reader.h"
#include "keep_awake.h"
#include "media_error.h"
#include "media_folders.h"
#include "media_inspection.h"
#include "media_opener.h"
#include "output_device_watcher.h"
#include "sleep_monitor.h"
#include "wav_extraction.h"

#include <QDBusConnection>
#include <QPointer>

namespace quorel_platform {

using quorel::toolkit::EncodableList;
using quorel::toolkit::EncodableMap;
using quorel::toolkit::EncodableValue;
using quorel::toolkit::MethodCall;
using quorel::toolkit::MethodResponse;
using quorel::toolkit::MethodResult;

namespace {

// An empty address means the shared default bus, and name stays empty so the destructor leaves
// that bus connected. An address opens a private connection named quorel-platform-1, -2 and so on,
// which the destructor closes.
QDBusConnection connectBus(const QString& address, QDBusConnection::BusType fallback,
                           QString& name) {
    // Static across all plug-in instances, so every private connection gets a distinct name.
    static std::atomic<int> counter{0};
    if (address.isEmpty()) {
        return fallback == QDBusConnection::SessionBus ? QDBusConnection::sessionBus()
                                                       : QDBusConnection::systemBus();
    }
    name = QStringLiteral("quorel-platform-%1").arg(++counter);
    return QDBusConnection::connectToBus(address, name);
}

} // namespace

QuorelPlatformPlugin*
QuorelPlatformPlugin::RegisterWithRegistrar(quorel::toolkit::PluginRegistrar* registrar,
                                            PluginServices services) {
    // The registrar takes ownership; the returned raw pointer stays valid only while the registrar
    // keeps the plug-in.
    auto plugin = std::make_unique<QuorelPlatformPlugin>(registrar, std::move(services));
    auto* raw = plugin.get();
    registrar->addPlugin(std::move(plugin));
    return raw;
}

QuorelPlatformPlugin::QuorelPlatformPlugin(quorel::toolkit::PluginRegistrar* registrar,
                                           PluginServices services)
    : registrar_(registrar), platformChannel_(registrar->messenger(), "quorel_platform"),
      mediaScanChannel_(registrar->messenger(), "quorel_media_scan"),
      services_(std::make_unique<QObject>()) {
    platformChannel_.setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            HandlePlatformCall(call, std::move(result));
        });
    mediaScanChannel_.setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            HandleMediaScanCall(call, std::move(result));
        });
    // HandleWindowMessage receives the messages posted through this same hook by worker threads
    // and by the output watcher.
    windowProcDelegateId_ = registrar_->messageHook().registerDelegate(
        [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
            return HandleWindowMessage(message, wParam, lParam);
        });

    QDBusConnection session =
        connectBus(services.sessionBusAddress, QDBusConnection::SessionBus, sessionConnection_);
    QDBusConnection system =
        connectBus(services.systemBusAddress, QDBusConnection::SystemBus, systemConnection_);
    // A launcher supplied in services is used as is; otherwise real processes are started.
    if (!services.launcher) {
        services.launcher = std::make_shared<ProcessLauncher>();
    }
    keepAwake_ = new KeepAwake(session, system, services_.get());
    mediaOpener_ = new MediaOpener(session, services.launcher, services_.get());
    // On suspend, keep-awake is released and "suspending" is sent. releaseDelay runs once that
    // call is answered, or at once during shutdown.
    sleepMonitor_ = new SleepMonitor(
        system,
        [this](std::function<void()> releaseDelay) {
            keepAwake_->setActive(false);
            EmitInterruption("suspending", std::move(releaseDelay));
        },
        services_.get());
    auto& hook = registrar_->messageHook();
    // onChanged runs on the libpulse thread, so it only posts a message and the interruption is
    // emitted later from HandleWindowMessage. It holds the hook by reference, which is why the
    // destructor resets the watcher early.
    outputWatcher_ = std::make_unique<OutputDeviceWatcher>(
        services.pulseServer, [&hook]() { hook.post(kOutputChangedMessage); });
}

QuorelPlatformPlugin::~QuorelPlatformPlugin() {
    // Set first: running inspections and extractions both watch shuttingDown_ and give up, and a
    // job that finishes anyway returns without queuing an answer.
    shuttingDown_.store(true);
    cancelExtraction_.store(true);
    // Releases any held keep-awake while the KeepAwake object still exists, before services_
    // deletes it.
    keepAwake_->setActive(false);
    // Stopping the watcher before unregistering the delegate means no sink change is posted after
    // this point.
    outputWatcher_.reset();
    if (windowProcDelegateId_ != -1) {
        registrar_->messageHook().unregisterDelegate(windowProcDelegateId_);
    }
    // Every worker thread is joined, so no job still uses this object when its members are freed.
    for (auto& [job, thread] : workers_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    // Clearing the handlers stops new calls from reaching this object.
    platformChannel_.setMethodCallHandler({});
    mediaScanChannel_.setMethodCallHandler({});
    workers_.clear();
    // Answers still queued are dropped unsent.
    pendingResults_.clear();
    services_.reset();
    // Only private connections made by connectBus have a name; the shared default buses are left
    // alone.
    if (!sessionConnection_.isEmpty()) {
        QDBusConnection::disconnectFromBus(sessionConnection_);
    }
    if (!systemConnection_.isEmpty()) {
        QDBusConnection::disconnectFromBus(systemConnection_);
    }
}

void QuorelPlatformPlugin::HandlePlatformCall(const MethodCall& call,
                                              std::unique_ptr<MethodResult> result) {
    const std::string& method = call.method;
    if (method == "initialize") {
        result->success();
    } else if (method == "acquireAudioFocus") {
        result->success(EncodableValue(true));
    } else if (method == "releaseAudioFocus") {
        // Losing audio focus also releases keep-awake, and the answer does not wait for that
        // release.
        keepAwake_->setActive(false);
        result->success();
    } else if (method == "setPlaybackActive") {
        bool active = false;
        // active is true only for a map whose "active" is exactly true. Missing arguments, another
        // type or false all turn keep-awake off.
        if (const auto* map = call.arguments ? call.arguments->getIf<EncodableMap>() : nullptr) {
            const auto* value = quorel::toolkit::findKey(*map, "active");
            active = value != nullptr && *value == EncodableValue(true);
        }
        // Shared because the callback is a copyable std::function and a unique_ptr cannot be
        // copied into it.
        std::shared_ptr<MethodResult> answer(std::move(result));
        keepAwake_->setActive(active, [answer](std::optional<QString> failure) {
            if (!failure) {
                answer->success();
            } else {
                // A failure named X gives "Unable to keep the system awake for playback (X)".
                answer->error("playback_power_error",
                              "Unable to keep the system awake for playback (" +
                                  failure->toStdString() + ")");
            }
        });
    } else if (method == "cancelMediaExtraction") {
        // One flag serves every extraction, so this stops all running ones.
        cancelExtraction_.store(true);
        result->success();
    } else if (method == "inspectMedia") {
        StartMediaJob(JobKind::inspect, call, std::move(result));
    } else if (method == "extractAudio") {
        StartMediaJob(JobKind::extract, call, std::move(result));
    } else {
        result->notImplemented();
    }
}

void QuorelPlatformPlugin::StartMediaJob(JobKind kind, const MethodCall& call,
                                         std::unique_ptr<MethodResult> result) {
    std::shared_ptr<MethodResult> answer(std::move(result));
    try {
        std::string input;
        std::string output;
        if (kind == JobKind::inspect) {
            input = RequireStringArgument(call, "path");
        } else {
            input = RequireStringArgument(call, "input");
            output = RequireStringArgument(call, "output");
            // The shared cancel flag is cleared for the new extraction; an extraction already
            // running sees the cleared flag too.
            cancelExtraction_.store(false);
        }
        // The job number keys workers_ so delivery can find and join the thread.
        const uint64_t job = nextJob_++;
        workers_.emplace(job, std::thread([this, job, answer, input, output, kind]() {
                             RunMediaJob(job, answer, input, output, kind);
                         }));
    } catch (const std::exception& e) {
        // Any exception before the thread starts, such as a bad argument, is answered here as
        // media_error.
        answer->error("media_error", e.what());
    }
}

void QuorelPlatformPlugin::RunMediaJob(uint64_t job, std::shared_ptr<MethodResult> answer,
                                       const std::string& input, const std::string& output,
                                       JobKind kind) {
    PendingResult pending;
    pending.job = job;
    try {
        if (kind == JobKind::inspect) {
            // Inspection stops only on shutdown; extraction also stops on cancel.
            pending.value = EncodableValue(InspectMediaFile(input, shuttingDown_));
        } else {
            ExtractAudioToWav(input, output, cancelExtraction_, shuttingDown_);
        }
    } catch (const std::exception& e) {
        // An exception with empty text still counts as a failure, because delivery treats an empty
        // error as success.
        pending.value = EncodableValue();
        pending.error = e.what();
        if (pending.error.empty()) {
            pending.error = "Media job failed";
        }
    } catch (...) {
        // Exceptions not derived from std::exception get the generic text too.
        pending.error = "Media job failed";
    }
    // During shutdown the answer is dropped, and the destructor joins this thread.
    if (shuttingDown_.load()) {
        return;
    }
    pending.answer = std::move(answer);
    {
        // The lock covers only the queue; the post and the answer happen outside it.
        std::lock_guard lock(resultsMutex_);
        pendingResults_.push_back(std::move(pending));
    }
    // When the post fails the answer waits for the next drain.
    registrar_->messageHook().post(kMediaResultsMessage);
}

void QuorelPlatformPlugin::DeliverMediaResults() {
    std::deque<PendingResult> ready;
    {
        std::lock_guard lock(resultsMutex_);
        // Swapping empties the shared queue under the lock, so answers are sent without holding
        // it, and results queued meanwhile wait for their own post.
        ready.swap(pendingResults_);
    }
    for (auto& result : ready) {
        // An empty error means success, including for extractions, whose value was never set.
        if (result.error.empty()) {
            result.answer->success(std::move(result.value));
        } else {
            result.answer->error("media_error", result.error);
        }
        // The job has queued its answer and only returns now: join it, so threads of a long
        // scan do not pile up.
        const auto it = workers_.find(result.job);
        if (it != workers_.end()) {
            // The join is short because the thread has only its post left before returning.
            if (it->second.joinable()) {
                it->second.join();
            }
            workers_.erase(it);
        }
    }
}

std::optional<intptr_t> QuorelPlatformPlugin::HandleWindowMessage(uint32_t message, uintptr_t,
                                                                  intptr_t) {
    if (message == kOutputChangedMessage) {
        EmitInterruption("outputChanged");
        return std::nullopt;
    }
    if (message == kMediaResultsMessage) {
        // Drains every queued answer, not just one, so an answer whose post failed is delivered
        // here too.
        DeliverMediaResults();
        return 0;
    }
    return std::nullopt;
}

void QuorelPlatformPlugin::EmitInterruption(const char* name, std::function<void()> delivered) {
    // During shutdown nothing is sent to the channel, but delivered still runs so a waiting
    // suspend is not held back.
    if (shuttingDown_.load()) {
        if (delivered) {
            delivered();
        }
        return;
    }
    // delivered runs when any response arrives, error or not.
    platformChannel_.invokeMethod("onInterruption", EncodableValue(name),
                                  [delivered = std::move(delivered)](MethodResponse) {
                                      if (delivered) {
                                          delivered();
                                      }
                                  });
}

void QuorelPlatformPlugin::HandleMediaScanCall(const MethodCall& call,
                                               std::unique_ptr<MethodResult> result) {
    const std::string& method = call.method;
    if (method == "defaultFolders") {
        EncodableList folders;
        // Each folder becomes a string value, keeping the Music, Videos, Downloads order.
        for (auto& folder : DefaultMediaFolders()) {
            folders.emplace_back(std::move(folder));
        }
        result->success(EncodableValue(std::move(folders)));
        return;
    }
    if (method == "openMedia" || method == "revealMedia") {
        // Left empty unless the arguments are a map with a string under "locator"; openOrReveal
        // turns an empty one into an open_arguments error.
        std::optional<std::string> locator;
        if (const auto* map = call.arguments ? call.arguments->getIf<EncodableMap>() : nullptr) {
            const auto* value = quorel::toolkit::findKey(*map, "locator");
            if (const auto* text = value != nullptr ? value->getIf<std::string>() : nullptr) {
                locator = *text;
            }
        }
        std::shared_ptr<MethodResult> answer(std::move(result));
        mediaOpener_->openOrReveal(
            method == "openMedia" ? MediaOpener::Kind::open : MediaOpener::Kind::reveal, locator,
            [answer](MethodResponse response) { answer->respond(response); });
        return;
    }
    result->notImplemented();
}

} // namespace quorel_platform
