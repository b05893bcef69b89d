/*
 * Drives reportAction and runDetached through the Qt event loop, using actions that fail only
 * after a short timer. A failure thrown inside the awaited task, or thrown before any task exists,
 * becomes one TransientMessages entry. Its text drops a leading "Exception: " but keeps other
 * prefixes, and a thrown non-std value shows as "Exception". No message appears once the origin
 * object is destroyed. runDetached starts the work without waiting and absorbs its failure.
 */
#include <memory>
#include <stdexcept>

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/components/report_action.h"
#include "app/components/transient_messages.h"
#include "data/library_errors.h"
#include "shared/failure.h"

namespace quorel::app {
namespace {

// Runs the event loop until `done` holds, bounded.
template <typename F>
bool runUntil(F done) {
    // Each pass lets queued events run for up to 10 ms; after 5000 ms it stops and returns done()
    // as it then stands, so a timeout reaches the caller's ASSERT as false.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// The single-shot 5 ms timer suspends the coroutine, so `then` runs, and throws, only on a later
// turn of the event loop. It throws inside the task being awaited rather than in the call that
// created it.
QCoro::Task<void> afterAWait(std::function<void()> then) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(5);
    co_await timer;
    then();
}

struct Case {
    const char* name;
    std::function<void()> fail;
    const char* shown;
};

TEST(ReportActionTest, AFailureBecomesOneMessageWithoutItsPrefix) {
    const Case cases[] = {
        {"plain", [] { throw std::runtime_error("Exception: 无法连接"); }, "无法连接"},
        {"state", [] { throw data::StateError("已在播放组中"); }, "已在播放组中"},
        {"state kind", [] { throw Failure(FailureKind::StateError, "不可用"); }, "不可用"},
        {"format", [] { throw data::FormatException("地址无效"); }, "FormatException: 地址无效"},
        {"not std", [] { throw 7; }, "Exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh queue and origin for each case keep each case's message count its own.
        TransientMessages messages(nullptr);
        auto origin = std::make_unique<QObject>();
        bool finished = false;
        auto run = [&]() -> QCoro::Task<void> {
            QCoro::Task<void> report =
                reportAction(origin.get(), &messages, [&] { return afterAWait(c.fail); });
            co_await report;
            finished = true;
        };
        QCoro::Task<void> running = run();
        ASSERT_TRUE(runUntil([&] { return finished; }));
        EXPECT_TRUE(messages.showing());
        EXPECT_EQ(messages.text(), QString::fromUtf8(c.shown));
        // One failure makes exactly one message: it is shown and none waits behind it.
        EXPECT_EQ(messages.pending(), 0);
    }
}

TEST(ReportActionTest, SuccessAndSynchronousFailures) {
    TransientMessages messages(nullptr);
    QObject origin;
    bool ran = false;
    QCoro::Task<void> ok =
        reportAction(&origin, &messages, [&] { return afterAWait([&] { ran = true; }); });
    ASSERT_TRUE(runUntil([&] { return ok.isReady(); }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(messages.showing());

    // An action that throws before it returns a task, and one that is empty.
    QCoro::Task<void> thrown = reportAction(
        &origin, &messages, []() -> QCoro::Task<void> { throw std::runtime_error("立即失败"); });
    // With the thrown text shown and one entry pending, the empty action is reported too, as a
    // second message queued behind the first.
    QCoro::Task<void> empty = reportAction(&origin, &messages, {});
    ASSERT_TRUE(runUntil([&] { return thrown.isReady() && empty.isReady(); }));
    EXPECT_EQ(messages.text(), QString::fromUtf8("立即失败"));
    EXPECT_EQ(messages.pending(), 1);
}

TEST(ReportActionTest, NothingIsShownAfterTheOriginWentAway) {
    TransientMessages messages(nullptr);
    auto origin = std::make_unique<QObject>();
    bool failed = false;
    QCoro::Task<void> report = reportAction(origin.get(), &messages, [&] {
        return afterAWait([&] {
            failed = true;
            throw std::runtime_error("too late");
        });
    });
    // Destroying the origin before the 5 ms timer fires means the later failure must be dropped,
    // not shown.
    origin.reset(); // the view is gone before the action fails
    ASSERT_TRUE(runUntil([&] { return report.isReady(); }));
    EXPECT_TRUE(failed);
    EXPECT_FALSE(messages.showing());

    // Neither is a gone message host a reason to fail.
    QObject alive;
    auto host = std::make_unique<TransientMessages>(nullptr);
    QCoro::Task<void> second = reportAction(
        &alive, host.get(), [] { return afterAWait([] { throw std::runtime_error("no host"); }); });
    // The host goes away before the failure; the test asks only that the report still completes.
    host.reset();
    EXPECT_TRUE(runUntil([&] { return second.isReady(); }));
}

TEST(RunDetachedTest, AwaitsTheTaskAndSwallowsItsFailure) {
    bool ran = false;
    runDetached(afterAWait([&] {
                    ran = true;
                    throw std::runtime_error("logged, not thrown");
                }),
                "Test work");
    // Nothing has run yet: runDetached returns before the task's timer fires.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(runUntil([&] { return ran; }));
    // The event loop goes on after the failure.
    bool after = false;
    // A second detached task still completes after the first one threw.
    runDetached(afterAWait([&] { after = true; }), "More work");
    EXPECT_TRUE(runUntil([&] { return after; }));
}

} // namespace
} // namespace quorel::app
