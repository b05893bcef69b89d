// The preview strip's state over the real scan preview and shared preview controllers (scripted
// port), in both layouts.

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "data/library_item.h"
#include "features/library/scan_preview_strip_state.h"
#include "scan_test_support.h"

namespace quorel::features::library::test {
namespace {

using preview::PreviewState;
using preview::PreviewStatus;

// Checks ScanPreviewStripState, the strip's view model, against a real ScanPreviewController built
// on the world's shared preview, whose player port is scripted. SetUp attaches the message sink,
// the controller and the open offer; tests then start previews or publish player statuses through
// the port and read the strip's outputs. Shown gathers those outputs so a table of cases can
// compare them in one place. TearDown closes the preview and waits for it to settle, so no preview
// outlives its test.
struct Shown {
    std::string tooltip;
    std::string status;
    bool toggleEnabled;
    bool slider;
    bool sliderEnabled;
    bool errorBlock;
    bool openButton;
};

// The field order matches Shown's declaration order, which the brace initialisation depends on.
Shown shownBy(const ScanPreviewStripState& strip) {
    return {strip.toggleTooltip().toStdString(),
            strip.statusText().toStdString(),
            strip.toggleEnabled(),
            strip.showSlider(),
            strip.sliderEnabled(),
            strip.showErrorBlock(),
            strip.showOpenButton()};
}

class ScanPreviewStripTest : public ::testing::Test {
protected:
    void SetUp() override {
        scanPreview = std::make_unique<preview::ScanPreviewController>(*world.preview);
        strip.attach(&world.messages);
        strip.setController(scanPreview.get());
        // Opening is available from the start, so the failure test sees the offer until it is
        // turned off.
        strip.setOpenAvailable(true);
        tune = fileEntry(world.media() / "tune.mp3", 64);
    }
    // Settling the close waits for the preview to stop before the world is destroyed.
    void TearDown() override { preview::test::settle(scanPreview->close()); }
    void playing() {
        awaitTask(scanPreview->play(tune));
        ASSERT_TRUE(waitFor([&] { return scanPreview->state() == PreviewState::playing; }));
    }
    // What the player reports next, as it would.
    void report(PreviewState state, int64_t position, int64_t duration) {
        world.port->publish(PreviewStatus{state, position, duration, std::nullopt});
    }

