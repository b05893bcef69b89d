/*
 * Tests SettingsPresenter without QML, together with the free helpers limitNameEdit and
 * nameButtonBesideField. A presenter is attached to the world's session, repository and
 * preferences and to a message queue that no host displays. Saves are awaited through
 * saveNameTask, and results are read from the session's device name, the repository's settings
 * rows and the queue's text. Table tests vary one input per row. Where a save may store a row,
 * each row builds its own world so that earlier rows cannot affect it.
 */
#include <cmath>
#include <limits>
#include <optional>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/theme/theme_controller.h"
#include "features/settings/name_button_layout.h"
#include "features/settings/name_edit_limit.h"
#include "features/settings/settings_presenter.h"
#include "settings_fixture.h"

namespace quorel::features::settings {
namespace {

using test::SettingsWorld;

QString u(const char* text) {
    return QString::fromUtf8(text);
}

class SettingsPresenterTest : public ::testing::Test {
protected:
    SettingsWorld world;
    // The presenter posts its messages here, and the tests read them directly.
    app::TransientMessages messages{nullptr};

    // Each call builds a new presenter, which reads the device name at the moment it is attached.
    std::unique_ptr<SettingsPresenter> presenter() {
        auto p = std::make_unique<SettingsPresenter>();
        p->attach(world.inputs(), &messages);
        return p;
    }
    void save(SettingsPresenter& p) { quorel::test::awaitTask(p.saveNameTask()); }
};

TEST_F(SettingsPresenterTest, EditorStartsWithTheCurrentDeviceName) {
    auto p = presenter();
    EXPECT_EQ(p->name(), u("书房电脑"));
    // A rename made elsewhere does not reach an open page; a page built afterwards shows it.
    world.session().rename(u("卧室"));
    EXPECT_EQ(p->name(), u("书房电脑"));
    EXPECT_EQ(presenter()->name(), u("卧室"));
}

// limitNameEdit compares the new text with the old one. A 40-character text cannot grow. A
// 39-character paste is cut at the insertion point, keeping what follows it. For example, "a",
// then "XYZ", then 38 a's keeps only X. An emoji after 39 units would make 41, so both halves are
// dropped and 39 remain. A 50-character name may shrink or be edited at the same length, but never
// grows past 50. When a paste replaces a selection, "bcd" in place of two characters keeps "bc".
TEST(NameEditLimit, TypingStopsAtFortyAndALongerNameStaysWhole) {
    const QString a39(39, QLatin1Char('a'));
    const QString a40(40, QLatin1Char('a'));
    const QString a50(50, QLatin1Char('a'));
    const QString face = QString::fromUcs4(U"\U0001F600"); // two UTF-16 units
    struct Row {
        const char* what;
        QString before;
        QString after;
        QString kept;
    };
    const Row rows[] = {
        {"typing within the limit", u("客厅"), u("客厅电脑"), u("客厅电脑")},
        {"one past the limit", a40, a40 + u("b"), a40},
        {"a paste cut to fit", a39, a39 + u("bcd"), a39 + u("b")},
        {"a paste in the middle keeps what follows it", a39, u("a") + u("XYZ") + a39.mid(1),
         u("a") + u("X") + a39.mid(1)},
        {"half a surrogate pair is not kept", a39, a39 + face, a39},
        {"a long name shortened", a50, a50.left(49), a50.left(49)},
        {"a long name edited within its length", a50, u("b") + a50.mid(1), u("b") + a50.mid(1)},
        {"a long name does not grow", a50, a50 + u("b"), a50},
        {"a selection replaced by a paste in a long name", a50, u("bcd") + a50.mid(2),
         u("bc") + a50.mid(2)},
        {"cleared", a50, QString(), QString()},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(limitNameEdit(row.before, row.after, 40).toStdString(), row.kept.toStdString())
            << row.what;
    }
}

// Each row gets its own world, queue and presenter. The long row is 65 characters plus padding. It
// is still 65 after trimming, which is over 64, so the session refuses it.
TEST_F(SettingsPresenterTest, SaveNameTable) {
    struct Row {
        const char* typed;
        const char* savedAs; // nullptr: nothing changes
        const char* message; // the transient message shown
    };
    const QString longName(65, QChar(u'名'));
    const std::string longTyped = ("  " + longName + "  ").toStdString();
    const Row rows[] = {
        {"  客厅电脑  ", "客厅电脑", "设备名称已保存。"},
        {"", nullptr, "FormatException: 设备名称不能为空。"},
        {"   ", nullptr, "FormatException: 设备名称不能为空。"},
        {"\t \n", nullptr, "FormatException: 设备名称不能为空。"},
        {"\t厨房 音箱\n", "厨房 音箱", "设备名称已保存。"},
        // Refused by the session (more than 64 characters after trimming): not stored, not
        // reported as saved.
        {longTyped.c_str(), nullptr, "设备名称应为 1 至 64 个字符"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        SettingsWorld rowWorld;
        app::TransientMessages rowMessages(nullptr);
        SettingsPresenter p;
        p.attach(rowWorld.inputs(), &rowMessages);
        p.setName(u(r.typed));
        quorel::test::awaitTask(p.saveNameTask());

        EXPECT_EQ(rowMessages.text(), u(r.message));
        // Zero pending means the save posted exactly one message and nothing is queued behind it.
        EXPECT_EQ(rowMessages.pending(), 0);
        // The editor keeps the text as typed.
        EXPECT_EQ(p.name(), u(r.typed));
        if (r.savedAs) {
            EXPECT_EQ(rowWorld.session().device().name(), u(r.savedAs));
            EXPECT_EQ(rowWorld.stored("deviceName"), std::optional<std::string>(r.savedAs));
        } else {
            // Rows that are not saved keep the fixture's default name and leave no deviceName row.
            EXPECT_EQ(rowWorld.session().device().name(), u("书房电脑"));
            EXPECT_EQ(rowWorld.stored("deviceName"), std::nullopt);
        }
    }
}

TEST_F(SettingsPresenterTest, SavedMessageStaysForFourSeconds) {
    auto p = presenter();
    p->setName(u("  客厅电脑  "));
    save(*p);
    ASSERT_EQ(messages.text(), u("设备名称已保存。"));
    // The message host hides it when its display time has run out (timed in the host's own
    // test); here the time asked for, and that it is running.
    EXPECT_EQ(messages.displayMs(), 4000);
    EXPECT_GT(messages.remainingMs(), 0);
}

// Triggers make every insert and update on settings fail. The session rename happens anyway, and
// the shown message carries the database error text "refused" from the triggers.
TEST_F(SettingsPresenterTest, SettingsWriteFailureIsShownAndNotReportedAsSaved) {
    world.refuseSettingWrites();
    auto p = presenter();
    p->setName(u("客厅电脑"));
    save(*p);
    // The rename went through (the group keeps it until the next start); the write did not.
    EXPECT_EQ(world.session().device().name(), u("客厅电脑"));
    EXPECT_EQ(world.stored("deviceName"), std::nullopt);
    EXPECT_TRUE(messages.showing());
    EXPECT_NE(messages.text(), u("设备名称已保存。"));
    EXPECT_TRUE(messages.text().contains(QStringLiteral("refused")))
        << messages.text().toStdString();
}

TEST_F(SettingsPresenterTest, RenameReachesTheGroup) {
    // A second loopback device on the same bus joins the world's device in a group. The presenter
    // uses the member's session but the world's repository and preferences.
    quorel::test::Device member(world.bus, QStringLiteral("device-member"), u("阳台"));
    ASSERT_TRUE(quorel::test::formGroup(*world.device, {&member}));
    // The member renames itself from its settings page; the master's list follows.
    SettingsPresenter p;
    p.attach({member.session.get(), world.repository.get(), world.preferences.get()}, &messages);
    p.setName(u(" 阳台音箱 "));
    save(p);
    EXPECT_EQ(messages.text(), u("设备名称已保存。"));
    // The master's member list updates asynchronously, so the test polls until the member's entry
    // shows the trimmed name.
    EXPECT_TRUE(quorel::test::waitUntil([&] {
        for (const auto& m : world.session().members()) {
            if (m.id() == QStringLiteral("device-member")) {
                return m.name() == u("阳台音箱");
            }
        }
        return false;
    }));
}

// The button sits beside the field from a width of 420 at scale 1; 419.99 is not enough. At 420,
// scale 20/14 still fits beside, but 1.5 never does, even at a width of 4000. A NaN width or scale
// gives false. The presenter's buttonBesideField, using its own text scale, must agree on every
// row.
TEST(NameButtonLayout, BesideFieldAtTheBreakpointAndTextScale) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double width;
        double scale;
        bool beside;
    };
    const Row rows[] = {
        {419, 1, false},    {420, 1, true},         {1000, 1, true},
        {419.99, 1, false}, {420, 20.0 / 14, true}, {420, 1.5, false},
        {4000, 1.5, false}, {nan, 1, false},        {420, nan, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.width << " at " << r.scale);
        EXPECT_EQ(nameButtonBesideField(r.width, r.scale), r.beside);
        SettingsPresenter p;
        p.setTextScale(r.scale);
        EXPECT_EQ(p.buttonBesideField(r.width), r.beside);
    }
}

// The theme controller follows the same preferences, so a choice reaches it through the
// repository. The spy counts preferencesChanged, which fires once per choice, including a repeated
// one.
TEST_F(SettingsPresenterTest, ThemeChoiceIsStoredEveryTimeAndReachesTheTheme) {
    auto p = presenter();
    app::ThemeController theme(nullptr);
    theme.follow(world.preferences.get());
    QSignalSpy changed(p.get(), &SettingsPresenter::preferencesChanged);
    ASSERT_FALSE(theme.dark());

    p->chooseTheme(QStringLiteral("dark"));
    EXPECT_EQ(world.stored("themeMode"), "dark");
    EXPECT_EQ(p->themeMode(), QStringLiteral("dark"));
    EXPECT_TRUE(theme.dark());
    EXPECT_EQ(changed.count(), 1);

    // Chosen again: stored again (the row was changed behind its back) and notified.
    world.repository->setSetting("themeMode", "light");
    p->chooseTheme(QStringLiteral("dark"));
    EXPECT_EQ(world.stored("themeMode"), "dark");
    EXPECT_EQ(changed.count(), 2);

    p->chooseAccent(QStringLiteral("rose"));
    EXPECT_EQ(world.stored("themeAccent"), "rose");
    EXPECT_EQ(p->accent(), QStringLiteral("rose"));
}

// Checks that the theme modes are given in the order system, light, dark with their labels. It
// also checks the count of information rows, the second row's audio format and the platforms text.
TEST(SettingsTexts, ModesAndInformationInOrder) {
    SettingsPresenter p;
    const QVariantList modes = p.themeModes();
    ASSERT_EQ(modes.size(), 3);
    const char* values[] = {"system", "light", "dark"};
    const char* labels[] = {"跟随系统", "浅色", "深色"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(modes[i].toMap()[QStringLiteral("value")].toString(),
                  QString::fromLatin1(values[i]));
        EXPECT_EQ(modes[i].toMap()[QStringLiteral("label")].toString(), u(labels[i]));
    }
    const QVariantList rows = p.informationRows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[1].toMap()[QStringLiteral("value")].toString(), u("48 kHz · 16-bit · 双声道"));
    EXPECT_EQ(p.texts()[QStringLiteral("platforms")].toString(), QStringLiteral("Linux / Android"));
}

} // namespace
} // namespace quorel::features::settings
