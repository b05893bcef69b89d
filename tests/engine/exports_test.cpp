// The shared library exports exactly the qr_* functions that its header declares.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

// Scans the header text rather than compiling it. For each QR_API it takes the first qr_ name that
// comes before the next opening parenthesis, ending the name at a space or parenthesis, and skips
// occurrences where no such name comes first.
std::set<std::string> declaredFunctions() {
    std::ifstream in(QUOREL_AUDIO_HEADER);
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    // Each declaration reads "QR_API <type> qr_name(".
    std::set<std::string> names;
    for (size_t at = header.find("QR_API"); at != std::string::npos;
         at = header.find("QR_API", at + 1)) {
        const size_t name = header.find("qr_", at);
        const size_t paren = header.find('(', at);
        if (name == std::string::npos || paren == std::string::npos || name > paren) {
            continue;
        }
        names.insert(header.substr(name, header.find_first_of(" (", name) - name));
    }
    return names;
}

// Counts more nm kinds than the library comparison in the API test. Besides T, W, D and B it keeps
// weak objects (V) and indirect functions (i), so an export of any of these kinds shows up as
// extra.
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
    // qr_probe must be found, so a parser that misses every declaration cannot pass. The equality
    // then allows neither a missing nor an extra export.
    EXPECT_TRUE(declared.count("qr_probe"));
    EXPECT_EQ(exportedSymbols(), declared);
}

} // namespace
