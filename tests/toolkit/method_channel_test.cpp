/*
 * Exercises MethodChannel over a MessageBus, with a channel on the app messenger making calls and
 * a channel of the same name on the platform messenger answering them. The call helper starts an
 * invocation and spins the Qt event loop for up to the default 5 s until the reply callback has
 * filled the optional, and returns it empty if no reply came. The tests cover the three kinds of
 * answer, a missing handler, answer handles that are dropped, answered twice or answered from
 * another thread, input that cannot be sent, and the future form.
 */
#include "event_loop.h"

#include "quorel_toolkit/method_channel.h"
#include "quorel_toolkit/standard_method_codec.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace quorel::toolkit;
using quorel::test::spinUntil;

namespace {

// Both channels share one name, so a call from the app side reaches the handler registered on the
// platform side of the same bus.
struct Channels {
    MessageBus bus;
    MethodChannel app{bus.appMessenger(), "quorel_platform"};
    MethodChannel platform{bus.platformMessenger(), "quorel_platform"};
};

std::optional<MethodResponse> call(const MethodChannel& channel, const std::string& method,
                                   std::optional<EncodableValue> args = std::nullopt) {
    std::optional<MethodResponse> response;
    channel.invokeMethod(method, std::move(args), [&](MethodResponse r) { response = r; });
    spinUntil([&] { return response.has_value(); });
    return response;
}

} // namespace

TEST(MethodChannel, AnswersSuccessErrorAndNotImplemented) {
    Channels c;
    c.platform.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> r) {
        if (call.method == "echo") {
            // Without arguments, echo answers the string none, which the second call below checks.
            r->success(call.arguments.value_or(EncodableValue("none")));
        } else if (call.method == "fail") {
            r->error("media_error", "Missing path", EncodableValue(int32_t{1}));
        } else {
            r->notImplemented();
        }
    });

    auto echoed = call(c.app, "echo", EncodableValue(EncodableMap{{"path", EncodableValue("/x")}}));
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->kind, MethodResponse::Kind::success);
    EXPECT_EQ(echoed->value, EncodableValue(EncodableMap{{"path", EncodableValue("/x")}}));

    auto withoutArgs = call(c.app, "echo");
    ASSERT_TRUE(withoutArgs);
    EXPECT_EQ(withoutArgs->value, EncodableValue("none"));

    auto failed = call(c.app, "fail");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, MethodResponse::Kind::error);
    EXPECT_EQ(failed->errorCode, "media_error");
    EXPECT_EQ(failed->errorMessage, "Missing path");
    EXPECT_EQ(failed->errorDetails, EncodableValue(int32_t{1}));

    auto unknown = call(c.app, "resumeLocalAudioFocus");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->kind, MethodResponse::Kind::notImplemented);
}

TEST(MethodChannel, ChannelWithoutHandlerIsNotImplemented) {
    Channels c;
    auto response = call(c.app, "initialize");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->kind, MethodResponse::Kind::notImplemented);

    // The other direction is a separate handler: the plug-in's own handler does not answer it.
    c.platform.setMethodCallHandler(
        [](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success(); });
    response = call(c.platform, "onInterruption", EncodableValue("suspending"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->kind, MethodResponse::Kind::notImplemented);

    // An empty handler is expected to behave exactly like having no handler at all.
    c.platform.setMethodCallHandler({});
    response = call(c.app, "initialize");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->kind, MethodResponse::Kind::notImplemented);
}

