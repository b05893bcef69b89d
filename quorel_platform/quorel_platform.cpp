/*
 * Implements the application's side of the "quorel_platform" channel. Outgoing operations all pass
 * through invoke, which awaits the plug-in and throws PlatformChannelError on any failure;
 * argument maps come from small helpers, and results are converted with toVariant. Incoming
 * "onInterruption" calls are answered at once and re-emitted later as the interruption signal,
 * unless dispose has set closed_ by then.
 */
#include "quorel_platform.h"

#include "platform_channel_error.h"

#include <qcoro/qcorofuture.h>

namespace quorel {

using quorel::toolkit::EncodableMap;
using quorel::toolkit::EncodableValue;

namespace {

// Recursively converts a channel value into a QVariant: int64 becomes qlonglong, lists and
// string-keyed maps are converted element by element, and any other type, null included, gives an
// invalid QVariant.
QVariant toVariant(const EncodableValue& value) {
    const auto& v = value.variant();
    if (const auto* b = std::get_if<bool>(&v)) {
        return *b;
    }
    if (const auto* i = std::get_if<int32_t>(&v)) {
        return *i;
    }
    if (const auto* i = std::get_if<int64_t>(&v)) {
        return QVariant::fromValue<qlonglong>(*i);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        return *d;
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        return QString::fromStdString(*s);
    }
    if (const auto* list = std::get_if<quorel::toolkit::EncodableList>(&v)) {
        QVariantList out;
        for (const auto& item : *list) {
            out.push_back(toVariant(item));
        }
        return out;
    }
    if (const auto* map = std::get_if<EncodableMap>(&v)) {
        QVariantMap out;
        for (const auto& [key, item] : *map) {
            // Map entries whose key is not a string are dropped, so {1: "a", "b": 2} becomes {"b":
            // 2}.
            if (const auto* text = key.getIf<std::string>()) {
                out.insert(QString::fromStdString(*text), toVariant(item));
            }
        }
        return out;
    }
    return {};
}

EncodableValue text(const QString& s) {
    return EncodableValue(s.toStdString());
}

// Built outside the coroutines: GCC 12 mishandles array temporaries inside them.
EncodableValue entry1(const std::string& key, EncodableValue value) {
    return EncodableValue(EncodableMap{{EncodableValue(key), std::move(value)}});
}

EncodableValue entry2(const std::string& k1, EncodableValue v1, const std::string& k2,
                      EncodableValue v2) {
    return EncodableValue(
        EncodableMap{{EncodableValue(k1), std::move(v1)}, {EncodableValue(k2), std::move(v2)}});
}

const std::string kAcquire = "acquireAudioFocus";
const std::string kRelease = "releaseAudioFocus";
const std::string kActive = "setPlaybackActive";
const std::string kInspect = "inspectMedia";
const std::string kExtract = "extractAudio";
const std::string kCancel = "cancelMediaExtraction";

} // namespace

QuorelPlatform::QuorelPlatform(quorel::toolkit::BinaryMessenger& messenger, QObject* parent)
    : QObject(parent), channel_(messenger, "quorel_platform") {
    // Not awaited: a failure of "initialize" reports nothing.
    channel_.invokeMethod("initialize", std::nullopt, {});
    channel_.setMethodCallHandler([this](const quorel::toolkit::MethodCall& call,
                                         std::unique_ptr<quorel::toolkit::MethodResult> result) {
        // Every incoming call gets success, including unknown methods, missing arguments and
        // unrecognised names; only a known name leads to a signal.
        if (call.method == "onInterruption" && call.arguments) {
            if (const auto* name = call.arguments->getIf<std::string>()) {
                if (const auto value = platformInterruptionFromName(*name)) {
                    const PlatformInterruption v = *value;
                    // Queued, so the signal fires on a later loop turn after the handler has
                    // returned; closed_ is checked when it runs, so an interruption queued before
                    // dispose finishes is dropped.
                    QMetaObject::invokeMethod(
                        this,
                        [this, v]() {
                            if (!closed_) {
                                emit interruption(v);
                            }
                        },
                        Qt::QueuedConnection);
                }
            }
        }
        result->success();
    });
}

QuorelPlatform::~QuorelPlatform() {
    // Once closed_ is set, dispose has already cleared the handler; otherwise it is cleared here
    // so the channel no longer holds the lambda that captures this.
    if (!closed_) {
        channel_.setMethodCallHandler({});
    }
}

QCoro::Task<EncodableValue> QuorelPlatform::invoke(std::string method,
                                                   std::optional<EncodableValue> arguments) {
    const auto response = co_await channel_.invoke(method, std::move(arguments));
    if (!response.ok()) {
        throw PlatformChannelError(method, response);
    }
    co_return response.value;
}

QCoro::Task<bool> QuorelPlatform::acquireAudioFocus() {
    const auto value = co_await invoke(kAcquire, std::nullopt);
    // Only a boolean true counts as acquired; false, null or any other answer yields false.
    co_return value == EncodableValue(true);
}

QCoro::Task<void> QuorelPlatform::releaseAudioFocus() {
    co_await invoke(kRelease, std::nullopt);
}

QCoro::Task<void> QuorelPlatform::setPlaybackActive(bool active) {
    co_await invoke(kActive, entry1("active", EncodableValue(active)));
}

QCoro::Task<QVariantMap> QuorelPlatform::inspectMedia(QString path) {
    const auto value = co_await invoke(kInspect, entry1("path", text(path)));
    // A null answer gives an empty map, and a non-map answer also ends up empty because toMap of a
    // non-map variant is empty.
    co_return value.isNull() ? QVariantMap{} : toVariant(value).toMap();
}

QCoro::Task<void> QuorelPlatform::extractAudio(QString input, QString output) {
    co_await invoke(kExtract, entry2("input", text(input), "output", text(output)));
}

QCoro::Task<void> QuorelPlatform::cancelMediaExtraction() {
    co_await invoke(kCancel, std::nullopt);
}

QCoro::Task<bool> QuorelPlatform::resumeLocalAudioFocus() {
    co_return true;
}

QCoro::Task<bool> QuorelPlatform::acquirePreviewAudioFocus() {
    co_return true;
}

QCoro::Task<void> QuorelPlatform::releasePreviewAudioFocus() {
    co_return;
}

QCoro::Task<QVariant> QuorelPlatform::beginNativeOutputPreparation() {
    co_return QVariant();
}

QCoro::Task<void> QuorelPlatform::endNativeOutputPreparation(QVariant, bool) {
    co_return;
}

QCoro::Task<void> QuorelPlatform::dispose() {
    // The preview release completes locally, so only the channel release below can fail.
    co_await releasePreviewAudioFocus();
    std::exception_ptr failure;
    try {
        co_await releaseAudioFocus();
    } catch (...) {
        // The handler and the stream still go; the caller hears of the failure afterwards.
        failure = std::current_exception();
    }
    // closed_ keeps a second dispose from emitting closedChanged twice, though a repeated call
    // still sends releaseAudioFocus to the plug-in.
    if (!closed_) {
        channel_.setMethodCallHandler({});
        closed_ = true;
        emit closedChanged();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace quorel
