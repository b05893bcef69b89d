/*
 * Formats a failure for notices and error fields. The pointer form rethrows to reach the
 * exception, and the reference form picks the text by its dynamic type.
 */
#include "session/failure_text.h"

#include "quorel_audio/audio_exception.h"
#include "shared/failure.h"

namespace quorel::session {

QString failureText(const std::exception& failure) {
    // Checked before Failure, so an object of both types shows only its engine text.
    if (const auto* audio = dynamic_cast<const quorel::audio::AudioException*>(&failure)) {
        return QString::fromStdString(audio->error());
    }
    if (dynamic_cast<const quorel::Failure*>(&failure)) {
        return QString::fromUtf8(failure.what());
    }
    return QStringLiteral("Exception: ") + QString::fromUtf8(failure.what());
}

QString failureText(const std::exception_ptr& failure) {
    // A null pointer gives an empty text and is never rethrown.
    if (!failure) {
        return QString();
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return failureText(e);
    } catch (...) {
        return QStringLiteral("Exception: unknown failure");
    }
}

} // namespace quorel::session
