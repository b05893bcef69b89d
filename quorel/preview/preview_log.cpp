/*
 * Turns a captured exception into one line of text and writes it to the debug log, for preview
 * failures that are logged but never shown to the user.
 */
#include "preview/preview_log.h"

#include "data/library_errors.h"
#include "preview/preview_source_failure.h"
#include "quorel_audio/audio_exception.h"
#include "quorel_audio/preview_audio_exception.h"
#include "shared/failure.h"

#include <QDebug>

namespace quorel::preview {

// Handlers are tried in order, so the first listed type that matches wins. Failure and
// LibraryFailure give their what() unchanged, any other std::exception gets an "Exception: "
// prefix, and a throw of a non-exception gets a fixed text.
std::string failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const quorel::audio::PreviewAudioException& error) {
        return "PreviewAudioException: " + error.message();
    } catch (const quorel::audio::AudioException& error) {
        return "AudioException: " + error.error();
    } catch (const PreviewSourceFailure& error) {
        return "PreviewSourceFailure: " + error.message();
    } catch (const quorel::Failure& error) {
        return error.what();
    } catch (const quorel::data::LibraryFailure& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("Exception: ") + error.what();
    } catch (...) {
        return "Exception: unknown failure";
    }
}

void logPreviewFailure(const char* prefix, const std::exception_ptr& failure) {
    // noquote keeps the message from being wrapped in quotes and escaped in the log.
    qDebug().noquote() << QString::fromStdString(prefix + failureText(failure));
}

} // namespace quorel::preview
