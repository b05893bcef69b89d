/*
 * Runs the engine's blocking probe in a worker and turns its JSON answer into MediaInfo or an
 * AudioException. Conversions start synchronously, and each job the engine creates is handed to a
 * NativeConversion that owns and watches it.
 */
#include "quorel_audio/native_media.h"

#include "quorel_audio/audio_exception.h"
#include "quorel_audio/native_worker.h"

namespace quorel::audio {

QCoro::Task<MediaInfo> NativeMedia::probe(QString path, bool verifyDecode) {
    EngineLibrary* library = &library_;
    // Copied into a std::string so that the worker holds its own text.
    std::string file = path.toStdString();
    auto work = [library, file, verifyDecode] {
        EngineJson document =
            readEngineJson(*library, library->qr_probe(file.c_str(), verifyDecode ? 1 : 0));
        auto error = document.find("error");
        // A null error field counts as no error.
        if (error != document.end() && !error->is_null()) {
            if (!error->is_string()) {
                // Only a text can be shown; anything else is a malformed document.
                requireText(document, "error");
            }
            throw AudioException(error->get<std::string>());
        }
        return MediaInfo::fromJson(document);
    };
    QCoro::Task<MediaInfo> probing = inWorker(std::move(work));
    co_return co_await probing;
}

std::unique_ptr<NativeConversion> NativeMedia::convert(QString source, QString target) {
    const std::string from = source.toStdString();
    const std::string to = target.toStdString();
    QrConversionJob* job = library_.qr_convert(from.c_str(), to.c_str());
    // A null job means the engine refused the conversion, so there is nothing to release.
    if (job == nullptr) {
        throw AudioException("转换目标必须是尚不存在的独立文件");
    }
    return std::make_unique<NativeConversion>(library_, job, conversionTiming_);
}

} // namespace quorel::audio
