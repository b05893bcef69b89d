/*
 * Checks how failures become text for the user: stripFailurePrefix drops only a recognised prefix
 * at the very start of a message, and failureText gives each kind of thrown value its own text
 * form.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/components/failure_text.h"
#include "data/library_errors.h"
#include "shared/failure.h"

namespace quorel::app {
namespace {

TEST(StripFailurePrefixTest, OnlyALeadingPrefixGoes) {
    struct Row {
        const char* text;
        const char* shown;
    };
    // Only "Exception:", "StateError:" and "Bad state:" at position 0 are removed, along with any
    // whitespace after them. A second prefix stays after the first is removed, and lower case, a
    // leading blank, a match inside the text or a bare word are all left unchanged.
    const Row rows[] = {
        {"Exception: 设备未就绪", "设备未就绪"},
        {"StateError: 已在播放组中", "已在播放组中"},
        {"Bad state: 已在播放组中", "已在播放组中"},
        {"Exception:     several spaces", "several spaces"},
        {"Exception:\t\n tabs and lines", "tabs and lines"},
        {"Exception:no space", "no space"},
        {"FormatException: 名称无效", "FormatException: 名称无效"},
        {"出错了 Exception: 在中间", "出错了 Exception: 在中间"},
        {"exception: lower case", "exception: lower case"},
        {" Exception: after a blank", " Exception: after a blank"},
        {"Exception: Exception: twice", "Exception: twice"},
        {"Exception", "Exception"},
        {"", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(stripFailurePrefix(QString::fromUtf8(r.text)), QString::fromUtf8(r.shown))
            << r.text;
    }
}

TEST(FailureTextTest, TextFormOfEachKind) {
    // textOf runs the thrower and passes the caught exception to failureText through
    // std::current_exception, and it returns an empty string if nothing was thrown.
    auto textOf = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return failureText(std::current_exception());
        }
        return QString();
    };
    EXPECT_EQ(textOf([] { throw Failure(FailureKind::StateError, "x"); }), "StateError: x");
    EXPECT_EQ(textOf([] { throw data::StateError("x"); }), "Bad state: x");
    EXPECT_EQ(textOf([] { throw data::FormatException("x"); }), "FormatException: x");
    EXPECT_EQ(textOf([] { throw std::runtime_error("plain"); }), "plain");
    // A thrown non-exception value and a null exception_ptr both give the bare "Exception".
    EXPECT_EQ(textOf([] { throw 42; }), "Exception");
    EXPECT_EQ(failureText(nullptr), "Exception");
}

} // namespace
} // namespace quorel::app
