#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// The checked-in table must be exactly what the generator writes. Needs Node and the colour
// library (QUOREL_COLOR_UTILITIES_DIR: a folder whose node_modules holds version 0.3.0); skipped
// without them, as in CI, since the build itself never needs Node.
TEST(SchemeRegenerationTest, CheckedInTableEqualsTheGeneratorsOutput) {
    const char* packageDir = std::getenv("QUOREL_COLOR_UTILITIES_DIR");
    if (!quorel::test::haveProgram("node") || !packageDir || !*packageDir ||
        !std::filesystem::exists(std::filesystem::path(packageDir) / "node_modules" / "@material" /
                                 "material-color-utilities" / "package.json")) {
        GTEST_SKIP() << "Node or material-color-utilities 0.3.0 not available";
    }
    const std::filesystem::path source(QUOREL_SOURCE_DIR);
    const auto result = quorel::test::runCommand(
        {"node", (source / "scripts" / "generate-theme-schemes.mjs").string(), packageDir});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::ifstream table(source / "quorel" / "app" / "theme" / "generated_schemes.cpp",
                        std::ios::binary);
    std::stringstream checkedIn;
    checkedIn << table.rdbuf();
    EXPECT_EQ(result.output, checkedIn.str());
}

} // namespace
