// Random, mutated, truncated and mistyped join, rename, output and leave messages from many
// peers against a master with a real member. Nothing may crash or read out of bounds (run under
// AddressSanitizer); the group's limits hold throughout and the master ends with exactly the
// connections that are still alive.

#include "session_test_support.h"

#include <gtest/gtest.h>
#include <random>

using namespace quorel;
using namespace quorel::test;
using namespace std::chrono_literals;

namespace {

class Generator {
public:
    Generator(uint32_t seed, std::string sessionId)
        : rng_(seed), sessionId_(std::move(sessionId)) {}

    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

    std::string text() {
        static const char* const samples[] = {"", " ", "A", "名字", "\t\n", "x"};
        if (pick(4) == 0) {
            return std::string(static_cast<size_t>(pick(140)), 'n');
        }
        return samples[pick(6)];
    }

    Json anyValue(int depth = 0) {
        switch (pick(depth > 2 ? 6 : 8)) {
        case 0:
            return nullptr;
        case 1:
            return pick(2) == 0;
        case 2:
            return static_cast<int64_t>(rng_()) - (1ll << 31);
        case 3:
            return static_cast<double>(rng_()) / 1e5 - 2e4;
        case 4:
            return text();
        case 5:
            return 1e308 * 10; // infinity becomes null when written
        case 6: {
            Json a = Json::array();
            for (int i = pick(4); i > 0; --i) {
                a.push_back(anyValue(depth + 1));
            }
            return a;
        }
        default: {
            Json o = Json::object();
            for (int i = pick(4); i > 0; --i) {
                o[text()] = anyValue(depth + 1);
            }
            return o;
        }
        }
    }

    Json device() {
        Json d = deviceJson("f" + std::to_string(pick(40)), pick(5) == 0 ? text() : "Fuzz",
                            pick(6) == 0 ? pick(70000) : 19786);
        // Now and then one field of the wrong type or missing.
        if (pick(3) == 0) {
            static const char* const keys[] = {"id",   "name",   "platform", "address",
                                               "port", "volume", "channel",  "muted"};
            const char* key = keys[pick(8)];
            if (pick(2) == 0) {
                d.erase(key);
            } else {
                d[key] = anyValue();
            }
        }
        return d;
    }

    Json message() {
        static const char* const types[] = {"join", "rename", "output", "leave", "ping", "rejoin"};
        // Joins most often: they are what fills the group up to its limits.
        const std::string type = types[pick(3) == 0 ? 0 : pick(6)];
        Json m = Json::object();
        m["v"] = pick(20) == 0 ? anyValue() : Json(1);
        m["type"] = pick(20) == 0 ? anyValue() : Json(type);
        if (pick(4) != 0) {
            m["sessionId"] = pick(8) == 0 ? anyValue() : Json(sessionId_);
        }
        if (type == "join" || type == "rejoin") {
            m["device"] = pick(8) == 0 ? anyValue() : device();
            if (type == "rejoin") {
                m["token"] = anyValue();
            }
        } else if (type == "rename") {
            m["name"] = pick(4) == 0 ? anyValue() : Json(text());
        } else if (type == "output") {
            m["volume"] = pick(4) == 0 ? anyValue() : Json(static_cast<double>(pick(300)) / 100);
            m["channel"] = pick(4) == 0 ? anyValue() : Json(pick(2) ? "left" : "right");
            m["muted"] = pick(4) == 0 ? anyValue() : Json(pick(2) == 0);
        }
        return m;
    }

    // A peer that joins properly once and then sends only what a member may send.
    QByteArray honestText(const std::string& id, bool joined) {
        if (!joined) {
            Json f = Json::object();
            f["device"] = deviceJson(id, "Honest");
            return messageText("join", f);
        }
        Json m;
        do {
            m = message();
        } while (m["type"] == "join" || m["type"] == "rejoin");
        return QByteArray::fromStdString(m.dump());
    }

