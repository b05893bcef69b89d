/*
 * Inspects and converts audio through the engine (media_), falling back to the platform plug-in
 * for files the engine cannot read. inspect tries the engine probe first and asks the plug-in only
 * when that probe failed without decode verification. convert probes the source, has the plug-in
 * extract a WAV when the probe failed, then runs an engine job while a timer polls its progress.
 * The ConversionToken's onCancel is pointed at whichever step is running and cleared when it ends,
 * and a cancelled token turns any outcome of a step into ConversionCancelled.
 */
#include "data/native_media_backend.h"

#include <cmath>
#include <limits>
#include <system_error>
#include <unistd.h>

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QMetaType>
#include <QTimer>

#include "data/library_errors.h"
#include "quorel_platform.h"

namespace quorel::data {

namespace {

// Progress is polled from the running engine job at this period, a little over six times a second.
constexpr std::chrono::milliseconds kProgressInterval{160};

// Halves away from zero; 0 for anything that is not a finite value within 0..INT64_MAX.
int64_t roundedNonNegative(double value) {
    if (!std::isfinite(value) || value < 0) {
        return 0;
    }
    const double rounded = std::round(value);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (rounded >= 9223372036854775808.0) {
        return 0;
    }
    return static_cast<int64_t>(rounded);
}

// Only integer and floating variant types count as numbers; a string such as "44100" yields
// nullopt, so the field reads as missing.
std::optional<double> numberOf(const QVariantMap& map, const char* key) {
    const auto it = map.find(QString::fromLatin1(key));
    if (it == map.end()) {
        return std::nullopt;
    }
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return it->toDouble();
    default:
        return std::nullopt;
    }
}

// Drops the fraction; 0 for missing, non-finite, negative or too large values.
int64_t wholeNumber(const QVariantMap& map, const char* key) {
    const auto value = numberOf(map, key);
    if (!value || !std::isfinite(*value) || *value < 0 || *value >= 9223372036854775808.0) {
        return 0;
    }
    // The fraction is dropped, not rounded: 48000.7 becomes 48000.
    return static_cast<int64_t>(std::trunc(*value));
}

// Runs a fire-and-forget step whose failure can only be logged.
void cancelExtractionDetached(quorel::QuorelPlatform& platform) {
    // The coroutine catches its own failure because nobody awaits the task it returns; a failed
    // cancel is only logged.
    auto run = [](quorel::QuorelPlatform& target) -> QCoro::Task<> {
        try {
            QCoro::Task<> cancelling = target.cancelMediaExtraction();
            co_await cancelling;
        } catch (const std::exception& failure) {
            qWarning() << "Cannot cancel the media extraction:" << failure.what();
        }
    };
    QCoro::Task<> detached = run(platform);
}

} // namespace

NativeMediaBackend::NativeMediaBackend(quorel::QuorelPlatform& platform,
                                       quorel::audio::NativeMedia media)
    : platform_(platform), media_(media) {}

// Numbers go through wholeNumber and duration through rounding: durationSeconds 3.2415 gives
// 3241.5 ms, rounded to 3242. A codec that is not a string is left empty, and verified stays false
// for any plug-in answer.
AudioMetadata NativeMediaBackend::fromPlatformInspection(const QVariantMap& answer) {
    AudioMetadata metadata;
    const auto codec = answer.find(QStringLiteral("codec"));
    if (codec != answer.end() && codec->typeId() == QMetaType::QString) {
        metadata.codec = codec->toString().toStdString();
    }
    metadata.sampleRate = wholeNumber(answer, "sampleRate");
    metadata.channels = wholeNumber(answer, "channels");
    metadata.bitsPerSample = wholeNumber(answer, "bitsPerSample");
    const auto seconds = numberOf(answer, "durationSeconds");
    metadata.durationMs = seconds ? roundedNonNegative(*seconds * 1000.0) : 0;
    metadata.verified = false;
    return metadata;
}

// With verifyDecode the engine's failure propagates and the plug-in is never asked; without it a
// failed probe leaves info empty and falls through to the plug-in.
QCoro::Task<AudioMetadata> NativeMediaBackend::inspect(std::string path, bool verifyDecode) {
    std::optional<quorel::audio::MediaInfo> info;
    try {
        QCoro::Task<quorel::audio::MediaInfo> probing =
            media_.probe(QString::fromStdString(path), verifyDecode);
        info = co_await probing;
    } catch (...) {
        if (verifyDecode) {
            throw;
        }
    }
    if (info) {
        AudioMetadata metadata;
        metadata.codec = info->codec;
        metadata.sampleRate = info->sampleRate;
        metadata.channels = info->channels;
        metadata.bitsPerSample = info->bitsPerSample;
        // Duration is totalFrames / sampleRate in milliseconds, rounded: 441000 frames at 44100 Hz
        // give 10000 ms. A zero sample rate gives 0 instead of a division by zero.
        metadata.durationMs =
            info->sampleRate > 0
                ? roundedNonNegative(static_cast<double>(info->totalFrames) /
                                     static_cast<double>(info->sampleRate) * 1000.0)
                : 0;
        metadata.verified = info->verified;
        co_return metadata;
    }
    // Reached only when the engine probe threw and verifyDecode was false.
    QCoro::Task<QVariantMap> asking = platform_.inspectMedia(QString::fromStdString(path));
    const QVariantMap answer = co_await asking;
    co_return fromPlatformInspection(answer);
}

