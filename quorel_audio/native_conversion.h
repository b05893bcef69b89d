#pragma once

// One running conversion job, followed by polling its status every 80 ms until it ends; the job
// is then destroyed (in a worker, the export waits for the job's thread) before `done` completes.

#include "quorel_audio/engine_library.h"

#include <QFuture>

#include <chrono>
#include <memory>

namespace quorel::audio {

class NativeConversion {
public:
    struct Timing {
        std::chrono::milliseconds poll{80};
    };

    // Takes ownership of a running job and begins watching it.
    NativeConversion(EngineLibrary& library, QrConversionJob* job);
    NativeConversion(EngineLibrary& library, QrConversionJob* job, Timing timing);
    NativeConversion(const NativeConversion&) = delete;
    NativeConversion& operator=(const NativeConversion&) = delete;
    // The watch goes on without this object and still destroys the job.
    ~NativeConversion() = default;

    // 0..1, as of the last poll.
    double progress() const;
    bool finished() const;
    // Completes when the job succeeded; fails with AudioException when it failed or was
    // cancelled, or with the parse failure when its status could not be read.
    QFuture<void> done() const;
    // Asks the running job to stop; does nothing once the watch has ended.
    void cancel();

    struct Watch;

private:
    std::shared_ptr<Watch> watch_;
};

} // namespace quorel::audio
