/*
 * Wraps one engine handle. A prepare runs as a queued step on chain_, whose blocking call runs in
 * a worker, and then polls status until the engine is ready. Every prepare, stop and dispose
 * raises generation_, so an older prepare sees it was overtaken and fails. taskId_ is set only
 * when a prepare's step finishes without being overtaken, and that is how statuses are tagged.
 * dispose queues the destroy and ends the status stream.
 */
#include "quorel_audio/native_audio_engine.h"

#include "quorel_audio/audio_exception.h"
#include "quorel_audio/native_worker.h"
#include "shared/failure.h"

#include <QDebug>
#include <QMetaMethod>
#include <QPointer>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>

namespace quorel::audio {

namespace {

// In a worker: the reason the engine gives for a failed prepare.
std::string preparationError(EngineLibrary& library, void* handle) {
    // Runs only after a prepare call has failed. A document with no error text gives an empty
    // message.
    EngineJson document = readEngineJson(library, library.qr_status(handle));
    return AudioStatus::fromJson(document, std::nullopt).error.value_or(std::string());
}

} // namespace

NativeAudioEngine::NativeAudioEngine(EngineLibrary& library)
    : NativeAudioEngine(library, Timing{}) {}

NativeAudioEngine::NativeAudioEngine(EngineLibrary& library, Timing timing)
    : library_(library), timing_(timing) {
    handle_ = library_.qr_create();
    if (handle_ == nullptr) {
        throw AudioException("无法创建音频内核");
    }
    // The timer runs from construction on; tick skips reading while nothing is connected to
    // statusRead.
    timer_.setInterval(timing_.statusInterval);
    connect(&timer_, &QTimer::timeout, this, &NativeAudioEngine::tick);
    timer_.start();
}

NativeAudioEngine::~NativeAudioEngine() {
    if (!disposed_) {
        // Nobody disposed us: the destroy still has to wait for the chain, so it runs detached.
        try {
            // dispose marks the engine disposed, interrupts it and stops the timer before it first
            // waits. The try keeps any throw out of the destructor.
            QCoro::Task<void> detached = dispose();
        } catch (...) {
        }
    }
}

void NativeAudioEngine::checkAlive() const {
    if (disposed_) {
        throw Failure(FailureKind::StateError, "Audio engine has been disposed");
    }
}

AudioStatus NativeAudioEngine::status() {
    checkAlive();
    EngineJson document = readEngineJson(library_, library_.qr_status(handle_));
    return AudioStatus::fromJson(document, taskId_);
}

int64_t NativeAudioEngine::audioPort() {
    return status().audioPort;
}

QCoro::Task<void> NativeAudioEngine::prepareLocal(QString path, QString sessionId, QString taskId) {
    checkAlive();
    std::string copyPath = path.toStdString();
    std::string session = sessionId.toStdString();
    std::string task = taskId.toStdString();
    // The strings are owned by the closure, so the pointers handed to the engine stay valid inside
    // the worker.
    std::function<int32_t(EngineLibrary&, void*)> call = [copyPath, session, task](
                                                             EngineLibrary& library, void* handle) {
        return library.qr_prepare_local(handle, copyPath.c_str(), session.c_str(), task.c_str(), 0);
    };
    QCoro::Task<void> preparing = prepare(std::move(call), task);
    co_await preparing;
}

QCoro::Task<void> NativeAudioEngine::prepareRemote(QString host, int port, QString sessionId,
                                                   QString taskId) {
    checkAlive();
    if (port < 1 || port > 65535) {
        throw Failure(FailureKind::RangeError,
                      "port: Invalid value: Not in inclusive range 1..65535: " +
                          std::to_string(port));
    }
    std::string address = host.toStdString();
    std::string session = sessionId.toStdString();
    std::string task = taskId.toStdString();
    std::function<int32_t(EngineLibrary&, void*)> call =
        [address, port, session, task](EngineLibrary& library, void* handle) {
            return library.qr_prepare_remote(handle, address.c_str(), int32_t(port),
                                             session.c_str(), task.c_str());
        };
    QCoro::Task<void> preparing = prepare(std::move(call), task);
    co_await preparing;
}

QCoro::Task<void> NativeAudioEngine::prepare(std::function<int32_t(EngineLibrary&, void*)> call,
                                             std::string taskId) {
    // For example, a prepare takes generation 1 and a stop raises it to 2 before the step runs.
    // The step then sees 2 != 1 and throws without calling the engine.
    const uint64_t generation = ++generation_;
    taskId_.reset();
    QPointer<NativeAudioEngine> self(this);
    // The worker closure gets only the library and the handle, never this.
    EngineLibrary* library = &library_;
    void* handle = handle_;
    auto step = [self, generation, library, handle, call]() -> QCoro::Task<void> {
        // Overtaken while queued: a stale prepare must not open ports and devices.
        if (!self || self->disposed_ || self->generation_ != generation) {
            throw AudioException("音频准备已取消");
        }
        auto work = [library, handle, call] {
            if (call(*library, handle) != 0) {
                throw AudioException(preparationError(*library, handle));
            }
        };
        QCoro::Task<void> worker = inWorker(std::move(work));
        co_await worker;
    };
    QCoro::Task<void> queued = chain_.enqueue(std::move(step));
    co_await queued;
    // The engine may have been destroyed while the chain ran this step.
    if (!self) {
        throw AudioException("音频准备已取消");
    }
    // If a stop or a newer prepare came in the meantime, taskId_ stays empty, so its statuses are
    // not tagged with this task.
    if (generation_ == generation) {
        taskId_ = std::move(taskId);
    }
    QCoro::Task<void> waiting = waitReady(generation);
    co_await waiting;
}

QCoro::Task<void> NativeAudioEngine::waitReady(uint64_t generation) {
    QPointer<NativeAudioEngine> self(this);
    // With the default timing this allows 25 s of 30 ms polls, about 830 status reads.
    const auto deadline = std::chrono::steady_clock::now() + timing_.readyTimeout;
    while (self && !disposed_ && generation_ == generation) {
        AudioStatus current = status();
        if (current.state == AudioState::ready) {
            co_return;
        }
        if (current.state == AudioState::failed) {
            throw AudioException(current.error.value_or("音频准备失败"));
        }
        // On timeout the engine is stopped before the failure is thrown, so it does not stay
        // preparing. That stop also raises the generation.
        if (std::chrono::steady_clock::now() > deadline) {
            QCoro::Task<void> stopping = stop();
            co_await stopping;
            throw AudioException("音频准备超时");
        }
        QCoro::Task<void> pause = QCoro::sleepFor(timing_.readyPoll);
        co_await pause;
    }
    // Reached when the object is gone or disposed, or when another prepare or a stop has raised
    // the generation.
    throw AudioException("音频准备已取消");
}

void NativeAudioEngine::scheduleStart(int64_t startTimeUs) {
    checkAlive();
    // Any nonzero result throws; the engine's status is not read for a reason here.
    if (library_.qr_schedule(handle_, startTimeUs) != 0) {
        throw AudioException("设备未就绪或预约开始时间已经过期");
    }
}

void NativeAudioEngine::setOutput(AudioChannel channel, bool muted, double volume) {
    checkAlive();
    // NaN compares false both ways; it must not reach the engine as a volume either.
    const double clamped = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
    // The channel goes to the engine as its enum index, and muted goes as 1 or 0.
    library_.qr_output(handle_, clamped, int32_t(channel), muted ? 1 : 0);
}

QCoro::Task<void> NativeAudioEngine::stop() {
    checkAlive();
    // Raising the generation makes a running waitReady exit and makes a queued prepare step throw.
    ++generation_;
    taskId_.reset();
    // Before the queued stop, so that a prepare blocked in a worker returns early.
    library_.qr_interrupt(handle_);
    EngineLibrary* library = &library_;
    void* handle = handle_;
    auto step = [library, handle]() -> QCoro::Task<void> {
        auto work = [library, handle] { library->qr_stop(handle); };
        QCoro::Task<void> worker = inWorker(std::move(work));
        co_await worker;
    };
    // The stop waits behind any prepare already on the chain.
    QCoro::Task<void> queued = chain_.enqueue(std::move(step));
    co_await queued;
}

QCoro::Task<void> NativeAudioEngine::dispose() {
    // A second dispose returns at once.
    if (disposed_) {
        co_return;
    }
    disposed_ = true;
    ++generation_;
    taskId_.reset();
    library_.qr_interrupt(handle_);
    timer_.stop();
    QPointer<NativeAudioEngine> self(this);
    EngineLibrary* library = &library_;
    void* handle = handle_;
    auto step = [library, handle]() -> QCoro::Task<void> {
        auto work = [library, handle] { library->qr_destroy(handle); };
        QCoro::Task<void> worker = inWorker(std::move(work));
        co_await worker;
    };
    QCoro::Task<void> queued = chain_.enqueue(std::move(step));
    co_await queued;
    // handle_ is cleared and statusesClosed is emitted only after the destroy has finished, and
    // only if the object still exists.
    if (self) {
        handle_ = nullptr;
        closed_ = true;
        emit statusesClosed();
    }
}

void NativeAudioEngine::tick() {
    // Without a listener, no status is read at all.
    if (disposed_ || !isSignalConnected(QMetaMethod::fromSignal(&NativeAudioEngine::statusRead))) {
        return;
    }
    // Nothing may escape a timer; the next tick reads again.
    try {
        emit statusRead(status());
    } catch (const std::exception& failure) {
        qWarning() << "Unable to read audio status:" << failure.what();
    }
}

} // namespace quorel::audio
