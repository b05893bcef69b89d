/*
 * Checks parseJoinAddress against a table of typed texts. Each accepted text must give the
 * expected host and port, and blank text must give no address. Each rejected text must throw
 * ManualJoinAddressError carrying the one user-facing message.
 */
#include <gtest/gtest.h>

#include "features/devices/manual_join_address.h"

namespace quorel::features::devices {
namespace {

// One typed text and what it must produce; expected is only compared when fails is false.
struct AddressCase {
    const char* typed;
    std::optional<JoinAddress> expected; // nothing: no join, no message
    bool fails;
};

TEST(ManualJoinAddress, ReadsWhatTheUserTyped) {
    // With no port, or an empty one after the colon, the expected port is 19786. Ports 1 and 65535
    // are the accepted ends of the range, and 0, 65536 and -1 fall outside it.
    const std::vector<AddressCase> cases{
        {"192.168.1.10", JoinAddress{QStringLiteral("192.168.1.10"), 19786}, false},
        {"  192.168.1.10:5000 \t", JoinAddress{QStringLiteral("192.168.1.10"), 5000}, false},
        {"ws://192.168.1.10:5000", JoinAddress{QStringLiteral("192.168.1.10"), 5000}, false},
        // An empty port after the colon names none: the default one.
        {"192.168.1.10:", JoinAddress{QStringLiteral("192.168.1.10"), 19786}, false},
        {"ws://192.168.1.10", JoinAddress{QStringLiteral("192.168.1.10"), 19786}, false},
        {"192.168.1.10:1", JoinAddress{QStringLiteral("192.168.1.10"), 1}, false},
        {"192.168.1.10:65535", JoinAddress{QStringLiteral("192.168.1.10"), 65535}, false},
        {"living-room.local", JoinAddress{QStringLiteral("living-room.local"), 19786}, false},
        {"", std::nullopt, false},
        {"   ", std::nullopt, false},
        {"192.168.1.10:65536", std::nullopt, true},
        {"192.168.1.10:0", std::nullopt, true},
        {"192.168.1.10:-1", std::nullopt, true},
        {"192.168.1.10:port", std::nullopt, true},
        {":19786", std::nullopt, true},
        {"ws://", std::nullopt, true},
        {"not an address", std::nullopt, true},
        {"<b>x</b>", std::nullopt, true},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.typed);
        // A rejected text must throw. Reaching ADD_FAILURE means the parser returned instead, and
        // an exception of another type escapes to gtest, which fails the test.
        if (c.fails) {
            try {
                (void)parseJoinAddress(QString::fromUtf8(c.typed));
                ADD_FAILURE() << "accepted";
            } catch (const ManualJoinAddressError& e) {
                EXPECT_STREQ(e.what(), "请输入有效的 IP 地址和端口。");
            }
        } else {
            // For blank input this compares against nullopt, so a parser that returned some
            // default address fails here.
            EXPECT_EQ(parseJoinAddress(QString::fromUtf8(c.typed)), c.expected);
        }
    }
}

} // namespace
} // namespace quorel::features::devices
