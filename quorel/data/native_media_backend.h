#pragma once

#include <memory>
#include <string>

#include <QVariantMap>

#include "data/media_backend.h"
#include "quorel_audio/native_media.h"

namespace quorel {
class QuorelPlatform;
}

namespace quorel::data {

// Inspection and conversion through the engine, with the platform plug-in's system decoder for
// the files the engine cannot read: it inspects them and decodes them into a WAV file beside the
// conversion target ("<target>.source.wav"), which the engine then converts and which is deleted
// afterwards.
class NativeMediaBackend : public MediaBackend {
public:
    explicit NativeMediaBackend(quorel::QuorelPlatform& platform,
                                quorel::audio::NativeMedia media = quorel::audio::NativeMedia());

    QCoro::Task<AudioMetadata> inspect(std::string path, bool verifyDecode) override;
    QCoro::Task<> convert(std::string source, std::string target,
                          std::shared_ptr<ConversionToken> token,
                          std::function<void(double)> onProgress) override;

    // The plug-in's inspection answer as metadata; numbers that are missing, not numbers, not
    // finite or out of range become 0.
    static AudioMetadata fromPlatformInspection(const QVariantMap& answer);

private:
    QCoro::Task<> extract(std::string source, std::string wav,
                          std::shared_ptr<ConversionToken> token);
    QCoro::Task<> runEngineJob(std::string input, std::string target,
                               std::shared_ptr<ConversionToken> token,
                               std::function<void(double)> onProgress);

    quorel::QuorelPlatform& platform_;
    quorel::audio::NativeMedia media_;
};

} // namespace quorel::data