QCoro::Task<> NativeMediaBackend::extract(std::string source, std::string wav,
                                          std::shared_ptr<ConversionToken> token) {
    // Cancelling during extraction asks the plug-in to stop without waiting for it; the callback
    // captures this, so the backend must outlive the extraction.
    token->onCancel = [this] { cancelExtractionDetached(platform_); };
    std::exception_ptr failure;
    try {
        QCoro::Task<> extracting =
            platform_.extractAudio(QString::fromStdString(source), QString::fromStdString(wav));
        co_await extracting;
    } catch (...) {
        // The failure is held instead of rethrown so that onCancel is cleared on every path first.
        failure = std::current_exception();
    }
    token->onCancel = nullptr;
    // Cancellation wins over any failure: an extraction that ended in an error after a cancel
    // still reports ConversionCancelled.
    if (token->cancelled) {
        throw ConversionCancelled();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> NativeMediaBackend::runEngineJob(std::string input, std::string target,
                                               std::shared_ptr<ConversionToken> token,
                                               std::function<void(double)> onProgress) {
    std::unique_ptr<quorel::audio::NativeConversion> conversion =
        media_.convert(QString::fromStdString(input), QString::fromStdString(target));
    // The raw pointer serves the cancel callback and the timer; the unique_ptr keeps the
    // conversion alive until the coroutine ends.
    quorel::audio::NativeConversion* job = conversion.get();
    token->onCancel = [job] { job->cancel(); };
    // A token cancelled before the job existed still stops the job at once.
    if (token->cancelled) {
        job->cancel();
    }
    std::exception_ptr failure;
    {
        // Declared after the conversion, so it stops and dies before the conversion does.
        QTimer progress;
        progress.setInterval(kProgressInterval);
        // The listener is captured by reference; the parameter outlives the timer, which dies at
        // the end of the block. A throwing listener is logged so it cannot end the conversion.
        QObject::connect(&progress, &QTimer::timeout, [job, &onProgress] {
            try {
                onProgress(job->progress());
            } catch (const std::exception& error) {
                qWarning() << "Conversion progress listener failed:" << error.what();
            }
        });
        progress.start();
        try {
            QFuture<void> done = job->done();
            co_await done;
        } catch (...) {
            failure = std::current_exception();
        }
        progress.stop();
        // Cleared inside the block while the job is still alive, so a late cancel never reaches a
        // destroyed conversion.
        token->onCancel = nullptr;
    }
    if (token->cancelled) {
        throw ConversionCancelled();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // The final 1.0 is reported only on success, even if the last poll showed less.
    onProgress(1.0);
}

QCoro::Task<> NativeMediaBackend::convert(std::string source, std::string target,
                                          std::shared_ptr<ConversionToken> token,
                                          std::function<void(double)> onProgress) {
    // The probe, without decode verification, only decides whether the engine reads the source
    // directly; its result is ignored.
    bool engineReads = false;
    try {
        QCoro::Task<quorel::audio::MediaInfo> probing =
            media_.probe(QString::fromStdString(source), false);
        co_await probing;
        engineReads = true;
    } catch (...) {
        engineReads = false;
    }
    // The WAV sits beside the target: "out.flac" gives "out.flac.source.wav".
    const std::string wav = target + ".source.wav";
    bool usedWav = false;
    std::exception_ptr failure;
    try {
        std::string input = source;
        if (!engineReads) {
            // Cancellation is checked before each step so a cancel between steps never starts the
            // next one.
            if (token->cancelled) {
                throw ConversionCancelled();
            }
            input = wav;
            usedWav = true;
            QCoro::Task<> extracting = extract(source, wav, token);
            co_await extracting;
        }
        if (token->cancelled) {
            throw ConversionCancelled();
        }
        QCoro::Task<> converting = runEngineJob(input, target, token, onProgress);
        co_await converting;
    } catch (...) {
        failure = std::current_exception();
    }
    token->onCancel = nullptr;
    // The WAV is removed on every outcome, also after a failure or cancel. ENOENT, for instance
    // when extraction never created it, is accepted, and a delete error is thrown only when
    // nothing failed earlier, so the first failure is the one reported.
    if (usedWav && ::unlink(wav.c_str()) != 0 && errno != ENOENT && !failure) {
        throw FileSystemException(
            std::string("Cannot delete file: ") + std::generic_category().message(errno), wav);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace quorel::data
