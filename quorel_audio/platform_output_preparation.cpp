/*
 * Adapts the platform client's QVariant tokens to optional integers. Begin yields a token only
 * when the answer is non-null and converts to an integer. End sends an empty QVariant when there
 * is no token.
 */
#include "quorel_audio/platform_output_preparation.h"

#include "quorel_platform.h"

#include <QVariant>

namespace quorel::audio {

QCoro::Task<std::optional<int64_t>> PlatformOutputPreparation::beginNativeOutputPreparation() {
    QCoro::Task<QVariant> beginning = platform_.beginNativeOutputPreparation();
    const QVariant token = co_await beginning;
    bool isInteger = false;
    const qlonglong value = token.toLongLong(&isInteger);
    if (token.isNull() || !isInteger) {
        co_return std::nullopt;
    }
    co_return int64_t(value);
}

QCoro::Task<void>
PlatformOutputPreparation::endNativeOutputPreparation(std::optional<int64_t> token, bool success) {
    QVariant value = token ? QVariant(qlonglong(*token)) : QVariant();
    QCoro::Task<void> ending = platform_.endNativeOutputPreparation(std::move(value), success);
    co_await ending;
}

} // namespace quorel::audio
