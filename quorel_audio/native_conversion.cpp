/*
 * Follows one conversion job with a detached coroutine that shares a Watch with the
 * NativeConversion object through a shared_ptr, so the job, its progress and its promise stay
 * alive after the object is gone. The watch sleeps for the poll interval, reads the job's status
 * document, records its progress, and stops on state 1, or fails on state 2 or 3 with the
 * document's error text. It then marks itself finished, destroys the job in a worker, and only
 * after that settles the future behind done().
 */
#include "quorel_audio/native_conversion.h"

#include "quorel_audio/audio_exception.h"
#include "quorel_audio/engine_json.h"
#include "quorel_audio/native_worker.h"

#include <QDebug>
#include <QPromise>
#include <qcoro/qcorotimer.h>

namespace quorel::audio {

// Progress and finished are written only by the watch coroutine and read by the accessors; outcome
// is started by the constructor and finished once by the watch.
struct NativeConversion::Watch {
    EngineLibrary& library;
    QrConversionJob* job;
    Timing timing;
    double progress = 0;
    bool finished = false;
    QPromise<void> outcome;
};

namespace {

// jobFailed is set before throwing, so the catch can tell an error the job reported from a status
// read or parse failure.
enum class Ending { success, jobFailed, unreadable };

QCoro::Task<void> watch(std::shared_ptr<NativeConversion::Watch> state) {
    std::exception_ptr failure;
    Ending ending = Ending::success;
    try {
        for (;;) {
            // The sleep comes first, so the first status read happens one poll interval after
            // construction (80 ms by default).
            QCoro::Task<void> pause = QCoro::sleepFor(state->timing.poll);
            co_await pause;
            EngineJson document =
                readEngineJson(state->library, state->library.qr_conversion_status(state->job));
            const double progress = requireNumber(document, "progress");
            const int64_t jobState = requireInt64(document, "state");
            state->progress = progress;
            // Any state other than 1, 2 or 3 keeps the loop polling.
            if (jobState == 1) {
                break;
            }
            if (jobState == 2 || jobState == 3) {
                std::string error = requireText(document, "error");
                ending = Ending::jobFailed;
                throw AudioException(error);
            }
        }
    } catch (...) {
        // The failure is kept rather than rethrown so that the job is still destroyed before
        // anyone sees the outcome.
        failure = std::current_exception();
        if (ending != Ending::jobFailed) {
            ending = Ending::unreadable;
        }
    }
    // Set before the destroy, so cancel() no longer calls into a job that is about to be
    // destroyed.
    state->finished = true;
    try {
        QrConversionJob* job = state->job;
        EngineLibrary* library = &state->library;
        // A job whose status cannot be read may still be converting: stop it first, or the
        // destroy would wait for the whole conversion.
        const bool cancelFirst = ending == Ending::unreadable;
        auto work = [library, job, cancelFirst] {
            if (cancelFirst) {
                library->qr_conversion_cancel(job);
            }
            library->qr_conversion_destroy(job);
        };
        QCoro::Task<void> destroying = inWorker(std::move(work));
        co_await destroying;
    } catch (const std::exception& destroyFailure) {
        // A release failure is only logged; the outcome still reflects how the job itself ended.
        qWarning() << "Unable to release conversion job:" << destroyFailure.what();
    }
    if (failure) {
        // The exception must be set before finish(); finish() alone leaves done() successful.
        state->outcome.setException(failure);
    }
    state->outcome.finish();
}

} // namespace

NativeConversion::NativeConversion(EngineLibrary& library, QrConversionJob* job)
    : NativeConversion(library, job, Timing{}) {}

NativeConversion::NativeConversion(EngineLibrary& library, QrConversionJob* job, Timing timing)
    : watch_(std::make_shared<Watch>(Watch{library, job, timing, 0, false, {}})) {
    // Started here, so done() hands out a running future even before the first poll.
    watch_->outcome.start();
    // Runs on without anyone awaiting it; everything it raises ends in `done`.
    QCoro::Task<void> detached = watch(watch_);
}

double NativeConversion::progress() const {
    return watch_->progress;
}

bool NativeConversion::finished() const {
    return watch_->finished;
}

QFuture<void> NativeConversion::done() const {
    return watch_->outcome.future();
}

void NativeConversion::cancel() {
    if (!watch_->finished) {
        watch_->library.qr_conversion_cancel(watch_->job);
    }
}

} // namespace quorel::audio
