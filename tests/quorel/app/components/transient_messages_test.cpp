/*
 * Checks the queue behind TransientMessages. show and showText both append, only the head is
 * shown, and dismiss advances to the next entry. Each message also leaves on its own once its
 * display time has passed.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/components/transient_messages.h"

namespace quorel::app {
namespace {

TEST(TransientMessagesTest, OneAtATimeFirstInFirstOut) {
    TransientMessages messages(nullptr);
    QSignalSpy changed(&messages, &TransientMessages::currentChanged);
    EXPECT_FALSE(messages.showing());
    messages.show("一");
    messages.show("二");
    messages.showText("三");
    EXPECT_EQ(messages.text(), "一");
    EXPECT_EQ(messages.pending(), 2);
    messages.dismiss();
    EXPECT_EQ(messages.text(), "二");
    messages.dismiss();
    EXPECT_EQ(messages.text(), "三");
    messages.dismiss();
    EXPECT_FALSE(messages.showing());
    EXPECT_EQ(messages.text(), "");
    messages.dismiss(); // nothing shown: no change
    // currentChanged fired once for the first show and once for each of the three dismisses that
    // changed the head; queued shows and the dismiss of an empty queue added none.
    EXPECT_EQ(changed.count(), 4);
}

TEST(TransientMessagesTest, EachDisappearsAfterItsDisplayTime) {
    TransientMessages messages(nullptr);
    messages.show("short", 20);
    messages.show("next", 20);
    QStringList seen;
    // The slot is connected after both shows, so the first message's appearance is not recorded.
    // Only its 20 ms expiry to "next" and the final empty state are recorded.
    QObject::connect(&messages, &TransientMessages::currentChanged, &messages,
                     [&] { seen << (messages.showing() ? messages.text() : "-"); });
    QElapsedTimer clock;
    clock.start();
    while (messages.showing() && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(seen, (QStringList{"next", "-"}));
}

} // namespace
} // namespace quorel::app
