// Writes the fuzz targets' starting corpora, one folder per target, with the project's own
// writers wherever it has one: DNS responses and queries, control messages from the group
// models, encoded codec messages, stored library records, transport and clock-sync packets,
// small media (WAV, a canonical FLAC from the engine's converter, MP3 when ffmpeg is there), and
// the session's messages as real controllers send them.
#include "audio_transport.h"
#include "clock_sync.h"
#include "data/library_item.h"
#include "networking/dns_packet.h"
#include "quorel_audio.h"
#include "quorel_toolkit/standard_message_codec.h"
#include "quorel_toolkit/standard_method_codec.h"
#include "session_seeds.h"
#include "shared/group_models.h"
#include "test_support.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace quorel;

namespace {

// Output folder from the command line. main sets it before any seed function runs, and every write
// joins it with the target's folder name.
fs::path root;

// Creates the target's folder on each call, so seed functions need no setup. The file is opened in
// binary mode, so bytes such as "\r\n" or zeros reach it unchanged. A second seed with the same
// target and name replaces the first.
void write(const std::string& target, const std::string& name, const void* data, size_t size) {
    fs::create_directories(root / target);
    std::ofstream out(root / target / name, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
// Text seeds, such as HTTP heads and JSON dumps, written without a terminating zero.
void write(const std::string& target, const std::string& name, std::string_view text) {
    write(target, name, text.data(), text.size());
}
// Bytes from the DNS packet writer.
void writePacket(const std::string& target, const std::string& name, const QByteArray& bytes) {
    write(target, name, bytes.constData(), static_cast<size_t>(bytes.size()));
}
// Bytes from the codec encoders and from media files read back.
void write(const std::string& target, const std::string& name,
           const std::vector<unsigned char>& bytes) {
    write(target, name, bytes.data(), bytes.size());
}

// SRV record data built by hand in the standard layout: two zero bytes each for priority and
// weight, two port bytes, then the target name in DNS label form.
void dnsSeeds() {
    const QByteArray srv =
        QByteArray(4, '\0') + QByteArray("\x4d\x4a", 2) + DnsPacket::nameBytes("quorel-peer.local");
    // One response carrying the whole chain a browser follows: a PTR to the instance, an SRV to
    // the host, a TXT with the peer's attributes (one of them a non-ASCII name), and an A record
    // for 10.0.0.1.
    writePacket("dns", "response",
                DnsPacket::response(
                    {{"_quorel._tcp.local", DnsRecord::PTR, 15,
                      DnsPacket::nameBytes("quorel-peer._quorel._tcp.local")},
                     {"quorel-peer._quorel._tcp.local", DnsRecord::SRV, 15, srv},
                     {"quorel-peer._quorel._tcp.local", DnsRecord::TXT, 15,
                      DnsPacket::textBytes({{"v", "1"},
                                            {"id", "peer"},
                                            {"name", "客厅"},
                                            {"members", "2"},
                                            {"locked", "0"}})},
                     {"quorel-peer.local", DnsRecord::A, 15, QByteArray("\x0a\x00\x00\x01", 4)}}));
    // The same PTR record alone, with 0 where the full response has 15.
    writePacket("dns", "goodbye",
                DnsPacket::response({{"_quorel._tcp.local", DnsRecord::PTR, 0,
                                      DnsPacket::nameBytes("quorel-peer._quorel._tcp.local")}}));
    writePacket("dns", "query", DnsPacket::query());
}

// Three request heads: a WebSocket upgrade whose Connection header lists two tokens, a minimal
// HTTP/1.0 request, and a POST whose three-byte body follows the blank line.
void httpSeeds() {
    write("http_head", "upgrade",
          "GET /quorel?x=1 HTTP/1.1\r\nHost: 10.0.0.1:5000\r\nUpgrade: websocket\r\n"
          "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n\r\n");
    write("http_head", "plain", "GET / HTTP/1.0\r\n\r\n");
    write("http_head", "post", "POST /quorel HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
}

// Messages built the way the group models serialize them, each inside the envelope from the lambda
// below, with non-ASCII names in the device and the track.
void controlSeeds() {
    const DeviceMember member("a1", "客厅音箱", "Linux", "10.0.0.2", 5000, 0.8, AudioChannel::left,
                              false);
    const PlayableTrack track("t1", "第一首", "/music/1.flac", 215000, true);
    // Every control message starts from {"v":1,"type":...}, and the rest is added per type.
    const auto envelope = [](const char* type) {
        Json m = Json::object();
        m["v"] = 1;
        m["type"] = type;
        return m;
    };
    Json join = envelope("join");
    join["device"] = member.toJson();
    join["sessionId"] = "s1";
    join["token"] = "abc";
    write("control_frame", "join", join.dump());
    Json members = envelope("members");
    // The second member is a copy that differs only in its name, so the list holds two entries
    // with the same id.
    members["members"] = Json::array({member.toJson(), member.copyWith({.name = "书房"}).toJson()});
    members["masterId"] = "a1";
    write("control_frame", "members", members.dump());
    Json prepare = envelope("prepare");
    prepare["track"] = track.toWire();
    prepare["taskId"] = 7;
    prepare["playbackMode"] = playbackModeName(PlaybackMode::random);
    prepare["readyIds"] = Json::array({"a1", "b2"});
    write("control_frame", "prepare", prepare.dump());
    write("control_frame", "ping", envelope("ping").dump());
}

// One map value holds a string, an integer that needs 64 bits (1 << 40 is above 2^32), a double,
// and a list with a boolean, a null and a 32-bit integer, so a single seed covers several type
// tags. It is then wrapped as a plain message, as call arguments, and as success and error
// payloads.
void codecSeeds() {
    using namespace quorel::toolkit;
    EncodableMap map;
    map.emplace_back(EncodableValue(std::string("path")), EncodableValue(std::string("/a/b.flac")));
    map.emplace_back(EncodableValue(std::string("size")), EncodableValue(int64_t{1} << 40));
    map.emplace_back(EncodableValue(std::string("ratio")), EncodableValue(0.5));
    map.emplace_back(EncodableValue(std::string("list")),
                     EncodableValue(EncodableList{EncodableValue(true), EncodableValue(),
                                                  EncodableValue(int32_t{7})}));
    const EncodableValue value(map);
    write("codec", "message", *encodeMessage(value));
    write("codec", "call", *encodeMethodCall(MethodCall{"inspectMedia", value}));
    // A call whose arguments are absent.
    write("codec", "call_no_arguments", *encodeMethodCall(MethodCall{"cancel", std::nullopt}));
    write("codec", "success", *encodeResponse(MethodResponse::success(value)));
    write("codec", "error", *encodeResponse(MethodResponse::error("media_error", "失败", value)));
}

// A record with every field filled, next to a default-constructed one. The title holds a quote and
// a newline to exercise escaping, and the path is non-ASCII.
void librarySeeds() {
    data::LibraryItem item;
    item.id = "0f8e";
    item.title = "歌 \"一\"\n";
    item.originalPath = "/home/u/音乐/a.mp3";
    item.originalName = "a.mp3";
    item.status = data::LibraryStatus::queued;
    item.importedAt = {2026, 12, 15, 21, 30, 5, 123456};
    item.playablePath = "/cache/a.flac";
    item.metadata = data::AudioMetadata{"flac", 48000, 2, 16, 215000, true};
    item.groupId = "g";
    item.groupOrder = 3;
    item.sourceKeys = {"k1", "k2"};
    item.contentHash = "ab12";
    item.originalSize = 123456789;
    item.originalModifiedMs = 1765000000000;
    write("library_record", "full", item.toJsonText());
    write("library_record", "minimal", data::LibraryItem{}.toJsonText());
}

// Each seed is a 32-byte head followed by one packet. The head holds, big-endian, the session
// hash, the task hash, t1 and 900, in the order the transport-check target reads them back. That
// target adds the masked fourth value to t1, so here t4 = 5000000 + 900 = 5000900.
void transportSeeds() {
    using namespace quorel::engine;
    const uint64_t session = 0x1122334455667788;
    const uint64_t task = 0x99AABBCCDDEEFF00;
    const uint64_t t1 = 5000000;
    std::vector<unsigned char> head(32);
    for (int i = 0; i < 8; ++i) {
        head[static_cast<size_t>(i)] = static_cast<unsigned char>(session >> (56 - 8 * i));
        head[static_cast<size_t>(8 + i)] = static_cast<unsigned char>(task >> (56 - 8 * i));
        head[static_cast<size_t>(16 + i)] = static_cast<unsigned char>(t1 >> (56 - 8 * i));
        head[static_cast<size_t>(24 + i)] =
            static_cast<unsigned char>(uint64_t{900} >> (56 - 8 * i));
    }
    // Copies the head and appends n packet bytes.
    auto with = [&head](const unsigned char* p, size_t n) {
        std::vector<unsigned char> out = head;
        out.insert(out.end(), p, p + n);
        return out;
    };
    unsigned char hello[kHelloBytes];
    encodeHello(hello, session, task);
    write("transport_checks", "hello", with(hello, sizeof hello));
    unsigned char reply[kHelloReplyBytes];
    // 48000 × 215 = 10,320,000 frames.
    encodeHelloReply(reply, 48000 * 215);
    write("transport_checks", "hello_reply", with(reply, sizeof reply));
    // Sized for a reply. The request is encoded into its front, and only kClockRequestBytes of it
    // become the request seed.
    unsigned char clock[kClockReplyBytes];
    encodeClockRequest(clock, session, task, t1);
    write("transport_checks", "clock_request", with(clock, kClockRequestBytes));
    // The master's two times are written big-endian at offsets 32 and 40, 300 us apart. That hold
    // is shorter than the 900 us between t1 and t4 in the head.
    for (int i = 0; i < 8; ++i) { // the master's receive and send times, 300 us apart
        clock[32 + i] = static_cast<unsigned char>((t1 + 20000) >> (56 - 8 * i));
        clock[40 + i] = static_cast<unsigned char>((t1 + 20300) >> (56 - 8 * i));
    }
    write("transport_checks", "clock_reply", with(clock, sizeof clock));
}

// Builds media in the work folder, then copies every file that exists into both the probe and the
// plugin_media targets.
void mediaSeeds(const fs::path& work) {
    using namespace quorel::test;
    fs::create_directories(work);
    const std::string wav = (work / "tone.wav").string();
    writeWav16(wav, 48000, 2, sineTone(48000, 2, 960));
    const std::string mono = (work / "mono.wav").string();
    writeWav16(mono, 8000, 1, sineTone(8000, 1, 400));
    const std::string flac = (work / "canonical.flac").string();
    // Any earlier FLAC is removed first, so the exists check below only finds one that this
    // conversion produced.
    fs::remove(flac);
    if (QrConversionJob* job = qr_convert(wav.c_str(), flac.c_str())) {
        // Polls the job's status every 5 ms while its document starts with {"state":0. Any other
        // state, or no document at all, ends the wait, and the job is destroyed only after that.
        for (;;) {
            char* doc = qr_conversion_status(job);
            const bool running = doc != nullptr && std::string(doc).rfind("{\"state\":0", 0) == 0;
            qr_free(doc);
            if (!running) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        qr_conversion_destroy(job);
    }
    std::vector<std::string> media = {wav, mono, flac};
    // MP3 is added only when ffmpeg is on the path and exits with 0.
    if (haveProgram("ffmpeg")) {
        const std::string mp3 = (work / "tone.mp3").string();
        if (runCommand({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a",
                        "32k", mp3})
                .exitCode == 0) {
            media.push_back(mp3);
        }
    }
    // A file that a failed conversion never produced is skipped.
    for (const auto& file : media) {
        if (fs::exists(file)) {
            const auto bytes = readBytes(file);
            const std::string name = fs::path(file).filename().string();
            write("probe", name, bytes);
            write("plugin_media", name, bytes);
        }
    }
}

} // namespace

// Takes exactly one argument, the output folder. Anything else prints usage and exits with 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    root = argv[1];
    dnsSeeds();
    httpSeeds();
    controlSeeds();
    codecSeeds();
    librarySeeds();
    transportSeeds();
    // The media sources go to a work folder under root, which is removed once all seeds are
    // written, so only the target folders stay.
    mediaSeeds(root / ".work");
    // Session seeds are recorded in another file and handed back through a writer that puts each
    // one into the session folder.
    quorel::fuzzseeds::writeSessionSeeds(
        [](const std::string& name, const std::string& bytes) { write("session", name, bytes); });
    fs::remove_all(root / ".work");
    return 0;
}
