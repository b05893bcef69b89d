/*
 * Checks that programArguments drops argv[0] and hands back every later argument unchanged,
 * including options such as -platform and -stylesheet that Qt's own parser knows, while an
 * argument that is not valid UTF-8 (a bad byte, a truncated sequence, an overlong form or an
 * encoded surrogate) keeps its place in the list as an empty string.
 */
#include "program_arguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using quorel::runner::programArguments;

TEST(ProgramArguments, EverythingAfterTheProgramNameArrivesUnchanged) {
    struct Case {
        const char* name;
        std::vector<const char*> argv;
        QStringList expected;
    };
    const Case cases[] = {
        {"none", {"quorel"}, {}},
        {"plain", {"quorel", "a", "b c"}, {"a", "b c"}},
        {"Qt's own options are the app's",
         {"quorel", "-platform", "offscreen", "-reverse", "--style=Fusion", "-qmljsdebugger=port:1",
          "-stylesheet", "x.qss"},
         {"-platform", "offscreen", "-reverse", "--style=Fusion", "-qmljsdebugger=port:1",
          "-stylesheet", "x.qss"}},
        {"Chinese text as UTF-8", {"quorel", "奎若", "播放列表"}, {"奎若", "播放列表"}},
        {"an empty argument", {"quorel", "", "x"}, {"", "x"}},
        {"an invalid byte becomes empty",
         {"quorel",
          "a\xff"
          "b",
          "ok"},
         {"", "ok"}},
        {"a truncated sequence becomes empty", {"quorel", "\xe5\xa5"}, {""}},
        {"an overlong form becomes empty", {"quorel", "\xc0\xaf"}, {""}},
        {"an encoded surrogate becomes empty", {"quorel", "\xed\xa0\x80"}, {""}},
    };
    for (const auto& c : cases) {
        // argc is taken from the vector's size, so the "none" case passes 1 with only the program
        // name and expects an empty list.
        EXPECT_EQ(programArguments(static_cast<int>(c.argv.size()), c.argv.data()), c.expected)
            << c.name;
    }
}

} // namespace
