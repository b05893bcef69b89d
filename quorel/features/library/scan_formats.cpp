/*
 * Formats the scan page's texts: byte sizes in binary units, minute and second durations, the
 * summary line of an import, and one failure message chosen by the type of a rethrown exception.
 * These are free functions with no shared state, and the two fallback messages sit in the
 * anonymous namespace.
 */
#include "features/library/scan_formats.h"

#include "app/components/format_fixed.h"
#include "data/library_errors.h"
#include "platform_channel_error.h"

namespace quorel::features::library {

namespace {

constexpr const char* kChannelDefault = "无法读取本机媒体，请重试或手动选择文件。";
constexpr const char* kGeneral = "无法完成操作，请检查文件权限或剩余空间后重试。";

} // namespace

QString scanBytes(int64_t bytes) {
    constexpr int64_t kKilo = 1024;
    constexpr int64_t kMega = 1024 * 1024;
    constexpr int64_t kGiga = 1024 * 1024 * 1024;
    // The thresholds are binary. 1536 bytes falls in the second branch, and 1536 / 1024 = 1.5
    // gives "1.5 KB". Negative sizes are below 1024, so they print as plain bytes.
    if (bytes < kKilo) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    if (bytes < kMega) {
        return app::formatFixed(double(bytes) / kKilo, 1) + QStringLiteral(" KB");
    }
    if (bytes < kGiga) {
        return app::formatFixed(double(bytes) / kMega, 1) + QStringLiteral(" MB");
    }
    // There is no larger unit, so 2 TiB reads "2048.00 GB".
    return app::formatFixed(double(bytes) / kGiga, 2) + QStringLiteral(" GB");
}

QString scanDuration(int64_t milliseconds) {
    // Integer division truncates, so 65999 ms is 65 s and reads "1:05". A negative input keeps its
    // sign in the minutes and clamps the seconds to 00: -61000 ms reads "-1:00".
    const int64_t seconds = milliseconds / 1000;
    const int64_t remainder = seconds % 60;
    return QString::number(seconds / 60) + u':' +
           QStringLiteral("%1").arg(remainder < 0 ? 0 : remainder, 2, 10, QChar(u'0'));
}

QString importSummary(const data::MediaImportResult& result) {
    QString text;
    if (result.stopped) {
        text += QString::fromUtf8("已停止，");
    }
    text += QString::fromUtf8("已加入 %1 项").arg(result.imported);
    // A count of zero leaves its part out entirely.
    if (result.duplicates >= 1) {
        text += QString::fromUtf8(" · 跳过重复 %1 项").arg(result.duplicates);
    }
    if (result.failed >= 1) {
        text += QString::fromUtf8(" · 失败 %1 项").arg(result.failed);
    }
    return text;
}

QString scanFailureText(const std::exception_ptr& failure) {
    try {
        // Rethrowing lets the catch clauses sort the failure by type. A null pointer skips them
        // and falls through to the general advice.
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const quorel::PlatformChannelError& error) {
        // No plug-in at all is not an answer of the platform.
        if (error.code() == "unimplemented") {
            return QString::fromUtf8(kGeneral);
        }
        return QString::fromUtf8(error.message().empty() ? kChannelDefault
                                                         : error.message().c_str());
    } catch (const data::FormatException& error) {
        // Format errors carry their own user-facing text, which is shown as it is.
        return QString::fromStdString(error.message());
    } catch (...) {
    }
    return QString::fromUtf8(kGeneral);
}

} // namespace quorel::features::library
