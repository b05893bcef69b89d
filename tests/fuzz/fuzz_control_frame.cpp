// A received control text frame through ControlConnection (size and UTF-8 checks, JSON and
// envelope checks) to the readers of the group models and of the session's message fields. A
// reader refuses with a Failure (TypeError or ArgumentError) and nothing else; what a record
// reader accepts, it reads back the same from its own writing.
#include "networking/control_connection.h"
#include "session/wire_reading.h"
#include "shared/failure.h"
#include "shared/group_models.h"

#include <QCoreApplication>
#include <QWebSocket>
#include <cstdio>
#include <cstdlib>
#include <exception>

using namespace quorel;

namespace {

// Aborts instead of returning, so libFuzzer records the input as a crash, with the reason on
// stderr.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Runs one reader: a Failure of the two reader kinds is a refusal, anything else a fault.
template <typename Read>
void refusesOnlyWithFailure(Read read) {
    // Only a Failure or a std::exception is caught here. Any other thrown type leaves the harness
    // and also counts as a crash.
    try {
        read();
    } catch (const Failure& f) {
        // A Failure of any other kind aborts. So a reader that refuses bad input with a different
        // kind is reported as a fault, not as a refusal.
        if (f.kind() != FailureKind::TypeError && f.kind() != FailureKind::ArgumentError) {
            fail("a reader failed with a kind other than TypeError or ArgumentError");
        }
    } catch (const std::exception& e) {
        // The exception's text is printed before aborting, so the crash log shows what the reader
        // threw.
        std::fprintf(stderr, "reader threw: %s\n", e.what());
        fail("a reader threw something other than a Failure");
    }
}

// Tries the same value as both a member and a track, each under its own guard. A refusal as one
// record type still lets the other reader run.
void readRecords(const Json& value) {
    refusesOnlyWithFailure([&] {
        const DeviceMember member = DeviceMember::fromJson(value);
        // fail() aborts directly, so a broken round trip is never mistaken for a refusal by the
        // surrounding catch.
        if (!(DeviceMember::fromJson(member.toJson()) == member)) {
            fail("a member does not read back from its own JSON");
        }
    });
    refusesOnlyWithFailure([&] {
        const PlayableTrack track = PlayableTrack::fromWire(value);
        if (!(PlayableTrack::fromWire(track.toWire()) == track)) {
            fail("a track does not read back from its own wire form");
        }
    });
}

// Every key present in the message is handed to every field reader. Each reader therefore meets
// whatever JSON type the input put under that key, not only the type it expects.
void readMessage(const Json& message) {
    namespace wire = session::wire;
    refusesOnlyWithFailure([&] { (void)wire::type(message); });
    readRecords(message);
    for (const auto& [key, value] : message.items()) {
        // The pointer stays valid because each lambda runs at once, while key is still alive.
        const char* k = key.c_str();
        refusesOnlyWithFailure([&] { (void)wire::string(message, k); });
        refusesOnlyWithFailure([&] { (void)wire::stringOrNull(message, k); });
        refusesOnlyWithFailure([&] { (void)wire::boolean(message, k); });
        refusesOnlyWithFailure([&] { (void)wire::number(message, k); });
        refusesOnlyWithFailure([&] { (void)wire::integer(message, k); });
        refusesOnlyWithFailure([&] { (void)wire::integerOrAbsent(message, k); });
        refusesOnlyWithFailure([&] { (void)wire::object(message, k); });
        refusesOnlyWithFailure([&] { (void)wire::array(message, k); });
        refusesOnlyWithFailure([&] { (void)wire::stringArray(message, k); });
        refusesOnlyWithFailure([&] { (void)wire::channel(message, k); });
        refusesOnlyWithFailure(
            [&] { (void)wire::playbackMode(message, k, PlaybackMode::sequential); });
        refusesOnlyWithFailure([&] { (void)wire::hasString(message, k, QStringLiteral("x")); });
        refusesOnlyWithFailure([&] { (void)wire::isTrue(message, k); });
        // Only one level down is read as records. Values nested deeper inside these are not
        // visited.
        if (value.is_object()) {
            readRecords(value);
        } else if (value.is_array()) {
            for (const Json& element : value) {
                readRecords(element);
            }
        } else if (value.is_string()) {
            (void)playbackModeFromName(value.get<std::string>());
            (void)audioChannelFromName(value.get<std::string>());
        }
    }
}

} // namespace

// One application for the whole process, never deleted, so the socket and connection made for each
// input have an event loop to use.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* socket = new QWebSocket();
    // The address is fixed: the input only controls the frame's text.
    auto connection = ControlConnection::make(socket, QStringLiteral("10.0.0.9"));
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    int delivered = 0;
    // The second callback does nothing; only the message handler is checked.
    const auto listen = [&] {
        connection->listen(
            [&](const Json& message) {
                ++delivered;
                // The connection's envelope check must have stopped any non-object or typeless
                // message before it reached this point.
                if (!message.is_object() || !message.contains("type")) {
                    fail("a message without its envelope reached the handler");
                }
                readMessage(message);
            },
            [] {});
    };
    // Odd lengths arrive before anyone listens and wait in the queue.
    if (size % 2 == 0) {
        listen();
    }
    // For even sizes the handler is already listening when the frame arrives.
    emit socket->textMessageReceived(text);
    if (size % 2 != 0) {
        // For odd sizes the frame was received with no listener, so listening now must hand over
        // the queued message.
        listen();
    }
    // Either order must deliver a frame at most once. For example, a queued frame must not also be
    // passed on again later.
    if (delivered > 1) {
        fail("one frame delivered more than once");
    }
    // Dropping the connection and then flushing deferred deletes and pending events stops objects
    // from this input from reaching the next one.
    connection.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return 0;
}