TEST(MethodChannel, DroppedAnswerHandleAnswersWithAnError) {
    Channels c;
    std::unique_ptr<MethodResult> kept;
    // Moving the handle into kept delays its release; any other handle is released when the
    // handler returns.
    c.platform.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> r) {
        if (call.method == "keep") {
            kept = std::move(r);
        }
        // Otherwise released here without an answer.
    });
    auto dropped = call(c.app, "drop");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->kind, MethodResponse::Kind::error);
    EXPECT_EQ(dropped->errorCode, "no_reply");

    std::optional<MethodResponse> later;
    // While kept holds its handle no answer may arrive, as the 30 ms spin shows; releasing the
    // handle is then expected to produce the no_reply error.
    c.app.invokeMethod("keep", std::nullopt, [&](MethodResponse r) { later = r; });
    ASSERT_TRUE(spinUntil([&] { return kept != nullptr; }));
    quorel::test::spinFor(30);
    EXPECT_FALSE(later.has_value());
    kept.reset();
    ASSERT_TRUE(spinUntil([&] { return later.has_value(); }));
    EXPECT_EQ(later->errorCode, "no_reply");
}

TEST(MethodChannel, OnlyTheFirstAnswerCounts) {
    Channels c;
    // Answering twice: the test expects the success to reach the caller and the later error to be
    // dropped, and the extra 30 ms spin gives a second answer time to show up.
    c.platform.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) {
        r->success(EncodableValue(int32_t{1}));
        r->error("late", "ignored");
    });
    int answers = 0;
    std::optional<MethodResponse> first;
    c.app.invokeMethod("x", std::nullopt, [&](MethodResponse r) {
        ++answers;
        first = r;
    });
    ASSERT_TRUE(spinUntil([&] { return answers > 0; }));
    quorel::test::spinFor(30);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(first->value, EncodableValue(int32_t{1}));
}

TEST(MethodChannel, AnswersFromAWorkerArriveOnTheMainThreadAfterTheCallReturned) {
    Channels c;
    std::thread worker;
    // The handle moves into a worker thread, so it is answered after the handler has returned; the
    // callback checks returned to show that the answer was not delivered during invokeMethod.
    c.platform.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
        worker = std::thread([r = std::move(r)]() mutable { r->success(EncodableValue("done")); });
    });
    bool returned = false;
    QThread* answeredOn = nullptr;
    std::optional<MethodResponse> response;
    c.app.invokeMethod("work", std::nullopt, [&](MethodResponse r) {
        EXPECT_TRUE(returned);
        answeredOn = QThread::currentThread();
        response = r;
    });
    returned = true;
    ASSERT_TRUE(spinUntil([&] { return response.has_value(); }));
    // Joining before worker goes out of scope is required, because destroying a std::thread that
    // is still joinable terminates the program.
    worker.join();
    EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(response->value, EncodableValue("done"));
}

TEST(MethodChannel, UnencodableArgumentsAndMalformedCallsFailCleanly) {
    Channels c;
    bool handlerRan = false;
    c.platform.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
        handlerRan = true;
        r->success();
    });
    // A lone 0xC3 byte is not valid UTF-8; encoding the arguments is expected to fail with
    // codec_error, and the final check shows the handler never ran.
    auto response = call(c.app, "x", EncodableValue(std::string("\xC3")));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->errorCode, "codec_error");

    std::optional<std::optional<Message>> raw;
    // Raw bytes sent straight through the messenger do not pass through the channel's encoder; the
    // receiving side is expected to answer with an encoded invalid_message error instead of
    // calling the handler.
    c.bus.appMessenger().send("quorel_platform", Message{3, 1},
                              [&](std::optional<Message> m) { raw = m; });
    ASSERT_TRUE(spinUntil([&] { return raw.has_value(); }));
    ASSERT_TRUE(raw->has_value());
    auto decoded = decodeResponse(**raw);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->errorCode, "invalid_message");
    EXPECT_FALSE(handlerRan);
}

TEST(MethodChannel, FutureFormCompletesWithTheResponse) {
    Channels c;
    c.platform.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) {
        r->success(EncodableValue(true));
    });
    // The future form returns at once, and it finishes only once the event loop has delivered the
    // answer.
    auto future = c.app.invoke("acquireAudioFocus");
    ASSERT_TRUE(spinUntil([&] { return future.isFinished(); }));
    EXPECT_EQ(future.result().value, EncodableValue(true));
}