    ScanWorld world;
    std::unique_ptr<preview::ScanPreviewController> scanPreview;
    ScanPreviewStripState strip;
    data::MediaScanEntry tune;
};

TEST_F(ScanPreviewStripTest, StatesInBothLayouts) {
    EXPECT_FALSE(strip.shown());
    // Loading, as soon as the preview starts.
    QCoro::Task<> starting = scanPreview->play(tune);
    EXPECT_TRUE(strip.shown());
    EXPECT_EQ(strip.name(), u("tune.mp3"));
    EXPECT_TRUE(strip.loading());
    EXPECT_EQ(strip.statusText(), u("正在准备试听…"));
    EXPECT_FALSE(strip.toggleEnabled());
    EXPECT_FALSE(strip.sliderEnabled());
    awaitTask(std::move(starting));
    ASSERT_TRUE(waitFor([&] { return scanPreview->state() == PreviewState::playing; }));

    struct Case {
        PreviewState state;
        int64_t position;
        int64_t duration;
        bool compact;
        Shown expected;
    };
    // Times are in milliseconds: 185000 reads as 3:05 and 12000 as 0:12. The compact cases hide
    // the slider.
    const std::vector<Case> cases = {
        {PreviewState::playing,
         12000,
         185000,
         false,
         {"暂停试听", "0:12 / 3:05", true, true, true, false, false}},
        {PreviewState::paused,
         12000,
         185000,
         false,
         {"继续试听", "0:12 / 3:05", true, true, true, false, false}},
        {PreviewState::playing,
         12000,
         185000,
         true,
         {"暂停试听", "0:12 / 3:05", true, false, true, false, false}},
        // A position past the end is shown as the end; no length disables the slider.
        {PreviewState::paused,
         999999,
         185000,
         false,
         {"继续试听", "3:05 / 3:05", true, true, true, false, false}},
        {PreviewState::paused,
         0,
         0,
         false,
         {"继续试听", "0:00 / 0:00", true, true, false, false, false}},
        {PreviewState::completed,
         185000,
         185000,
         false,
         {"重新试听", "3:05 / 3:05", true, true, true, false, false}},
        {PreviewState::completed,
         185000,
         185000,
         true,
         {"重新试听", "3:05 / 3:05", true, false, true, false, false}},
    };
    for (const auto& c : cases) {
        strip.setCompact(c.compact);
        report(c.state, c.position, c.duration);
        const Shown got = shownBy(strip);
        SCOPED_TRACE(std::to_string(int(c.state)) + (c.compact ? " compact" : " full"));
        EXPECT_EQ(got.tooltip, c.expected.tooltip);
        EXPECT_EQ(got.status, c.expected.status);
        EXPECT_EQ(got.toggleEnabled, c.expected.toggleEnabled);
        EXPECT_EQ(got.slider, c.expected.slider);
        EXPECT_EQ(got.sliderEnabled, c.expected.sliderEnabled);
        EXPECT_EQ(got.errorBlock, c.expected.errorBlock);
        EXPECT_EQ(got.openButton, c.expected.openButton);
        // sliderTo is floored at 1, so a zero length gives 1.0 rather than 0.
        EXPECT_DOUBLE_EQ(strip.sliderTo(), c.duration < 1 ? 1.0 : double(c.duration));
    }

    // Not enabled: toggle and slider off, close still works.
    report(PreviewState::playing, 1000, 185000);
    strip.setEnabled(false);
    EXPECT_FALSE(strip.toggleEnabled());
    EXPECT_FALSE(strip.sliderEnabled());
    strip.closePreview();
    ASSERT_TRUE(waitFor([&] { return !strip.shown(); }));
    // At least one stop reaches the port; more than one also passes.
    EXPECT_GE(world.port->count("stop"), 1);
}

TEST_F(ScanPreviewStripTest, AFailedPreviewShowsWhyAndOffersToOpen) {
    std::ofstream(tune.locator, std::ios::app) << "changed";
    awaitTask(scanPreview->play(tune));
    ASSERT_TRUE(waitFor([&] { return scanPreview->state() == PreviewState::failed; }));
    EXPECT_TRUE(strip.failed());
    EXPECT_EQ(strip.statusText(), u("暂时无法试听"));
    EXPECT_EQ(strip.toggleTooltip(), u("重新试听"));
    EXPECT_FALSE(strip.showSlider());
    EXPECT_TRUE(strip.showErrorBlock());
    EXPECT_EQ(strip.errorBlockText(), u("文件已变化或不再存在，请刷新扫描列表。"));
    EXPECT_TRUE(strip.showOpenButton());
    strip.setOpenAvailable(false);
    EXPECT_FALSE(strip.showOpenButton());
    // The compact layout hides the error block but keeps the toggle enabled.
    strip.setCompact(true);
    EXPECT_FALSE(strip.showErrorBlock());
    EXPECT_TRUE(strip.toggleEnabled());
}

TEST_F(ScanPreviewStripTest, ReplaySeekAndDragFollowTheController) {
    playing();
    report(PreviewState::paused, 1000, 60000);
    // While dragging, the status follows the thumb: 30000 of 60000 reads as 0:30 / 1:00.
    strip.drag(30000);
    EXPECT_EQ(strip.statusText(), u("0:30 / 1:00"));
    EXPECT_DOUBLE_EQ(strip.sliderValue(), 30000);
    report(PreviewState::paused, 2000, 60000); // the player moves on; the thumb stays
    EXPECT_DOUBLE_EQ(strip.sliderValue(), 30000);
    // A fractional release still seeks to the whole 30000, once.
    strip.release(30000.4);
    ASSERT_TRUE(waitFor([&] { return world.port->count("seek 30000") == 1; }));
    // Completed: the toggle starts the same entry again, under a new key.
    report(PreviewState::completed, 60000, 60000);
    const auto key = scanPreview->key();
    strip.toggle();
    ASSERT_TRUE(waitFor([&] {
        return scanPreview->key() != key && scanPreview->state() == PreviewState::playing;
    }));
    // The first play and the replay each opened the file on the port, two opens in all.
    EXPECT_EQ(world.port->opens().size(), 2u);
}

TEST_F(ScanPreviewStripTest, AnotherPreviewTakingThePlayerHidesTheStrip) {
    playing();
    EXPECT_TRUE(strip.shown());
    QSignalSpy changes(&strip, &ScanPreviewStripState::changed);
    data::LibraryItem item;
    item.id = "item-1";
    item.title = "其他";
    item.originalPath = fileEntry(world.media() / "other.mp3", 64).locator;
    item.category = "audio";
    // The shared preview plays another item, which takes the player from the scan preview.
    awaitTask(world.preview->play(item));
    ASSERT_TRUE(waitFor([&] { return !strip.shown(); }));
    EXPECT_GT(changes.count(), 0);
    // Once hidden, the strip holds no name.
    EXPECT_EQ(strip.name(), QString());
}

} // namespace
} // namespace quorel::features::library::test
