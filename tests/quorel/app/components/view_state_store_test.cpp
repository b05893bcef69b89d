#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/components/view_state_store.h"

namespace quorel::app {
namespace {

TEST(ViewStateStoreTest, ExpandedStatePerKey) {
    ViewStateStore store(nullptr);
    QSignalSpy changed(&store, &ViewStateStore::stateChanged);
    EXPECT_FALSE(store.expanded("devices-desktop-nearby")); // starts collapsed
    store.setExpanded("devices-desktop-nearby", true);
    EXPECT_TRUE(store.expanded("devices-desktop-nearby"));
    EXPECT_FALSE(store.expanded("devices-mobile-nearby"));
    store.setExpanded("devices-desktop-nearby", true); // no change, no signal
    EXPECT_EQ(changed.count(), 1);
    // Children keep their own state under keys of their own.
    store.setValue("devices-desktop-nearby/list", 42);
    EXPECT_EQ(store.value("devices-desktop-nearby/list").toInt(), 42);
    EXPECT_EQ(store.value("missing", 7).toInt(), 7);
    store.setExpanded("devices-desktop-nearby", false);
    EXPECT_FALSE(store.expanded("devices-desktop-nearby"));
}

} // namespace
} // namespace quorel::app
