#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorel::test {

// What a fresh start on a data folder must find after any crash; each problem is one line.
// `sources` maps each outside file the run read to its SHA-256 before the run.
std::vector<std::string> checkAfterCrash(const std::filesystem::path& dataFolder,
                                         const std::map<std::string, std::string>& sources);

std::string sha256Of(const std::string& path);

} // namespace quorel::test
