// The audio transport's hello and hello-reply checks and the clock sync's request and reply
// checks, on raw bytes: each accepts exactly what its own encoder writes for the values it
// expects, and what it reads from a reply stays within the protocol's bounds.
#include "audio_transport.h"
#include "clock_sync.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace quorel::engine;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

uint64_t take64(const uint8_t*& data, size_t& size) {
    uint64_t v = 0;
    for (int i = 0; i < 8 && size > 0; ++i, ++data, --size) {
        v = (v << 8) | *data;
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The receiver's own expectations come first, the datagram or stream bytes after them.
    const uint64_t sessionHash = take64(data, size);
    const uint64_t taskHash = take64(data, size);
    const uint64_t t1 = take64(data, size) & ((uint64_t{1} << 61) - 1); // our own clock
    const auto t4 = static_cast<int64_t>(t1 + (take64(data, size) & 0xFFFFFFFFFF));
    // The hello checks read whole fixed-size messages (their callers receive exactly that much):
    // a copy padded to the longest. The clock checks take the datagram's length: a heap copy of
    // exactly that length, so that a read past it is the sanitizer's finding.
    std::vector<unsigned char> bytes(data, data + size);
    bytes.resize(std::max<size_t>(bytes.size(), kClockReplyBytes));
    const std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
    if (size > 0) {
        std::memcpy(exact.get(), data, size);
    }

    unsigned char expected[kHelloBytes];
    encodeHello(expected, sessionHash, taskHash);
    const bool hello = isHelloFor(bytes.data(), sessionHash, taskHash);
    if (hello != (std::memcmp(bytes.data(), expected, kHelloBytes) == 0)) {
        fail("hello check disagrees with the hello encoder");
    }
    if (!isHelloFor(expected, sessionHash, taskHash)) {
        fail("hello check refuses our own hello");
    }

    const uint64_t frames = readHelloReply(bytes.data());
    if (frames > kMaxTrackFrames) {
        fail("hello reply read a length beyond the limit");
    }
    if (frames != 0) {
        unsigned char reply[kHelloReplyBytes];
        encodeHelloReply(reply, frames);
        if (std::memcmp(reply, bytes.data(), kHelloReplyBytes) != 0) {
            fail("an accepted hello reply is not what the encoder writes");
        }
    }

    unsigned char request[kClockRequestBytes];
    encodeClockRequest(request, sessionHash, taskHash, t1);
    const auto length = static_cast<ssize_t>(size);
    if (!isClockRequestFor(request, kClockRequestBytes, sessionHash, taskHash)) {
        fail("clock server refuses our own request");
    }
    if (isClockRequestFor(exact.get(), length, sessionHash, taskHash) &&
        (size != kClockRequestBytes || std::memcmp(exact.get(), request, 4) != 0 ||
         std::memcmp(exact.get() + 8, request + 8, 16) != 0)) {
        fail("clock server took a request of another session, task or length");
    }

    if (const auto exchange = readClockReply(exact.get(), length, t1, t4)) {
        if (size != kClockReplyBytes) {
            fail("clock reply of the wrong length kept");
        }
        // The master holds a request at most a second, so the round trip is bounded by ours.
        if (exchange->rttMicros > t4 - static_cast<int64_t>(t1)) {
            fail("clock round trip longer than the measured interval");
        }
    }
    return 0;
}
