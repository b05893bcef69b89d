// The shared library exports exactly the qr_* functions that its header declares.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

std::set<std::string> declaredFunctions() {
    std::ifstream in(QUOREL_AUDIO_HEADER);
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    std::set<std::string> names;
    const std::regex declaration(R"(QR_API[^;(]*\b(qr_[a-z_0-9]+)\s*\()");
    for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

std::set<std::string> exportedSymbols() {
    const auto result = quorel::test::runCommand({"nm", "-D", "--defined-only", QUOREL_AUDIO_SO});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::set<std::string> names;
    std::istringstream lines(result.output);
    std::string address, kind, name;
    while (lines >> address >> kind >> name) {
        if (kind == "T" || kind == "W" || kind == "D" || kind == "B" || kind == "V" ||
            kind == "i") {
            names.insert(name);
        }
    }
    return names;
}

TEST(Exports, ExactlyTheDeclaredQrFunctions) {
    const auto declared = declaredFunctions();
    ASSERT_FALSE(declared.empty());
    EXPECT_TRUE(declared.count("qr_probe"));
    EXPECT_EQ(exportedSymbols(), declared);
}

} // namespace
