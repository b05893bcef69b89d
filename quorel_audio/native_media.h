#pragma once

// Asynchronous front ends of the engine's probe and conversion exports.

#include "quorel_audio/engine_library.h"
#include "quorel_audio/media_info.h"
#include "quorel_audio/native_conversion.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace quorel::audio {

class NativeMedia {
public:
    explicit NativeMedia(EngineLibrary& library = EngineLibrary::program(),
                         NativeConversion::Timing conversionTiming = {})
        : library_(library), conversionTiming_(conversionTiming) {}

    // In a worker; fails with AudioException carrying the engine's text.
    QCoro::Task<MediaInfo> probe(QString path, bool verifyDecode = false);
    // Throws AudioException "转换目标必须是尚不存在的独立文件" when the engine refuses the job.
    std::unique_ptr<NativeConversion> convert(QString source, QString target);

private:
    EngineLibrary& library_;
    NativeConversion::Timing conversionTiming_;
};

} // namespace quorel::audio
