/*
 * Checks that atQmlBoundary returns the callable's result, or the given fallback when it throws a
 * standard exception or any other value. It also checks that the overload without a fallback runs
 * the callable and lets nothing escape.
 */
#include <stdexcept>

#include <QString>
#include <gtest/gtest.h>

#include "app/components/qml_boundary.h"

namespace quorel::app {
namespace {

TEST(QmlBoundaryTest, AFailureBecomesTheFallbackAndNothingLeaves) {
    EXPECT_EQ(atQmlBoundary("ok", 0, [] { return 7; }), 7);
    EXPECT_EQ(atQmlBoundary("std", -1, []() -> int { throw std::runtime_error("x"); }), -1);
    EXPECT_EQ(atQmlBoundary("other", QStringLiteral("00:00"), []() -> QString { throw 3; }),
              "00:00");
    bool ran = false;
    atQmlBoundary("void", [&] {
        ran = true;
        throw std::logic_error("y");
    });
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace quorel::app
