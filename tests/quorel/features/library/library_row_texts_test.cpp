// The row's texts and decisions as tables: status labels, format summary, durations, the
// subtitles, the action area by status x preview x play x form, column mode at its breakpoint
// and the in-group menu.

#include <gtest/gtest.h>

#include "features/library/library_row_layout.h"
#include "features/library/library_row_texts.h"

namespace quorel::features::library {
namespace {

using data::AudioMetadata;
using data::LibraryItem;
using data::LibraryStatus;

// Wraps UTF-8 literals as QString so that the Chinese expected texts compare as Qt strings.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

// Each item has the title 歌 and the original name 歌.flac, and no playablePath. A table row without
// metadata therefore falls back to that name. Status defaults to ready.
LibraryItem itemWith(std::optional<AudioMetadata> metadata,
                     LibraryStatus status = LibraryStatus::ready) {
    LibraryItem item;
    item.id = "i";
    item.title = "歌";
    item.originalName = "歌.flac";
    item.originalPath = "/data/library/originals/i.flac";
    item.status = status;
    item.metadata = std::move(metadata);
    return item;
}

TEST(LibraryRowTexts, StatusLabels) {
    // One row per status, seven in all. A status that has no row here is never checked.
    const std::vector<std::pair<LibraryStatus, const char*>> table = {
        {LibraryStatus::checking, "检测中"},    {LibraryStatus::needsConversion, "待转换"},
        {LibraryStatus::queued, "等待转换"},    {LibraryStatus::converting, "转换中"},
        {LibraryStatus::ready, "可播放"},       {LibraryStatus::failed, "转换失败"},
        {LibraryStatus::unavailable, "不可用"},
    };
    for (const auto& [status, label] : table) {
        EXPECT_EQ(statusLabel(status), u(label));
    }
}

TEST(LibraryRowTexts, FormatSummaryAndDurations) {
    struct Case {
        std::optional<AudioMetadata> metadata;
        const char* summary;
        const char* duration;
        const char* column;
    };
    // Read together, the expected texts set these rules. The codec is upper-cased. The rate is
    // shown in kHz with at most one decimal (48000 gives 48, 44100 gives 44.1). A bit depth of 0
    // is left out. Two channels read 双声道; any other count reads as "N 声道". Durations are truncated
    // to whole seconds (1999 ms gives 00:01). Minutes do not roll into hours (7500000 ms gives
    // 125:00). A duration of zero or below gives an empty text, and the column shows an em dash.
    const std::vector<Case> table = {
        {AudioMetadata{"flac", 48000, 2, 16, 61000, true}, "FLAC · 48 kHz · 16-bit · 双声道",
         "01:01", "01:01"},
        {AudioMetadata{"flac", 44100, 2, 24, 1999, true}, "FLAC · 44.1 kHz · 24-bit · 双声道",
         "00:01", "00:01"},
        {AudioMetadata{"mp3", 44100, 1, 0, 0, false}, "MP3 · 44.1 kHz · 1 声道", "", "—"},
        {AudioMetadata{"Opus", 22050, 6, 0, 7500000, false}, "OPUS · 22.1 kHz · 6 声道", "125:00",
         "125:00"},
        // 22.05 is a tie for one decimal: the number formatter rounds half away from zero.
        {AudioMetadata{"wav", 22050, 2, 8, -5, false}, "WAV · 22.1 kHz · 8-bit · 双声道", "", "—"},
        {std::nullopt, "歌.flac", "", "—"},
    };
    // Each row is checked through all three texts. The summary tags any failure because every
    // row's summary is different.
    for (const auto& c : table) {
        const LibraryItem item = itemWith(c.metadata);
        EXPECT_EQ(formatSummary(item), u(c.summary));
        EXPECT_EQ(durationText(item), u(c.duration)) << c.summary;
        EXPECT_EQ(durationColumnText(item), u(c.column)) << c.summary;
    }
}

TEST(LibraryRowTexts, SubtitlesAndDetails) {
    // A needsConversion item lasting 61000 ms, so the duration reads 01:01 and the status reads
    // 待转换.
    LibraryItem item =
        itemWith(AudioMetadata{"flac", 48000, 2, 16, 61000, true}, LibraryStatus::needsConversion);
    EXPECT_EQ(desktopSubtitle(item, u("晨间"), false), u("01:01 · 待转换 · 晨间 · FLAC"));
    // With the third argument true, the duration and status drop out and only the group and codec
    // stay.
    EXPECT_EQ(desktopSubtitle(item, u("晨间"), true), u("晨间 · FLAC"));
    // With no metadata, an empty group and the flag set, nothing is left, and no stray separator
    // is produced either.
    EXPECT_EQ(desktopSubtitle(itemWith(std::nullopt, LibraryStatus::checking), QString(), true),
              QString());
    // The mobile order is duration, group, status. This differs from the desktop order, where
    // status comes before group.
    EXPECT_EQ(mobileSummary(item, u("晨间")), u("01:01 · 晨间 · 待转换"));
    item.status = LibraryStatus::ready;
    item.playablePath = "/data/library/playable/i.flac";
    // A ready item with a playable copy loses its status, and an empty group adds no separator.
    EXPECT_EQ(mobileSummary(item, QString()), u("01:01")) << "no status once it has a copy";
    // The parts are the original name, the format summary, the original path, and then the
    // playable copy. They are joined by blank lines.
    EXPECT_EQ(detailsText(item), u("原件：歌.flac\n\nFLAC · 48 kHz · 16-bit · 双声道\n\n"
                                   "/data/library/originals/i.flac\n\n播放副本："
                                   "/data/library/playable/i.flac"));
    // This item has no playablePath, so the 播放副本 part is left out entirely.
    const LibraryItem bare = itemWith(std::nullopt);
    EXPECT_EQ(detailsText(bare), u("原件：歌.flac\n\n歌.flac\n\n/data/library/originals/i.flac"))
        << "without metadata the file name shows twice";
}

TEST(LibraryRowLayout, ActionsByStatusPreviewPlayAndForm) {
    using S = LibraryStatus;
    using A = StatusAction;
    // Each case holds the four inputs and the full RowActions it should produce. The field order
    // of RowActions is in the comment above the table.
    struct Case {
        S status;
        bool previewAllowed;
        bool canPlay;
        bool mobile;
        RowActions expected;
    };
    // {statusAction, showStatusAction, showPreviewButton, playEnabled, showActionArea, readyLine}
    const std::vector<Case> table = {
        // Outside a group a ready item shows only its preview button.
        {S::ready, true, false, false, {A::play, false, true, false, true, false}},
        {S::ready, true, false, true, {A::play, false, true, false, true, true}},
        // The confirmed master: "播放" enabled, no preview button.
        {S::ready, false, true, false, {A::play, true, false, true, true, false}},
        {S::ready, false, true, true, {A::play, true, false, true, true, true}},
        // A member: disabled "播放" on the desktop, nothing at all on mobile.
        {S::ready, false, false, false, {A::play, true, false, false, true, false}},
        {S::ready, false, false, true, {A::play, true, false, false, false, false}},
        // Other statuses: their action, plus the preview button where preview is offered.
        {S::checking, true, false, false, {A::spinner, true, true, false, true, false}},
        {S::queued, false, true, true, {A::cancel, true, false, false, true, false}},
        {S::converting, true, false, true, {A::cancel, true, true, false, true, false}},
        {S::unavailable, true, false, false, {A::inspect, true, true, false, true, false}},
        {S::failed, false, false, true, {A::retry, true, false, false, true, false}},
        {S::needsConversion, true, true, false, {A::convert, true, true, false, true, false}},
    };
    // The arguments are status, canPlay, previewAllowed, then a flag that is true in every row,
    // then mobile. The last check below passes false for that flag to cover a missing preview
    // controller.
    for (const auto& c : table) {
        EXPECT_EQ(rowActions(c.status, c.canPlay, c.previewAllowed, true, c.mobile), c.expected)
            << data::statusName(c.status) << " preview " << c.previewAllowed << " play "
            << c.canPlay << " mobile " << c.mobile;
    }
    // Without a preview controller there is no preview button, and "播放" stays.
    EXPECT_EQ(rowActions(S::ready, false, true, false, false),
              (RowActions{A::play, true, false, false, true, false}));
}

TEST(LibraryRowLayout, ColumnModeAtItsBreakpoint) {
    struct Case {
        double width;
        double scale;
        bool columns;
    };
    const std::vector<Case> table = {
        {839, 1.0, false},  {840, 1.0, true},   {840, 1.3, true},
        {840, 1.31, false}, {1400, 2.0, false},
    };
    for (const auto& c : table) {
        EXPECT_EQ(columnMode(c.width, c.scale), c.columns) << c.width << " x " << c.scale;
    }
    // The same 1.3 scale limit holds here, with 280 as the width threshold: 280 at 1.3 indents,
    // 279 does not, and 400 at 1.31 does not.
    EXPECT_TRUE(readyLineIndented(280, 1.3));
    EXPECT_FALSE(readyLineIndented(279, 1.0));
    EXPECT_FALSE(readyLineIndented(400, 1.31));
}

TEST(LibraryRowLayout, InGroupMenu) {
    // Flattens the menu into "value+" or "value-" strings, so one vector comparison checks both
    // order and enabled state.
    const auto enabled = [](const std::vector<MenuEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& entry : entries) {
            out.push_back(entry.value.toStdString() + (entry.enabled ? "+" : "-"));
        }
        return out;
    };
    using V = std::vector<std::string>;
    // The second argument is read here as {index, count} within the group. Index 0 disables up and
    // the last index disables down, and an ungrouped item gets neither entry.
    EXPECT_EQ(enabled(itemMenu(false, {}, false)), (V{"move+", "details+", "remove+"}))
        << "an ungrouped item has neither up nor down";
    EXPECT_EQ(enabled(itemMenu(true, {0, 3}, false)),
              (V{"move+", "up-", "down+", "details+", "remove+"}));
    EXPECT_EQ(enabled(itemMenu(true, {1, 3}, false)),
              (V{"move+", "up+", "down+", "details+", "remove+"}));
    EXPECT_EQ(enabled(itemMenu(true, {2, 3}, false)),
              (V{"move+", "up+", "down-", "details+", "remove+"}));
    // With count 1 both moves are disabled. The busy flag disables only remove; move and details
    // stay enabled.
    EXPECT_EQ(enabled(itemMenu(true, {0, 1}, true)),
              (V{"move+", "up-", "down-", "details+", "remove-"}))
        << "alone in its group, and busy";
    // Labels come in the same fixed order as the values, so entries can be checked by position.
    const auto labels = itemMenu(true, {1, 3}, false);
    EXPECT_EQ(labels[0].label, u("移入分组"));
    EXPECT_EQ(labels[1].label, u("在组内上移"));
    EXPECT_EQ(labels[2].label, u("在组内下移"));
    EXPECT_EQ(labels[3].label, u("资源详情"));
    EXPECT_EQ(labels[4].label, u("移出资源库"));
}

} // namespace
} // namespace quorel::features::library
