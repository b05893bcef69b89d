/*
 * Checks that text set in the application's font families is drawn by Noto Sans CJK SC with no
 * missing glyph, for every text style of both layouts, and that the icon font draws every icon
 * code point. Both tests go through runsOf, which shapes a string with QTextLayout and returns the
 * glyph runs Qt really chose after font fallback. Each run carries the raw font it was drawn with,
 * so a sample drawn partly by a fallback family shows up as a run of another family.
 */
#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <gtest/gtest.h>

#include "app/application_look.h"
#include "app/components/icons.h"
#include "app/theme/quorel_theme.h"

namespace quorel::app {
namespace {

// Texts the screens show, Latin and digits among them.
const char* const kSamples[] = {
    "松柏绿",
    "雾霭蓝",
    "丁香紫",
    "玫瑰灰",
    "暖沙棕",
    "石墨灰",
    "主题色",
    "奎若",
    "正在准备本机资源与连接…",
    "暂时无法启动",
    "重试",
    "收藏你的第一段声音",
    "扫描本机或选择文件，加入你的音频与视频。",
    "播放列表已完成",
    "2 台 · 可加入",
    "设备未就绪或预约开始时间已经过期",
    "FormatException: 地址无效",
    "音量 0.8 · 01:05",
};

// The glyph runs of `text` in `font`, laid out on one line.
QList<QGlyphRun> runsOf(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // A 100000-pixel line keeps every sample unbroken on this one line, so the runs cover the
    // whole text; the line must be created between beginLayout and endLayout.
    line.setLineWidth(100000);
    layout.endLayout();
    return layout.glyphRuns();
}

TEST(ChineseTextTest, EveryStyleShapesTheSamplesWithNotoSansCjkScAndNoMissingGlyph) {
    // Mobile and desktop styles differ in size, so both layouts are shaped; only the light forest
    // theme is used, since colours do not affect shaping.
    for (const bool mobile : {false, true}) {
        const Theme theme = quorelTheme(Brightness::light, ThemeAccent::forest, mobile);
        forEachTextStyle(theme.text, [&](const char* name, const TextStyle& style) {
            QFont font;
            font.setFamilies(applicationFontFamilies());
            // The style size is truncated to whole pixels, so a fractional size is shaped at the
            // integer below it.
            font.setPixelSize(int(style.size));
            font.setWeight(QFont::Weight(style.weight));
            font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
            for (const char* sample : kSamples) {
                const QString text = QString::fromUtf8(sample);
                SCOPED_TRACE(std::string(name) + (mobile ? " mobile: " : " desktop: ") + sample);
                const QList<QGlyphRun> runs = runsOf(text, font);
                // ASSERT here returns from the lambda, which skips the remaining samples of this
                // style only.
                ASSERT_FALSE(runs.isEmpty());
                for (const QGlyphRun& run : runs) {
                    EXPECT_EQ(run.rawFont().familyName(), QStringLiteral("Noto Sans CJK SC"));
                    for (const quint32 glyph : run.glyphIndexes()) {
                        EXPECT_NE(glyph, 0u); // glyph 0 is the "missing" box
                    }
                }
            }
        });
    }
}

TEST(ChineseTextTest, EveryIconCodePointHasAGlyphInTheIconFont) {
    QFont font(QString::fromLatin1(kIconFontFamily));
    font.setPixelSize(24);
    // QRawFont::fromFont resolves the family the font database actually matched; the family check
    // after it fails when another family was substituted.
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    ASSERT_EQ(raw.familyName(), QString::fromLatin1(kIconFontFamily));
    for (const IconCodePoint& icon : kIcons) {
        EXPECT_TRUE(raw.supportsCharacter(uint(icon.codePoint))) << icon.name;
        // supportsCharacter only consults the character map, so the code point is also shaped;
        // fromUcs4 with a length of 1 builds a one-code-point string, even outside the Basic
        // Multilingual Plane.
        const QList<QGlyphRun> runs = runsOf(QString::fromUcs4(&icon.codePoint, 1), font);
        ASSERT_EQ(runs.size(), 1) << icon.name;
        EXPECT_EQ(runs[0].rawFont().familyName(), QString::fromLatin1(kIconFontFamily))
            << icon.name;
        // value(0) yields 0 for an empty index list, so a run without glyphs fails here as well.
        EXPECT_NE(runs[0].glyphIndexes().value(0), 0u) << icon.name;
    }
}

} // namespace
} // namespace quorel::app
