/*
 * Checks the engine, the lifecycle and the message hook through their public calls, each test
 * building its own objects and spinning the Qt event loop where work is posted. RecordingPlugin
 * appends its name to a shared log when it is destroyed, so the order of destruction at shutdown
 * can be compared with the order of registration. The message-hook tests post from a worker thread
 * and then wait for delivery on the main thread. They need a QCoreApplication instance to exist,
 * since they spin its event loop and ask for its thread.
 */
#include "event_loop.h"

#include "quorel_toolkit/engine.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quorel::toolkit;
using quorel::test::spinUntil;

namespace {

class RecordingPlugin : public Plugin {
public:
    RecordingPlugin(std::vector<std::string>& log, std::string name)
        : log_(log), name_(std::move(name)) {}
    // Logging from the destructor is what makes the shutdown order observable; the log is held by
    // reference, so it must outlive every plug-in built with it.
    ~RecordingPlugin() override { log_.push_back(name_); }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

} // namespace

TEST(Engine, OneRegistrarPerNameAndPluginsGoInReverseOrderAtShutdown) {
    std::vector<std::string> destroyed;
    Engine engine;
    std::vector<Lifecycle::State> states;
    QObject::connect(&engine.lifecycle(), &Lifecycle::stateChanged,
                     [&](Lifecycle::State s) { states.push_back(s); });

    auto* a = engine.registrarForPlugin("QuorelPlatformPluginCApi");
    auto* b = engine.registrarForPlugin("Other");
    EXPECT_EQ(engine.registrarForPlugin("QuorelPlatformPluginCApi"), a);
    EXPECT_NE(a, b);
    EXPECT_EQ(PluginRegistrar::fromHandle(a->handle()), a);
    a->addPlugin(std::make_unique<RecordingPlugin>(destroyed, "a1"));
    a->addPlugin(std::make_unique<RecordingPlugin>(destroyed, "a2"));
    b->addPlugin(std::make_unique<RecordingPlugin>(destroyed, "b1"));

    // Expected to destroy plug-ins newest first across all registrars (b1, then a2, then a1), to
    // report detached exactly once, and to refuse new registrars afterwards; the second shutdown
    // then checks that nothing is destroyed twice.
    engine.shutdown();
    EXPECT_EQ(destroyed, (std::vector<std::string>{"b1", "a2", "a1"}));
    EXPECT_EQ(states, std::vector<Lifecycle::State>{Lifecycle::State::detached});
    EXPECT_EQ(engine.registrarForPlugin("late"), nullptr);
    engine.shutdown();
    EXPECT_EQ(destroyed.size(), 3u);
}

TEST(Lifecycle, NotifiesChangesOnly) {
    Lifecycle lifecycle;
    std::vector<Lifecycle::State> seen;
    QObject::connect(&lifecycle, &Lifecycle::stateChanged,
                     [&](Lifecycle::State s) { seen.push_back(s); });
    // The test expects a new Lifecycle to start as resumed, so this first set emits nothing, and
    // the repeated hidden is dropped too, leaving two notices.
    lifecycle.setState(Lifecycle::State::resumed);
    lifecycle.setState(Lifecycle::State::hidden);
    lifecycle.setState(Lifecycle::State::hidden);
    lifecycle.setState(Lifecycle::State::paused);
    EXPECT_EQ(seen,
              (std::vector<Lifecycle::State>{Lifecycle::State::hidden, Lifecycle::State::paused}));
}

TEST(MessageHook, PostsFromThreadsRunOnTheMainThreadInOrder) {
    MessageHook hook;
    std::vector<uint32_t> seen;
    std::vector<QThread*> threads;
    // Claims 0x808E by returning a value, which the test expects to keep the later delegate from
    // seeing it; every other message falls through with nullopt.
    const int first = hook.registerDelegate([&](uint32_t m, uintptr_t, intptr_t) {
        seen.push_back(m);
        threads.push_back(QThread::currentThread());
        return m == 0x808E ? std::optional<intptr_t>(0) : std::nullopt;
    });
    int secondSaw = 0;
    hook.registerDelegate([&](uint32_t, uintptr_t, intptr_t) -> std::optional<intptr_t> {
        ++secondSaw;
        return std::nullopt;
    });

    // The worker posts and is joined before any spinning, so the messages can only be delivered
    // later by the main thread's event loop.
    std::thread worker([&] {
        for (uint32_t m : {0x808Eu, 0x808Fu, 0x808Eu}) {
            EXPECT_TRUE(hook.post(m));
        }
    });
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x808E, 0x808F, 0x808E}));
    for (auto* t : threads) {
        EXPECT_EQ(t, QCoreApplication::instance()->thread());
    }
    // The first delegate handled the two 0x808E messages; only 0x808F reached the second.
    EXPECT_EQ(secondSaw, 1);

    // Once the claiming delegate is gone, a direct dispatch of 0x808E finds no delegate that
    // returns a value, so the result is empty and seen does not grow.
    hook.unregisterDelegate(first);
    EXPECT_FALSE(hook.dispatch(0x808E, 0, 0).has_value());
    EXPECT_EQ(seen.size(), 3u);
}

TEST(MessageHook, QueuedMessagesDieWithTheHook) {
    auto hook = std::make_unique<MessageHook>();
    int ran = 0;
    hook->registerDelegate([&](uint32_t, uintptr_t, intptr_t) -> std::optional<intptr_t> {
        ++ran;
        return std::nullopt;
    });
    EXPECT_TRUE(hook->post(1));
    // The hook is destroyed while its post is still queued; the 20 ms spin gives that message a
    // chance to arrive, and the delegate must still not run.
    hook.reset();
    quorel::test::spinFor(20);
    EXPECT_EQ(ran, 0);
}