    QByteArray frameText() {
        QByteArray text = QByteArray::fromStdString(message().dump());
        switch (pick(12)) {
        case 0: // truncated
            return text.left(pick(static_cast<int>(text.size()) + 1));
        case 1: // mutated
            for (int i = pick(6); i >= 0 && !text.isEmpty(); --i) {
                text[pick(static_cast<int>(text.size()))] = static_cast<char>(rng_() & 0xff);
            }
            return text;
        case 2: { // deep nesting within the size limit
            const int depth = 1 + pick(30000);
            QByteArray deep = "{\"v\":1,\"type\":\"join\",\"device\":";
            deep += QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
            return deep;
        }
        default:
            return text;
        }
    }

private:
    std::mt19937 rng_;
    std::string sessionId_;
};

} // namespace

TEST(SessionFuzz, JoinRenameOutputLeaveAgainstAMaster) {
    MulticastBus bus;
    Device master(bus, "m", "Master", patientTimings()), b(bus, "b", "B", patientTimings());
    ASSERT_TRUE(formGroup(master, {&b}));
    Generator gen(20261215, master->sessionId()->toStdString());

    struct Peer {
        std::unique_ptr<RawPeer> raw;
        std::string honestId; // empty for a peer that sends anything
        bool asked = false;   // sent its join
    };
    std::vector<Peer> peers;
    int made = 0;
    size_t mostMembers = 0, mostPending = 0;
    const auto watch = [&] {
        mostMembers = std::max(mostMembers, master->members().size());
        mostPending = std::max(mostPending, master->pendingJoins().size());
    };
    QObject::connect(master.session.get(), &session::SessionController::changed, watch);

    for (int round = 0; round < 60; ++round) {
        for (int i = 0; i < 8; ++i) {
            const int n = made++;
            // Each from a loopback address of its own, as devices on a network are: the server
            // lets one address hold only a few connections that have not joined.
            const QHostAddress from(quint32{0x7f000002} + static_cast<quint32>(n % 250));
            peers.push_back({std::make_unique<RawPeer>(master->serverPort(), from),
                             n % 2 == 0 ? "h" + std::to_string(n) : std::string()});
        }
        for (int burst = 0; burst < 5; ++burst) {
            for (Peer& peer : peers) {
                if (!peer.raw->open() || peer.raw->closed() || gen.pick(2) != 0) {
                    continue;
                }
                if (peer.honestId.empty()) {
                    peer.raw->sendText(gen.frameText());
                } else if (!peer.asked || peer.raw->has("welcome")) {
                    // Like a real device, it waits for the answer to its join.
                    peer.raw->sendText(gen.honestText(peer.honestId, peer.asked));
                    peer.asked = true;
                }
            }
            runFor(10ms);
            // The user approves and removes now and then; in the first rounds approves
            // nothing, so that the joins pile up to their limit.
            for (const JoinRequest& r : master->pendingJoins()) {
                if (round >= 8 && gen.pick(5) == 0) {
                    master->approveJoin(r.member().id());
                }
            }
            const auto members = master->members();
            if (members.size() > 2 && gen.pick(8) == 0) {
                master->removeMember(members.back().id());
            }
            watch();
        }
        // Some peers go away for good.
        std::erase_if(peers, [&](const Peer& p) { return p.raw->closed() || gen.pick(6) == 0; });
        ASSERT_LE(master->members().size(), 6u);
        ASSERT_LE(master->pendingJoins().size(), 12u);
    }
    RecordProperty("mostMembers", static_cast<int>(mostMembers));
    RecordProperty("mostPending", static_cast<int>(mostPending));
    // Both limits were reached, and held above.
    EXPECT_EQ(mostMembers, 6u);
    EXPECT_EQ(mostPending, 12u);

    peers.clear();
    // Only the real member's connection stays.
    ASSERT_TRUE(waitUntil([&] { return master->connectionCount() == 1; }, 15000ms))
        << master->connectionCount();
    ASSERT_TRUE(waitUntil([&] { return master->members().size() == 2; }));
    EXPECT_TRUE(master->pendingJoins().empty());
    EXPECT_EQ(b->phase(), SessionPhase::standby);
    EXPECT_EQ(b->sessionId(), master->sessionId());
}
